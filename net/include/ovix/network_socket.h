// Bottom of the network library: socket stack start-up, the library's own
// network error codes, IPv4 name resolution and the wrapper of one socket handle.
// Only IPv4 client sockets exist.
#pragma once

#include <cstdint>

// Network error codes. Socket operations return one of these (always negative)
// in place of the platform's error; 0 in an error field means an orderly close.
enum : int {
  net_err_other = -1,
  net_err_no_error = -2,  // the platform reported no error; transient
  net_err_not_initialised = -10,
  net_err_bad_socket = -11,
  net_err_bad_address = -12,
  net_err_no_sockets = -13,  // also: a socket could not be created
  net_err_no_buffers = -14,
  net_err_message_size = -15,
  net_err_address_in_use = -16,
  net_err_shut_down = -20,
  net_err_connection_lost = -21,  // also: exception set of a wait, TLS failures
  net_err_host_down = -22,
  net_err_host_unreachable = -23,
  net_err_network_down = -24,
  net_err_network_unreachable = -25,
  net_err_network_reset = -26,
  net_err_would_block = -30,  // transient
  net_err_in_progress = -31,  // transient; also: connect while connecting
  net_err_interrupted = -32,  // transient
  net_err_refused = -40,
  net_err_timed_out = -41,  // also: blocking_connect ran out of time
  net_err_already = -42,
  net_err_is_connected = -43,   // also: connect while connected
  net_err_not_connected = -44,  // also: read or write while not connected
};

// 1 for the codes after which the same call may simply be tried again
// (no_error, would_block, in_progress, interrupted), else 0.
int ovix_socket_error_is_transient(int code);

// Starts the platform's socket stack once per process (WSAStartup 2.2 on
// Windows; nothing to start elsewhere). A failed start is tried again next time.
void check_socket_stack_startup();

// The network error code for the calling thread's last socket error.
int ovix_last_socket_error();
// The network error code for a platform error number (a Windows Sockets error
// on Windows, an errno value elsewhere; 0 gives net_err_no_error).
int ovix_socket_error_from_platform(int platform_error);

// The platform's 16-byte IPv4 socket address record. Zero it before filling.
struct ovix_ipv4_address {
  uint16_t family;   // ovix_address_family_ipv4
  uint16_t port;     // network byte order
  uint32_t address;  // network byte order
  uint8_t zero[8];
};
static_assert(sizeof(ovix_ipv4_address) == 16, "IPv4 socket address record is 16 bytes");

enum : int {
  ovix_address_family_ipv4 = 2,
  ovix_socket_type_stream = 1,
};

// Fills family and IPv4 address of *address for host (a dotted quad is
// converted directly, anything else is looked up by name). 1 on success,
// 0 when the name does not resolve or an argument is null.
int ovix_resolve_ipv4_address(const char* host, ovix_ipv4_address* address);

// 1 when text is an IPv4 address in dotted-decimal form: four non-empty groups
// of digits separated by three dots, 4 to 12 digits in all, each group at most
// 255 read in decimal. Otherwise 0.
int ovix_is_dotted_quad(const char* text);

// The platform's socket handle; all bits set means no socket.
using ovix_socket_handle = std::uintptr_t;
constexpr ovix_socket_handle ovix_invalid_socket = ~ovix_socket_handle(0);

// Interest and readiness bits of ovix_network_socket::select.
enum : int {
  ovix_wait_read = 1,
  ovix_wait_write = 2,
  ovix_wait_exception = 4,
};

// Owner of one socket handle. Every wrapper returns the platform's
// non-negative result unchanged and a network error code in place of a
// failure. Sending never raises SIGPIPE.
class ovix_network_socket {
 public:
  // Runs check_socket_stack_startup; holds no socket.
  ovix_network_socket();
  // Closes the handle if one is still open.
  ~ovix_network_socket();
  ovix_network_socket(const ovix_network_socket&) = delete;
  ovix_network_socket& operator=(const ovix_network_socket&) = delete;

  // 1 when a socket was made and stored, 0 otherwise (no socket is then held).
  int create(int family, int type, int protocol);
  // -1 when no socket is held, else the platform's close result; the handle
  // becomes invalid either way.
  int close();
  // 1, or 0 after logging a failed mode switch.
  int set_blocking();
  int set_nonblocking();

  // Bytes sent or received (0 from receive: the peer closed in order), or a
  // network error code.
  int send(const void* data, int length);
  int receive(void* buffer, int size);
  // 0 when connected, or a network error code (net_err_would_block while a
  // non-blocking connect is pending).
  int connect(const ovix_ipv4_address* address, int length);
  // Why a non-blocking connect failed, once a wait showed it: a network error
  // code; net_err_no_error when the socket holds no pending error.
  int pending_error();

  // Waits until the socket is ready for one of the interest bits
  // (ovix_wait_read / _write / _exception) or time_limit_ms passes: 0 only
  // polls, a negative limit waits without end. Returns the number of ready
  // sets (0 on timeout) and stores the ready bits in *ready, or returns a
  // network error code. As with Windows Sockets, a connect that failed, or a
  // connection with a pending error, shows in the exception set and not in
  // the write set when both are asked for.
  int select(int interest, int time_limit_ms, int* ready);

  bool is_open() const { return handle != ovix_invalid_socket; }

  ovix_socket_handle handle;
};
