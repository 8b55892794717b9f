// BSD sockets behind ovix_network_socket. errno values that mean what a
// Windows Sockets error means map to the same network error code, so the
// layers above behave alike on both platforms.
#include "ovix/network_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "socket_platform.h"

namespace {

int native_fd(ovix_socket_handle handle) { return static_cast<int>(handle); }

int mapped(int result) { return result < 0 ? ovix_last_socket_error() : result; }

}  // namespace

int ovix_socket_error_from_platform(int platform_error) {
  switch (platform_error) {
    case 0: return net_err_no_error;
    case EBADF:
    case EINVAL:
    case ENOTSOCK: return net_err_bad_socket;
    case EFAULT: return net_err_bad_address;
    case EMFILE:
    case ENFILE: return net_err_no_sockets;
    case ENOBUFS:
    case ENOMEM: return net_err_no_buffers;
    case EMSGSIZE: return net_err_message_size;
    case EADDRINUSE: return net_err_address_in_use;
    case ESHUTDOWN: return net_err_shut_down;
    case ECONNABORTED:
    case ECONNRESET:
    // A send on a connection the peer has reset; Windows reports a reset here.
    case EPIPE: return net_err_connection_lost;
    case EHOSTDOWN: return net_err_host_down;
    case EHOSTUNREACH: return net_err_host_unreachable;
    case ENETDOWN: return net_err_network_down;
    case ENETUNREACH: return net_err_network_unreachable;
    case ENETRESET: return net_err_network_reset;
    case EWOULDBLOCK:
#if EAGAIN != EWOULDBLOCK
    case EAGAIN:
#endif
    // A non-blocking connect under way; Windows Sockets says would-block there.
    case EINPROGRESS: return net_err_would_block;
    case EINTR: return net_err_interrupted;
    case ECONNREFUSED: return net_err_refused;
    case ETIMEDOUT: return net_err_timed_out;
    case EALREADY: return net_err_already;
    case EISCONN: return net_err_is_connected;
    case ENOTCONN: return net_err_not_connected;
    default: return net_err_other;
  }
}

int ovix_last_socket_error() { return ovix_socket_error_from_platform(errno); }

// BSD sockets need no start-up.
void check_socket_stack_startup() {}

#include "ipv4_lookup.inc"

int ovix_close_socket_handle(ovix_socket_handle handle) { return mapped(::close(native_fd(handle))); }

int ovix_set_socket_nonblocking_mode(ovix_socket_handle handle, int on) {
  return ioctl(native_fd(handle), FIONBIO, &on);
}

int ovix_network_socket::create(int family, int type, int protocol) {
  if (is_open()) close();
  int native_family = family == ovix_address_family_ipv4 ? AF_INET : family;
  int native_type = type == ovix_socket_type_stream ? SOCK_STREAM : type;
  int fd = ::socket(native_family, native_type, protocol);
  if (fd < 0) return 0;
#ifdef SO_NOSIGPIPE
  // Where send has no MSG_NOSIGNAL, the socket itself must not raise SIGPIPE.
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
  if (native_type == SOCK_STREAM) {
    // A request is one write and goes out whole at once: waiting for the
    // acknowledgement of the last one (Nagle) would hold a request sent
    // ahead for a round trip, or for the peer's delayed acknowledgement.
    int no_delay = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
  }
  handle = static_cast<ovix_socket_handle>(fd);
  return 1;
}

int ovix_network_socket::send(const void* data, int length) {
  int flags = 0;
#ifdef MSG_NOSIGNAL
  flags |= MSG_NOSIGNAL;  // a reset peer gives EPIPE, not a signal
#endif
  return mapped(static_cast<int>(::send(native_fd(handle), data, static_cast<size_t>(length), flags)));
}

int ovix_network_socket::receive(void* buffer, int size) {
  return mapped(static_cast<int>(::recv(native_fd(handle), buffer, static_cast<size_t>(size), 0)));
}

int ovix_network_socket::pending_error() {
  int error = 0;
  socklen_t size = sizeof error;
  if (getsockopt(native_fd(handle), SOL_SOCKET, SO_ERROR, &error, &size) != 0) return ovix_last_socket_error();
  return ovix_socket_error_from_platform(error);
}

int ovix_network_socket::connect(const ovix_ipv4_address* address, int length) {
  if (address == nullptr || length < static_cast<int>(sizeof(ovix_ipv4_address))) {
    errno = EFAULT;
    return ovix_last_socket_error();
  }
  sockaddr_in native;
  std::memset(&native, 0, sizeof native);
  native.sin_family = address->family == ovix_address_family_ipv4 ? AF_INET : address->family;
  native.sin_port = address->port;
  native.sin_addr.s_addr = address->address;
  return mapped(::connect(native_fd(handle), reinterpret_cast<const sockaddr*>(&native), sizeof native));
}

int ovix_network_socket::select(int interest, int time_limit_ms, int* ready) {
  if (ready) *ready = 0;
  if (!is_open()) return net_err_bad_socket;
  pollfd entry;
  entry.fd = native_fd(handle);
  entry.events = 0;
  if (interest & ovix_wait_read) entry.events |= POLLIN;
  if (interest & ovix_wait_write) entry.events |= POLLOUT;
  if (interest & ovix_wait_exception) entry.events |= POLLPRI;
  entry.revents = 0;

  // poll, not select: no FD_SETSIZE limit on the descriptor. A signal does not
  // cut the wait short; it goes on for the time that is left.
  using clock = std::chrono::steady_clock;
  const clock::time_point deadline = clock::now() + std::chrono::milliseconds(time_limit_ms < 0 ? 0 : time_limit_ms);
  int result;
  for (;;) {
    int wait_ms = -1;
    if (time_limit_ms >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
      wait_ms = left > 0 ? static_cast<int>(left) : 0;
    }
    result = ::poll(&entry, 1, wait_ms);
    if (result >= 0 || errno != EINTR) break;
  }
  if (result < 0) return ovix_last_socket_error();
  if (result == 0) return 0;
  if (entry.revents & POLLNVAL) return net_err_bad_socket;

  // Match what Windows Sockets reports: a connection with an error or a hang-up
  // is readable (the receive then tells what happened), and a failed connect or
  // pending error shows in the exception set instead of the write set.
  const bool failed = (entry.revents & (POLLERR | POLLHUP)) != 0;
  int bits = 0;
  if ((interest & ovix_wait_read) && (entry.revents & (POLLIN | POLLERR | POLLHUP))) bits |= ovix_wait_read;
  if (interest & ovix_wait_write) {
    if (failed && (interest & ovix_wait_exception)) {
      bits |= ovix_wait_exception;
    } else if (entry.revents & (POLLOUT | POLLERR | POLLHUP)) {
      bits |= ovix_wait_write;
    }
  }
  if ((interest & ovix_wait_exception) && (entry.revents & POLLPRI)) bits |= ovix_wait_exception;
  if (ready) *ready = bits;
  return ((bits & ovix_wait_read) ? 1 : 0) + ((bits & ovix_wait_write) ? 1 : 0) +
         ((bits & ovix_wait_exception) ? 1 : 0);
}
