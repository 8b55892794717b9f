// One client TCP connection with optional TLS: a small state machine with a
// non-blocking connect, reads and writes, each of which can also wait for a
// bounded time.
//
// Results: connects give 1 (connected), 0 (pending) or -1 (failed); transfers
// give a byte count, 0 when nothing can be moved now, or -1 when the connection
// has ended. Whenever a connection ends, last_read_error or last_write_error
// holds why (0 for an orderly close by the peer, else a network error code from
// ovix/network_socket.h) and the object is back in state_unconnected, ready for
// a new connect.
//
// Time limits are milliseconds: 0 only polls, a negative limit waits without end.
#pragma once

#include <memory>

#include "ovix/network_socket.h"
#include "ovix/words.h"

struct ssl_st;  // OpenSSL's per-connection TLS object (SSL)

// Frees a TLS handle with the TLS library; defined with the TLS layer, so
// that this header needs none of the library's own.
struct ovix_tls_handle_deleter {
  void operator()(ssl_st* ssl) const;
};
// Owner of a connection's TLS handle.
using ovix_tls_handle = std::unique_ptr<ssl_st, ovix_tls_handle_deleter>;

// How the last TLS handshake failed (tls_failure).
enum : int {
  ovix_tls_not_failed = 0,
  ovix_tls_certificate_refused = 1,  // the server's certificate was not accepted
  ovix_tls_handshake_failed = 2,     // any other failure of the handshake or its set-up
};

// Connection states; bits, so that callers can test them with a mask.
enum : int {
  state_unconnected = 1,
  state_connecting = 2,      // TCP connect pending
  state_ssl_connecting = 4,  // TLS handshake pending
  state_connected = 8,
};

class ovix_tcp_socket {
 public:
  ovix_tcp_socket();
  // Logs and closes a socket that is still open; frees the TLS handle.
  ~ovix_tcp_socket();
  ovix_tcp_socket(const ovix_tcp_socket&) = delete;
  ovix_tcp_socket& operator=(const ovix_tcp_socket&) = delete;

  // Starts connecting to address (family and IPv4 address) at port.
  // 1 connected (and TLS, when wanted, finished), 0 in progress, -1 refused by
  // the state (last_write_error: net_err_in_progress or net_err_is_connected)
  // or no socket could be made, or another network error code when the
  // connect failed at once (the socket is then closed).
  int start_nonblocking_connect(const ovix_ipv4_address& address, int port);
  // Connects, waiting at most time_limit_ms for the TCP connect and then, with
  // TLS enabled, at most handshake_time_limit_ms for the TLS handshake (a peer
  // that accepts TCP and never answers must not hold the caller). 1 connected;
  // -1 failed (the socket is closed and last_write_error says why:
  // net_err_timed_out when either time ran out, net_err_connection_lost when
  // the connect was refused or TLS failed, ...); 0 when no TLS handle could be
  // made. The three-argument form gives the handshake time_limit_ms as well.
  int blocking_connect(const ovix_ipv4_address& address, int port, int time_limit_ms, int handshake_time_limit_ms);
  int blocking_connect(const ovix_ipv4_address& address, int port, int time_limit_ms) {
    return blocking_connect(address, port, time_limit_ms, time_limit_ms);
  }
  // Advances a pending connect without waiting: 1 connected now, 0 pending,
  // -1 failed (also when already connected or not connecting at all).
  int poll_connect();
  // The state, after advancing a pending TCP connect (not a TLS handshake).
  int get_state();

  // Bytes read (> 0); 0 when nothing is there now, buffer is null or size < 1;
  // -1 when the connection has ended (last_read_error 0: orderly close).
  int nonblocking_read(void* buffer, int size);
  int blocking_read(void* buffer, int size, int time_limit_ms);
  // Bytes accepted (possibly fewer than length, 0 when none now); -1 when the
  // connection has ended or is not connected (see last_write_error).
  int nonblocking_write(const void* data, int length);
  int blocking_write(const void* data, int length, int time_limit_ms);

  // Ends the connection without a TLS close notice: state_unconnected, handle
  // closed. Returns the network socket's close result (-1 when none was open).
  int close();

  // TLS for the next connect. Both need state_unconnected and return 1, or log
  // and return 0. disable_ssl also frees the TLS handle.
  int enable_ssl();
  int disable_ssl();
  // The name the TLS server's certificate must carry (a DNS name or a dotted
  // quad); set it before a TLS connect. A copy is kept; null clears it.
  void set_expected_host_name(const char* host_name);

  // The TLS steps, called by the connect operations once TCP is connected:
  // 1 connected, 0 handshake pending (or no TLS handle could be made), -1 failed.
  // A blocking try waits for the end of the handshake at most time_limit_ms
  // (a negative limit waits without end); when the time runs out it fails with
  // last_write_error net_err_timed_out. A non-blocking try ignores the limit.
  int ssl_try_connect(int blocking, int time_limit_ms);
  int ssl_retry_connect();

  ovix_tls_handle ssl;  // TLS handle; null when none
  int ssl_enabled;   // TLS wanted for the next connect
  ovix_network_socket network_socket;
  ovix_ipv4_address peer_address;
  int state;             // one of the state_ values
  int last_read_error;   // 0 or a network error code, from the reads
  int last_write_error;  // 0 or a network error code, from connects and writes
  int tls_failure;       // of the last connect: one of the ovix_tls_ values
  ovix_heap_text expected_host_name;  // null when none
  // After a TLS connect that failed: why, in one line without a final '.'
  // (for a server certificate that did not verify, its subject and the
  // verification error); "" otherwise.
  static constexpr int tls_failure_capacity = 200;
  char tls_failure_text[tls_failure_capacity];

 private:
  // Moves to state_unconnected and closes the handle; returns -1.
  int end_connection();
  // Runs the handshake to its end on the non-blocking socket, waiting in the
  // direction the TLS library asks for, at most time_limit_ms in all.
  int ssl_wait_connect(int time_limit_ms);
  // The TLS branches of nonblocking_read and nonblocking_write.
  int ssl_read(void* buffer, int size);
  int ssl_write(const void* data, int length);
};
