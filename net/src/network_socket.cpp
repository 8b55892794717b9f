// The platform-independent part of the socket layer: transient codes, the
// dotted-quad test, IPv4 name resolution and the handle's life and mode.
#include "ovix/network_socket.h"

#include <cstring>

#include "ovix/log.h"
#include "socket_platform.h"

int ovix_socket_error_is_transient(int code) {
  return code == net_err_no_error || code == net_err_would_block || code == net_err_in_progress ||
         code == net_err_interrupted;
}

namespace {

// Reads text as a dotted quad into its four group values; false when it is not one.
bool parse_dotted_quad(const char* text, unsigned groups[4]) {
  if (text == nullptr) return false;
  int group = 0;
  int group_digits = 0;
  int digits = 0;
  unsigned value = 0;
  for (const char* p = text;; ++p) {
    const char c = *p;
    if (c >= '0' && c <= '9') {
      ++digits;
      ++group_digits;
      if (digits > 12) return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
      if (value > 255) return false;
    } else if (c == '.' || c == '\0') {
      if (group_digits == 0 || group > 3) return false;  // empty group or too many
      groups[group++] = value;
      if (c == '\0') break;
      value = 0;
      group_digits = 0;
    } else {
      return false;
    }
  }
  return group == 4 && digits >= 4;
}

}  // namespace

int ovix_is_dotted_quad(const char* text) {
  unsigned groups[4];
  return parse_dotted_quad(text, groups) ? 1 : 0;
}

int ovix_resolve_ipv4_address(const char* host, ovix_ipv4_address* address) {
  if (host == nullptr || address == nullptr) return 0;
  unsigned groups[4];
  if (parse_dotted_quad(host, groups)) {
    // Groups are decimal, as the test above read them; a leading zero does not
    // switch to octal.
    const unsigned char bytes[4] = {static_cast<unsigned char>(groups[0]), static_cast<unsigned char>(groups[1]),
                                    static_cast<unsigned char>(groups[2]), static_cast<unsigned char>(groups[3])};
    std::memcpy(&address->address, bytes, 4);  // network byte order
    address->family = ovix_address_family_ipv4;
    return 1;
  }
  check_socket_stack_startup();
  uint32_t found = 0;
  if (!ovix_lookup_ipv4_address(host, &found)) return 0;
  address->address = found;
  address->family = ovix_address_family_ipv4;
  return 1;
}

ovix_network_socket::ovix_network_socket() : handle(ovix_invalid_socket) {
  check_socket_stack_startup();
}

ovix_network_socket::~ovix_network_socket() {
  if (is_open()) close();
}

int ovix_network_socket::close() {
  if (!is_open()) return -1;
  const ovix_socket_handle closing = handle;
  handle = ovix_invalid_socket;
  return ovix_close_socket_handle(closing);
}

int ovix_network_socket::set_blocking() {
  if (ovix_set_socket_nonblocking_mode(handle, 0) == 0) return 1;
  ovix_log_message("Error in ovix_network_socket::set_blocking(), setting blocking mode failed.",
                   ovix_log_operation, ovix_module_socket);
  return 0;
}

int ovix_network_socket::set_nonblocking() {
  if (ovix_set_socket_nonblocking_mode(handle, 1) == 0) return 1;
  ovix_log_message("Error in ovix_network_socket::set_nonblocking(), setting nonblocking mode failed.",
                   ovix_log_operation, ovix_module_socket);
  return 0;
}
