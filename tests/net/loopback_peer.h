// The far end of a test connection: a listening socket on 127.0.0.1 at a free
// port and the connections it accepts. The socket calls sit in
// loopback_peer_posix.cpp and loopback_peer_win32.cpp.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

#include "ovix/network_socket.h"

namespace loopback {

// The socket calls of the platform; handles are ovix_socket_handle values.
void close_socket(ovix_socket_handle s);
// Waits at most limit_ms for s to become readable.
bool wait_readable(ovix_socket_handle s, int limit_ms);
// send and recv of the platform: bytes moved, or a negative number.
int send_bytes(ovix_socket_handle s, const char* data, int length);
int receive_bytes(ovix_socket_handle s, char* buffer, int size);
// A zero linger time, so that the close that follows resets the connection.
void set_linger_zero(ovix_socket_handle s);
// A socket listening on 127.0.0.1 at a port the system picks; stores the port
// (0 when anything failed).
ovix_socket_handle listen_on_loopback(int backlog, int* port);
// The next connection waiting on a listening socket.
ovix_socket_handle accept_connection(ovix_socket_handle listening);

// One accepted connection.
class peer {
 public:
  explicit peer(ovix_socket_handle s = ovix_invalid_socket) : s_(s) {}
  ~peer() { close(); }
  peer(peer&& other) noexcept : s_(other.s_) { other.s_ = ovix_invalid_socket; }
  peer& operator=(peer&& other) noexcept {
    if (this != &other) {
      close();
      s_ = other.s_;
      other.s_ = ovix_invalid_socket;
    }
    return *this;
  }
  bool valid() const { return s_ != ovix_invalid_socket; }
  ovix_socket_handle handle() const { return s_; }

  bool send_text(const std::string& text) {
    return send_bytes(s_, text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size());
  }
  // Everything that arrives within limit_ms of the previous piece, up to size bytes.
  std::string receive(size_t size, int limit_ms) {
    std::string text;
    char buffer[4096];
    while (text.size() < size && wait_readable(s_, limit_ms)) {
      const int n = receive_bytes(s_, buffer, static_cast<int>(sizeof buffer));
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    return text;
  }
  // True when the other end closes within limit_ms (with nothing more sent).
  bool sees_close(int limit_ms) {
    char byte;
    return wait_readable(s_, limit_ms) && receive_bytes(s_, &byte, 1) == 0;
  }
  // Orderly close (FIN).
  void close() {
    if (s_ != ovix_invalid_socket) close_socket(s_);
    s_ = ovix_invalid_socket;
  }
  // Abortive close (RST). Unread data waiting at close also makes the system
  // reset the connection, where a zero linger time alone may not (Wine).
  void reset() {
    if (s_ == ovix_invalid_socket) return;
    wait_readable(s_, 5000);
    set_linger_zero(s_);
    close();
  }

 private:
  ovix_socket_handle s_;
};

// A listening socket on 127.0.0.1 at a port the system picks.
class listener {
 public:
  explicit listener(int backlog = 8) {
    check_socket_stack_startup();
    s_ = listen_on_loopback(backlog, &port_);
  }
  ~listener() { close(); }
  listener(const listener&) = delete;
  listener& operator=(const listener&) = delete;

  int port() const { return port_; }
  bool valid() const { return s_ != ovix_invalid_socket && port_ != 0; }
  // The next connection, or an invalid peer when none arrives within limit_ms.
  peer accept(int limit_ms) {
    if (!wait_readable(s_, limit_ms)) return peer();
    return peer(accept_connection(s_));
  }
  void close() {
    if (s_ != ovix_invalid_socket) close_socket(s_);
    s_ = ovix_invalid_socket;
  }

 private:
  ovix_socket_handle s_ = ovix_invalid_socket;
  int port_ = 0;
};

// The library's address record for 127.0.0.1.
inline ovix_ipv4_address address() {
  ovix_ipv4_address result;
  std::memset(&result, 0, sizeof result);
  ovix_resolve_ipv4_address("127.0.0.1", &result);
  return result;
}

// A port on 127.0.0.1 where nothing listens (one that was just free).
inline int unused_port() {
  listener probe;
  return probe.port();
}

}  // namespace loopback
