// The connection state machine of ovix_tcp_socket: connect, read, write and
// their time-limited waits. The TLS steps live in tls_openssl.cpp.
#include "ovix/tcp_socket.h"

#include <cstring>

#include "ovix/log.h"
#include "ovix/words.h"

namespace {

// Lays the port's high byte first in memory whatever the host's byte order. For example, 443
// (0x01BB) gives the bytes 0x01 0xBB. Only the low 16 bits are used.
uint16_t network_order_port(int port) {
  const unsigned char bytes[2] = {static_cast<unsigned char>((port >> 8) & 0xff),
                                  static_cast<unsigned char>(port & 0xff)};
  uint16_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

}  // namespace

ovix_tcp_socket::ovix_tcp_socket()
    : ssl_enabled(0),
      peer_address(),
      state(state_unconnected),
      last_read_error(0),
      last_write_error(0),
      tls_failure(ovix_tls_not_failed),
      tls_failure_text() {}

// Owners close the connection themselves, so reaching here with the socket open is logged before
// it is closed.
ovix_tcp_socket::~ovix_tcp_socket() {
  if (network_socket.is_open()) {
    ovix_log_message("Error in ~ovix_tcp_socket(), socket not closed.", ovix_log_operation, ovix_module_socket);
    network_socket.close();
  }
}

void ovix_tcp_socket::set_expected_host_name(const char* host_name) {
  expected_host_name.reset(host_name ? ovix_strdup(host_name) : nullptr);
}

// Always returns -1, so failure paths can end with return end_connection(). The caller sets the
// error code before calling.
int ovix_tcp_socket::end_connection() {
  state = state_unconnected;
  network_socket.close();
  return -1;
}

// Unlike end_connection, this hands back the network close result.
int ovix_tcp_socket::close() {
  state = state_unconnected;
  return network_socket.close();
}

// Returns 1 once connected (including TLS, when the handshake finishes at once), 0 while the
// connect or handshake is still pending, and a failure code otherwise. A socket that is already
// connecting or connected is refused and left as it is.
int ovix_tcp_socket::start_nonblocking_connect(const ovix_ipv4_address& address, int port) {
  if (state == state_unconnected) tls_failure_text[0] = 0;  // an earlier connection's failure is not this one's
  if (state == state_connecting || state == state_ssl_connecting) {
    last_write_error = net_err_in_progress;
    return -1;
  }
  tls_failure = ovix_tls_not_failed;
  if (state == state_connected) {
    last_write_error = net_err_is_connected;
    return -1;
  }
  if (network_socket.is_open()) {
    ovix_log_message("Error in ovix_tcp_socket::start_nonblocking_connect(), socket not closed.",
                     ovix_log_operation, ovix_module_socket);
    network_socket.close();
  }
  if (!network_socket.create(ovix_address_family_ipv4, ovix_socket_type_stream, 0)) {
    ovix_log_message("Error in ovix_tcp_socket::start_nonblocking_connect(), unable to create new socket?",
                     ovix_log_startup, ovix_module_socket);
    last_write_error = net_err_no_sockets;
    return -1;
  }
  state = state_connecting;
  peer_address = address;
  peer_address.family = ovix_address_family_ipv4;
  peer_address.port = network_order_port(port);
  network_socket.set_nonblocking();
  const int result = network_socket.connect(&peer_address, static_cast<int>(sizeof peer_address));
  // The TCP connect finished at once, so the TLS step starts right away.
  if (result == 0 || result == net_err_is_connected) {
    last_write_error = 0;
    return ssl_try_connect(0, 0);
  }
  last_write_error = result;
  // The connect is pending; poll_connect or blocking_connect finishes it later.
  if (ovix_socket_error_is_transient(result) || result == net_err_already) return 0;
  state = state_unconnected;
  network_socket.close();
  return result;
}

// Uses two separate limits: time_limit_ms for the TCP connect and handshake_time_limit_ms for the
// TLS handshake. Returns 1 when connected; on failure it returns -1 with last_write_error saying
// why.
int ovix_tcp_socket::blocking_connect(const ovix_ipv4_address& address, int port, int time_limit_ms,
                                      int handshake_time_limit_ms) {
  const int started = start_nonblocking_connect(address, port);
  if (started == 1) return 1;
  if (started < 0) return -1;

  int result;
  if (state == state_ssl_connecting) {
    // TCP connected at once and the handshake is under way: finish it here.
    result = ssl_wait_connect(handshake_time_limit_ms);
  } else {
    int ready = 0;
    // A non-blocking connect reports completion as the socket becoming writable; a refusal may
    // show as an exception.
    const int waited = network_socket.select(ovix_wait_write | ovix_wait_exception, time_limit_ms, &ready);
    if (waited < 0) {
      last_write_error = net_err_other;
      return end_connection();
    }
    if (waited == 0) {
      last_write_error = net_err_timed_out;
      return end_connection();
    }
    if ((ready & ovix_wait_exception) || !(ready & ovix_wait_write)) {
      // The socket knows why (a refusal, an unreachable host); a caller may say so.
      const int pending = network_socket.pending_error();
      // A pending error of net_err_no_error, or a non-negative one, gives the generic
      // net_err_connection_lost.
      last_write_error = pending < 0 && pending != net_err_no_error ? pending : net_err_connection_lost;
      return end_connection();
    }
    // With TLS off, this returns 1 at once.
    result = ssl_try_connect(1, handshake_time_limit_ms);
  }
  // A failed connect leaves nothing open; the TLS handle is kept for the next try.
  if (result < 0) return end_connection();
  return result;
}

// Never waits: a zero-time select checks whether the TCP connect has completed. Returns 1 when
// connected, 0 while still pending, or -1. In the TLS state, each call advances the handshake by
// one attempt.
int ovix_tcp_socket::poll_connect() {
  switch (state) {
    case state_connected:
      last_write_error = net_err_is_connected;
      return -1;
    case state_ssl_connecting:
      return ssl_retry_connect();
    case state_connecting:
      break;
    default:
      last_write_error = net_err_not_connected;
      return -1;
  }
  int ready = 0;
  const int waited = network_socket.select(ovix_wait_write | ovix_wait_exception, 0, &ready);
  if (waited < 0) {
    last_write_error = waited;
    if (ovix_socket_error_is_transient(waited)) return 0;
    return end_connection();
  }
  if (ready & ovix_wait_exception) {
    last_write_error = net_err_connection_lost;
    return end_connection();
  }
  if (ready & ovix_wait_write) return ssl_try_connect(0, 0);
  return 0;
}

// Polls a pending connect first, so a caller watching the state sees it advance without calling
// poll_connect.
int ovix_tcp_socket::get_state() {
  if (state == state_connecting) poll_connect();
  return state;
}

// Returns the bytes read, 0 when nothing has arrived yet, or -1 when the connection ended. An
// orderly close by the peer also gives -1, with last_read_error set to 0.
int ovix_tcp_socket::nonblocking_read(void* buffer, int size) {
  if (state != state_connected) {
    last_read_error = net_err_not_connected;
    return -1;
  }
  if (buffer == nullptr || size < 1) return 0;
  if (ssl) return ssl_read(buffer, size);
  const int received = network_socket.receive(buffer, size);
  if (received > 0) return received;
  if (received < 0) {
    last_read_error = received;
    if (ovix_socket_error_is_transient(received)) return 0;
  } else {
    last_read_error = 0;  // the peer closed in order
  }
  return end_connection();
}

// Unlike nonblocking_read, a time-out or a transient wait error returns 0 and keeps the connection
// open.
int ovix_tcp_socket::blocking_read(void* buffer, int size, int time_limit_ms) {
  if (state != state_connected) {
    last_read_error = net_err_not_connected;
    return -1;
  }
  if (buffer == nullptr || size < 1) return 0;
  if (ssl) {
    // The TLS layer may already hold received data that no wait would show.
    const int result = nonblocking_read(buffer, size);
    if (result != 0) return result;
  }
  int ready = 0;
  const int waited = network_socket.select(ovix_wait_read | ovix_wait_exception, time_limit_ms, &ready);
  if (waited == 0) return 0;
  if (waited < 0) {
    if (ovix_socket_error_is_transient(waited)) return 0;
    last_read_error = waited;
    return end_connection();
  }
  if (ready & ovix_wait_exception) {
    last_read_error = net_err_connection_lost;
    return end_connection();
  }
  // The wait has ended, but the read that follows still does not block and may return 0.
  if (ready & ovix_wait_read) return nonblocking_read(buffer, size);
  return 0;
}

// May accept only part of length. A return of 0 means the socket took nothing for now, and the
// caller retries with the rest.
int ovix_tcp_socket::nonblocking_write(const void* data, int length) {
  if (state != state_connected) {
    last_write_error = net_err_not_connected;
    return -1;
  }
  if (data == nullptr || length < 1) return 0;
  if (ssl) return ssl_write(data, length);
  const int sent = network_socket.send(data, length);
  if (sent >= 0) return sent;
  last_write_error = sent;
  if (ovix_socket_error_is_transient(sent)) return 0;
  return end_connection();
}

// The wait only covers the socket becoming writable. With TLS, the write that follows can still
// return 0 when the TLS layer must read first.
int ovix_tcp_socket::blocking_write(const void* data, int length, int time_limit_ms) {
  if (state != state_connected) {
    last_write_error = net_err_not_connected;
    return -1;
  }
  if (data == nullptr || length < 1) return 0;
  int ready = 0;
  const int waited = network_socket.select(ovix_wait_write | ovix_wait_exception, time_limit_ms, &ready);
  if (waited == 0) return 0;
  if (waited < 0) {
    // Every wait failure ends the connection here, transient ones included.
    last_write_error = net_err_other;
    return end_connection();
  }
  if (ready & ovix_wait_exception) {
    last_write_error = net_err_connection_lost;
    return end_connection();
  }
  if (ready & ovix_wait_write) return nonblocking_write(data, length);
  return 0;
}
