// What the platform files of the socket layer provide to the shared code
// beyond the public interface.
#pragma once

#include <cstdint>

#include "ovix/network_socket.h"

// Looks host up by name with the system resolver (IPv4 only); stores the
// first address in network byte order. 1 on success, 0 when the name does not
// resolve. One copy, ipv4_lookup.inc, built into each platform file.
int ovix_lookup_ipv4_address(const char* host, uint32_t* address);
// Closes the platform socket behind handle; the platform's close result, or a
// network error code.
int ovix_close_socket_handle(ovix_socket_handle handle);
// Switches handle to non-blocking (on = 1) or blocking (on = 0) mode; 0 on success.
int ovix_set_socket_nonblocking_mode(ovix_socket_handle handle, int on);
