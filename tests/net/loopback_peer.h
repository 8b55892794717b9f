// The far end of a test connection: a listening socket on 127.0.0.1 at a free
// port and the connections it accepts, on Windows Sockets or BSD sockets.
// Tests only; the library's own code keeps OS calls in its platform files.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstring>
#include <string>

#include "ovix/network_socket.h"

namespace loopback {

#ifdef _WIN32
using native_socket = SOCKET;
constexpr native_socket no_socket = INVALID_SOCKET;
inline void close_native(native_socket s) { closesocket(s); }
#else
using native_socket = int;
constexpr native_socket no_socket = -1;
inline void close_native(native_socket s) { ::close(s); }
#endif

// Waits at most limit_ms for s to become readable.
inline bool wait_readable(native_socket s, int limit_ms) {
#ifdef _WIN32
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval limit{limit_ms / 1000, (limit_ms % 1000) * 1000};
  return ::select(0, &set, nullptr, nullptr, &limit) > 0;
#else
  pollfd entry{s, POLLIN, 0};
  return ::poll(&entry, 1, limit_ms) > 0;
#endif
}

// One accepted connection.
class peer {
 public:
  explicit peer(native_socket s = no_socket) : s_(s) {}
  ~peer() { close(); }
  peer(peer&& other) noexcept : s_(other.s_) { other.s_ = no_socket; }
  peer& operator=(peer&& other) noexcept {
    if (this != &other) {
      close();
      s_ = other.s_;
      other.s_ = no_socket;
    }
    return *this;
  }
  bool valid() const { return s_ != no_socket; }
  native_socket handle() const { return s_; }

  bool send_text(const std::string& text) {
    return ::send(s_, text.data(), static_cast<int>(text.size()), 0) == static_cast<int>(text.size());
  }
  // Everything that arrives within limit_ms of the previous piece, up to size bytes.
  std::string receive(size_t size, int limit_ms) {
    std::string text;
    char buffer[4096];
    while (text.size() < size && wait_readable(s_, limit_ms)) {
      const int n = static_cast<int>(::recv(s_, buffer, static_cast<int>(sizeof buffer), 0));
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    return text;
  }
  // True when the other end closes within limit_ms (with nothing more sent).
  bool sees_close(int limit_ms) {
    char byte;
    return wait_readable(s_, limit_ms) && ::recv(s_, &byte, 1, 0) == 0;
  }
  // Orderly close (FIN).
  void close() {
    if (s_ != no_socket) close_native(s_);
    s_ = no_socket;
  }
  // Abortive close (RST). Unread data waiting at close also makes the system
  // reset the connection, where a zero linger time alone may not (Wine).
  void reset() {
    if (s_ == no_socket) return;
    wait_readable(s_, 5000);
    linger option{};
    option.l_onoff = 1;
    option.l_linger = 0;
    ::setsockopt(s_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option), sizeof option);
    close();
  }

 private:
  native_socket s_;
};

// A listening socket on 127.0.0.1 at a port the system picks.
class listener {
 public:
  explicit listener(int backlog = 8) {
    check_socket_stack_startup();
    s_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(s_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    ::listen(s_, backlog);
    socklen_t length = sizeof address;
    ::getsockname(s_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~listener() { close(); }
  listener(const listener&) = delete;
  listener& operator=(const listener&) = delete;

  int port() const { return port_; }
  bool valid() const { return s_ != no_socket && port_ != 0; }
  // The next connection, or an invalid peer when none arrives within limit_ms.
  peer accept(int limit_ms) {
    if (!wait_readable(s_, limit_ms)) return peer();
    return peer(::accept(s_, nullptr, nullptr));
  }
  void close() {
    if (s_ != no_socket) close_native(s_);
    s_ = no_socket;
  }

 private:
  native_socket s_ = no_socket;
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
