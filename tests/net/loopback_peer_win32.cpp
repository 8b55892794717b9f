// Windows Sockets calls of the loopback test peer.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "loopback_peer.h"

namespace loopback {
namespace {

// ovix_socket_handle carries the SOCKET value unchanged, so both directions are plain casts.
SOCKET native(ovix_socket_handle s) { return static_cast<SOCKET>(s); }

}  // namespace

void close_socket(ovix_socket_handle s) { ::closesocket(native(s)); }

bool wait_readable(ovix_socket_handle s, int limit_ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(native(s), &set);
  // The limit is split into whole seconds and microseconds: 2500 ms gives {2, 500000}.
  timeval limit{limit_ms / 1000, (limit_ms % 1000) * 1000};
  // Windows Sockets ignores select's first argument. The result is positive only when the single
  // socket in the set became readable before the limit; a timeout gives 0 and an error gives
  // SOCKET_ERROR, both false.
  return ::select(0, &set, nullptr, nullptr, &limit) > 0;
}

int send_bytes(ovix_socket_handle s, const char* data, int length) { return ::send(native(s), data, length, 0); }

int receive_bytes(ovix_socket_handle s, char* buffer, int size) { return ::recv(native(s), buffer, size, 0); }

void set_linger_zero(ovix_socket_handle s) {
  linger option{};
  option.l_onoff = 1;
  option.l_linger = 0;
  ::setsockopt(native(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&option), sizeof option);
}

ovix_socket_handle listen_on_loopback(int backlog, int* port) {
  *port = 0;
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::listen(s, backlog);
  // Here getsockname takes its length as an int, not a socklen_t.
  int length = sizeof address;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) *port = ntohs(address.sin_port);
  return static_cast<ovix_socket_handle>(s);
}

ovix_socket_handle accept_connection(ovix_socket_handle listening) {
  // The peer's address is not needed, so both address arguments are null.
  return static_cast<ovix_socket_handle>(::accept(native(listening), nullptr, nullptr));
}

}  // namespace loopback
