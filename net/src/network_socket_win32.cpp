// Windows Sockets 2 behind ovix_network_socket.
#include "ovix/network_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <mutex>

#include "ovix/log.h"
#include "socket_platform.h"

namespace {

// Sockets are made on every transfer thread; the first of them starts the stack.
bool g_stack_started = false;
// Held while testing and setting g_stack_started, so two threads making their first sockets
// together call WSAStartup once.
std::mutex g_stack_start_lock;

SOCKET native_socket(ovix_socket_handle handle) { return static_cast<SOCKET>(handle); }

static_assert(static_cast<ovix_socket_handle>(INVALID_SOCKET) == ovix_invalid_socket,
              "the invalid handle value is all bits set");

// A negative result (SOCKET_ERROR) is replaced by the mapped last error; counts and zero pass
// through.
int mapped(int result) { return result < 0 ? ovix_last_socket_error() : result; }

}  // namespace

// Several Winsock codes fold into one portable code, and any code not listed becomes
// net_err_other.
int ovix_socket_error_from_platform(int platform_error) {
  switch (platform_error) {
    case 0: return net_err_no_error;
    case WSANOTINITIALISED: return net_err_not_initialised;
    case WSAEBADF:
    case WSAEINVAL:
    case WSAENOTSOCK: return net_err_bad_socket;
    case WSAEFAULT: return net_err_bad_address;
    case WSAEMFILE: return net_err_no_sockets;
    case WSAENOBUFS: return net_err_no_buffers;
    case WSAEMSGSIZE: return net_err_message_size;
    case WSAEADDRINUSE: return net_err_address_in_use;
    case WSAESHUTDOWN:
    case WSAEDISCON: return net_err_shut_down;
    case WSAECONNABORTED:
    case WSAECONNRESET: return net_err_connection_lost;
    case WSAEHOSTDOWN: return net_err_host_down;
    case WSAEHOSTUNREACH: return net_err_host_unreachable;
    case WSAENETDOWN: return net_err_network_down;
    case WSAENETUNREACH: return net_err_network_unreachable;
    case WSAENETRESET: return net_err_network_reset;
    case WSAEWOULDBLOCK: return net_err_would_block;
    // Unlike the POSIX mapping, which folds EINPROGRESS into would-block, this keeps
    // net_err_in_progress; both count as transient.
    case WSAEINPROGRESS: return net_err_in_progress;
    case WSAEINTR: return net_err_interrupted;
    case WSAECONNREFUSED: return net_err_refused;
    case WSAETIMEDOUT: return net_err_timed_out;
    case WSAEALREADY: return net_err_already;
    case WSAEISCONN: return net_err_is_connected;
    case WSAENOTCONN: return net_err_not_connected;
    default: return net_err_other;
  }
}

int ovix_last_socket_error() { return ovix_socket_error_from_platform(WSAGetLastError()); }

void check_socket_stack_startup() {
  std::lock_guard<std::mutex> held(g_stack_start_lock);
  // A failed start leaves the flag false, so the next socket tries again.
  if (g_stack_started) return;
  WSADATA data;
  // 0x0202 asks for Windows Sockets version 2.2.
  if (WSAStartup(0x0202, &data) != 0) {
    ovix_log_message("Error in check_socket_stack_startup(), WSAStartup failed.", ovix_log_startup,
                     ovix_module_socket);
    return;
  }
  ovix_log_message("check_socket_stack_startup(), WSAStartup success.", ovix_log_information,
                   ovix_module_socket);
  g_stack_started = true;  // the stack is never shut down
}

#include "ipv4_lookup.inc"

int ovix_close_socket_handle(ovix_socket_handle handle) { return mapped(::closesocket(native_socket(handle))); }

int ovix_set_socket_nonblocking_mode(ovix_socket_handle handle, int on) {
  u_long mode = static_cast<u_long>(on);
  // Returns 0 on success, the value set_blocking and set_nonblocking test for.
  return ioctlsocket(native_socket(handle), FIONBIO, &mode);
}

int ovix_network_socket::create(int family, int type, int protocol) {
  // Closing first keeps one handle per object; the old handle's close result is ignored.
  if (is_open()) close();
  // Family, type and protocol go to ::socket unchanged, so callers' values are used as Winsock
  // constants.
  SOCKET s = ::socket(family, type, protocol);
  if (s == INVALID_SOCKET) return 0;
  if (type == SOCK_STREAM) {
    // A request is one write and goes out whole at once: waiting for the
    // acknowledgement of the last one (Nagle) would hold a request sent
    // ahead for a round trip, or for the peer's delayed acknowledgement.
    BOOL no_delay = TRUE;
    // A failing setsockopt is ignored; the socket still works, only with Nagle's delay.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay), sizeof no_delay);
  }
  handle = static_cast<ovix_socket_handle>(s);
  return 1;
}

int ovix_network_socket::send(const void* data, int length) {
  return mapped(::send(native_socket(handle), static_cast<const char*>(data), length, 0));
}

int ovix_network_socket::receive(void* buffer, int size) {
  return mapped(::recv(native_socket(handle), static_cast<char*>(buffer), size, 0));
}

// Reports the error pending on the socket, such as why a non-blocking connect failed, through the
// same mapping.
int ovix_network_socket::pending_error() {
  int error = 0;
  int size = sizeof error;
  if (getsockopt(native_socket(handle), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0)
    return ovix_last_socket_error();
  return ovix_socket_error_from_platform(error);
}

int ovix_network_socket::connect(const ovix_ipv4_address* address, int length) {
  static_assert(sizeof(sockaddr_in) == sizeof(ovix_ipv4_address), "same record size");
  // Null or short input sets WSAEFAULT so it comes back as net_err_bad_address, like a failed
  // call.
  if (address == nullptr || length < static_cast<int>(sizeof(ovix_ipv4_address))) {
    WSASetLastError(WSAEFAULT);
    return ovix_last_socket_error();
  }
  sockaddr_in native;
  std::memset(&native, 0, sizeof native);
  // The address is already in network byte order, as ovix_resolve_ipv4_address writes it; family
  // and port are copied as stored.
  native.sin_family = address->family;
  native.sin_port = address->port;
  native.sin_addr.s_addr = address->address;
  return mapped(::connect(native_socket(handle), reinterpret_cast<const sockaddr*>(&native), sizeof native));
}

int ovix_network_socket::select(int interest, int time_limit_ms, int* ready) {
  if (ready) *ready = 0;
  if (!is_open()) return net_err_bad_socket;
  SOCKET s = native_socket(handle);
  fd_set read_set, write_set, exception_set;
  FD_ZERO(&read_set);
  FD_ZERO(&write_set);
  FD_ZERO(&exception_set);
  if (interest & ovix_wait_read) FD_SET(s, &read_set);
  if (interest & ovix_wait_write) FD_SET(s, &write_set);
  if (interest & ovix_wait_exception) FD_SET(s, &exception_set);
  timeval limit;
  timeval* wait = nullptr;  // a negative limit waits without end
  if (time_limit_ms >= 0) {
    // For 2500 ms: tv_sec 2, tv_usec 500000.
    limit.tv_sec = time_limit_ms / 1000;
    limit.tv_usec = (time_limit_ms % 1000) * 1000;
    wait = &limit;
  }
  // Winsock ignores the first argument; sets the caller has no interest in are passed as null.
  int result = ::select(0, (interest & ovix_wait_read) ? &read_set : nullptr,
                        (interest & ovix_wait_write) ? &write_set : nullptr,
                        (interest & ovix_wait_exception) ? &exception_set : nullptr, wait);
  // Zero means the limit ran out; all sets are then empty and ready stays 0.
  if (result < 0) return ovix_last_socket_error();
  int bits = 0;
  if ((interest & ovix_wait_read) && FD_ISSET(s, &read_set)) bits |= ovix_wait_read;
  if ((interest & ovix_wait_write) && FD_ISSET(s, &write_set)) bits |= ovix_wait_write;
  if ((interest & ovix_wait_exception) && FD_ISSET(s, &exception_set)) bits |= ovix_wait_exception;
  if (ready) *ready = bits;
  // With one socket, select's count equals the number of bits set, matching what the POSIX version
  // computes.
  return result;
}
