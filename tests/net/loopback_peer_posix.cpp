// BSD socket calls of the loopback test peer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "loopback_peer.h"

namespace loopback {
namespace {

// A handle holds the descriptor number itself, so turning it back into a descriptor is a plain
// cast.
int fd(ovix_socket_handle s) { return static_cast<int>(s); }

// socket() and accept() give -1 on failure; any negative descriptor becomes ovix_invalid_socket,
// so peer::valid() and listener::valid() report the failure.
ovix_socket_handle handle_of(int fd) { return fd < 0 ? ovix_invalid_socket : static_cast<ovix_socket_handle>(fd); }

}  // namespace

void close_socket(ovix_socket_handle s) { ::close(fd(s)); }

bool wait_readable(ovix_socket_handle s, int limit_ms) {
  // Only POLLIN is watched. A pending connection on a listening socket and an orderly close both
  // count as readable. A timeout (0) and an error (-1) both give false.
  pollfd entry{fd(s), POLLIN, 0};
  return ::poll(&entry, 1, limit_ms) > 0;
}

int send_bytes(ovix_socket_handle s, const char* data, int length) {
  return static_cast<int>(::send(fd(s), data, static_cast<size_t>(length), 0));
}

int receive_bytes(ovix_socket_handle s, char* buffer, int size) {
  return static_cast<int>(::recv(fd(s), buffer, static_cast<size_t>(size), 0));
}

void set_linger_zero(ovix_socket_handle s) {
  linger option{};
  option.l_onoff = 1;
  option.l_linger = 0;
  ::setsockopt(fd(s), SOL_SOCKET, SO_LINGER, &option, sizeof option);
}

ovix_socket_handle listen_on_loopback(int backlog, int* port) {
  *port = 0;
  // Port 0 in the bound address lets the system choose a free port. getsockname then reads back
  // which one it chose.
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::listen(s, backlog);
  socklen_t length = sizeof address;
  // If getsockname fails, the port stays 0, which listener::valid() rejects.
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) *port = ntohs(address.sin_port);
  return handle_of(s);
}

ovix_socket_handle accept_connection(ovix_socket_handle listening) {
  // The caller has no use for the peer's address, hence both null pointers.
  return handle_of(::accept(fd(listening), nullptr, nullptr));
}

}  // namespace loopback
