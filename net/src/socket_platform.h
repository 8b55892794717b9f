// What the platform files of the socket layer provide to the shared code
// beyond the public interface.
#pragma once

#include <cstdint>

// Looks host up by name (IPv4 only); stores the first address in network byte
// order. 1 on success, 0 when the name does not resolve.
int ovix_lookup_ipv4_address(const char* host, uint32_t* address);
