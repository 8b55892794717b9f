// Error-code mapping, transient codes, the dotted-quad test and IPv4 resolution.
#include "ovix/network_socket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// One row pairs a platform error number with the library code that the mapping must give for it.
struct platform_error_case {
  int platform_error;
  int code;
};

#ifdef _WIN32
// Windows Sockets error numbers.
const platform_error_case platform_errors[] = {
    {0, net_err_no_error},
    {10093, net_err_not_initialised},
    {10009, net_err_bad_socket},
    {10022, net_err_bad_socket},
    {10038, net_err_bad_socket},
    {10014, net_err_bad_address},
    {10024, net_err_no_sockets},
    {10055, net_err_no_buffers},
    {10040, net_err_message_size},
    {10048, net_err_address_in_use},
    {10058, net_err_shut_down},
    {10101, net_err_shut_down},
    {10053, net_err_connection_lost},
    {10054, net_err_connection_lost},
    {10064, net_err_host_down},
    {10065, net_err_host_unreachable},
    {10050, net_err_network_down},
    {10051, net_err_network_unreachable},
    {10052, net_err_network_reset},
    {10035, net_err_would_block},
    {10036, net_err_in_progress},
    {10004, net_err_interrupted},
    {10061, net_err_refused},
    {10060, net_err_timed_out},
    {10037, net_err_already},
    {10056, net_err_is_connected},
    {10057, net_err_not_connected},
    {10049, net_err_other},  // WSAEADDRNOTAVAIL is not in the table
    {12345, net_err_other},
};
#else
// errno values with the same meaning as the Windows Sockets errors.
const platform_error_case platform_errors[] = {
    {0, net_err_no_error},
    {EBADF, net_err_bad_socket},
    {EINVAL, net_err_bad_socket},
    {ENOTSOCK, net_err_bad_socket},
    {EFAULT, net_err_bad_address},
    {EMFILE, net_err_no_sockets},
    {ENOBUFS, net_err_no_buffers},
    {EMSGSIZE, net_err_message_size},
    {EADDRINUSE, net_err_address_in_use},
    {ESHUTDOWN, net_err_shut_down},
    {ECONNABORTED, net_err_connection_lost},
    {ECONNRESET, net_err_connection_lost},
    {EPIPE, net_err_connection_lost},
    {EHOSTDOWN, net_err_host_down},
    {EHOSTUNREACH, net_err_host_unreachable},
    {ENETDOWN, net_err_network_down},
    {ENETUNREACH, net_err_network_unreachable},
    {ENETRESET, net_err_network_reset},
    {EWOULDBLOCK, net_err_would_block},
    {EAGAIN, net_err_would_block},
    {EINPROGRESS, net_err_would_block},  // what Windows says for a pending connect
    {EINTR, net_err_interrupted},
    {ECONNREFUSED, net_err_refused},
    {ETIMEDOUT, net_err_timed_out},
    {EALREADY, net_err_already},
    {EISCONN, net_err_is_connected},
    {ENOTCONN, net_err_not_connected},
    {EADDRNOTAVAIL, net_err_other},
    {ENOENT, net_err_other},
};
#endif

// Each row is checked on its own, so a failure message names the platform number that mapped
// wrongly and the rest of the table is still checked.
TEST(NetworkErrorCodes, PlatformErrorsMapToTheTable) {
  for (const platform_error_case& c : platform_errors) {
    EXPECT_EQ(ovix_socket_error_from_platform(c.platform_error), c.code) << "platform error " << c.platform_error;
  }
}

// By the table, four numbers give 1: -2, -30, -31 and -32. Every other listed number must give 0,
// including 0, 1 and the unassigned neighbours -3, -33 and -45.
TEST(NetworkErrorCodes, ExactlyFourCodesAreTransient) {
  // Every code of the table by its number, with the answer written out; and
  // numbers that are no code at all (0 is an orderly close, not an error).
  const struct {
    int code;
    int transient;
  } cases[] = {
      {-1, 0},  {-2, 1},  {-10, 0}, {-11, 0}, {-12, 0}, {-13, 0}, {-14, 0}, {-15, 0}, {-16, 0},
      {-20, 0}, {-21, 0}, {-22, 0}, {-23, 0}, {-24, 0}, {-25, 0}, {-26, 0}, {-30, 1}, {-31, 1},
      {-32, 1}, {-40, 0}, {-41, 0}, {-42, 0}, {-43, 0}, {-44, 0}, {0, 0},   {1, 0},   {-3, 0},
      {-33, 0}, {-45, 0},
  };
  // The call returns an int rather than a bool, so it is compared with 0 and 1.
  for (const auto& c : cases) {
    EXPECT_EQ(ovix_socket_error_is_transient(c.code), c.transient) << "code " << c.code;
  }
  // The names stand for those numbers.
  EXPECT_EQ(net_err_no_error, -2);
  EXPECT_EQ(net_err_would_block, -30);
  EXPECT_EQ(net_err_in_progress, -31);
  EXPECT_EQ(net_err_interrupted, -32);
}

// Leading zeros are allowed and read as decimal, so 010 is ten. Signs, spaces, letters, empty
// groups, a trailing dot and any group count other than four are rejected, as is any group above
// 255.
TEST(DottedQuad, AcceptsOnlyFourDecimalGroupsUpTo255) {
  const struct {
    const char* text;
    int expected;
  } cases[] = {
      {"10.0.0.1", 1},       {"010.0.0.1", 1},     {"255.255.255.255", 1}, {"0.0.0.0", 1},
      {"127.000.000.001", 1}, {"00000001.0.0.1", 1},
      {"256.0.0.1", 0},      {"1.2.3.256", 0},     {"1.2.3", 0},           {"1.2.3.4.5", 0},
      {"a.b.c.d", 0},        {"1.2.3.4.", 0},      {".1.2.3", 0},          {"1..2.3", 0},
      {"1.2.3.", 0},         {"+1.2.3.4", 0},      {"-1.2.3.4", 0},        {"1.2.3.4 ", 0},
      {" 1.2.3.4", 0},       {"1.2.3.4x", 0},      {"", 0},                {"localhost", 0},
      {"0000000000001.0.0.1", 0},  // 16 digits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ovix_is_dotted_quad(c.text), c.expected) << '"' << c.text << '"';
  }
  // A null pointer must give 0, the same answer as any text that is not a dotted quad.
  EXPECT_EQ(ovix_is_dotted_quad(nullptr), 0);
}

std::string dotted(const ovix_ipv4_address& address) {
  unsigned char bytes[4];
  std::memcpy(bytes, &address.address, 4);
  return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
         std::to_string(bytes[3]);
}

TEST(ResolveIpv4Address, FillsFamilyAndAddressInNetworkOrder) {
  const struct {
    const char* host;
    const char* expected;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"10.20.30.40", "10.20.30.40"},
      // Groups are read in decimal, as the dotted-quad test reads them.
      {"010.0.0.1", "10.0.0.1"},
      {"192.168.009.001", "192.168.9.1"},
  };
  for (const auto& c : cases) {
    ovix_ipv4_address address;
    // The record is zeroed before each call, so any field the resolver leaves untouched reads as
    // 0.
    std::memset(&address, 0, sizeof address);
    // ASSERT ends the test here on failure, because the checks below would only read an unfilled
    // record.
    ASSERT_EQ(ovix_resolve_ipv4_address(c.host, &address), 1) << c.host;
    EXPECT_EQ(address.family, ovix_address_family_ipv4) << c.host;
    EXPECT_EQ(dotted(address), c.expected) << c.host;
    // Resolving fills only family and address; the port must stay 0.
    EXPECT_EQ(address.port, 0) << c.host;
  }
}

TEST(ResolveIpv4Address, LooksUpNamesThatAreNoDottedQuad) {
  ovix_ipv4_address address;
  std::memset(&address, 0, sizeof address);
  ASSERT_EQ(ovix_resolve_ipv4_address("localhost", &address), 1);
  EXPECT_EQ(address.family, ovix_address_family_ipv4);
  EXPECT_EQ(dotted(address).rfind("127.", 0), 0u) << dotted(address);
}

TEST(ResolveIpv4Address, RefusesNullArguments) {
  ovix_ipv4_address address;
  std::memset(&address, 0, sizeof address);
  EXPECT_EQ(ovix_resolve_ipv4_address(nullptr, &address), 0);
  // A null host or a null output record each make the call return 0.
  EXPECT_EQ(ovix_resolve_ipv4_address("127.0.0.1", nullptr), 0);
}

}  // namespace
