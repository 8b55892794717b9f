// The server text of an update source: the forms an edition may name, and the
// ones refused before they could reach a player.
#include "talvex/update_server.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One table row: the text handed to tvu_parse_update_server and what the parse must return and
// leave in the record.
struct server_case {
  const char* text;
  // The expected return code, tvu_update_server_accepted for the texts that parse.
  int refusal;
  const char* host;
  int port;
  int use_tls;
};

// Rows cover the bounds. Ports 1 and 65535 pass, while 0, 65536, an empty port, letters and a sign
// are bad ports. The scheme is matched without regard to case, but the host keeps its case. An
// explicit port overrides the scheme's default, while TLS still follows the scheme. Every refusal
// row expects an empty host, port 0 and TLS off.
const server_case cases[] = {
    // A plain host stays plain HTTP on port 80, as every earlier edition.
    {"updates.example.org", tvu_update_server_accepted, "updates.example.org", 80, 0},
    {"127.0.0.1", tvu_update_server_accepted, "127.0.0.1", 80, 0},
    {"localhost:8080", tvu_update_server_accepted, "localhost", 8080, 0},
    {"http://a.example", tvu_update_server_accepted, "a.example", 80, 0},
    {"http://a.example:81", tvu_update_server_accepted, "a.example", 81, 0},
    {"https://a.example", tvu_update_server_accepted, "a.example", 443, 1},
    {"https://a.example:8443", tvu_update_server_accepted, "a.example", 8443, 1},
    {"HTTPS://A.Example", tvu_update_server_accepted, "A.Example", 443, 1},
    {"https://a.example:80", tvu_update_server_accepted, "a.example", 80, 1},
    {"http://a.example:65535", tvu_update_server_accepted, "a.example", 65535, 0},
    {"a.example:1", tvu_update_server_accepted, "a.example", 1, 0},
    {"my_host-1.example", tvu_update_server_accepted, "my_host-1.example", 80, 0},
    {"", tvu_update_server_empty, "", 0, 0},
    {"ftp://a.example", tvu_update_server_unknown_scheme, "", 0, 0},
    {"httpx://a.example", tvu_update_server_unknown_scheme, "", 0, 0},
    {"://a.example", tvu_update_server_unknown_scheme, "", 0, 0},
    {"http://user@a.example", tvu_update_server_user_info, "", 0, 0},
    {"user:pass@a.example", tvu_update_server_user_info, "", 0, 0},
    {"http://a.example/", tvu_update_server_path, "", 0, 0},
    {"https://a.example/talvex", tvu_update_server_path, "", 0, 0},
    {"a.example/talvex", tvu_update_server_path, "", 0, 0},
    {"a.example?x", tvu_update_server_path, "", 0, 0},
    {"a.example#x", tvu_update_server_path, "", 0, 0},
    {"[::1]", tvu_update_server_ipv6_literal, "", 0, 0},
    {"http://[2001:db8::1]:8080", tvu_update_server_ipv6_literal, "", 0, 0},
    {"::1", tvu_update_server_ipv6_literal, "", 0, 0},
    {"http://", tvu_update_server_bad_host_name, "", 0, 0},
    {":8080", tvu_update_server_bad_host_name, "", 0, 0},
    {"a example", tvu_update_server_bad_host_name, "", 0, 0},
    {"a.example\r\nX-A: 1", tvu_update_server_bad_host_name, "", 0, 0},
    {"a.example:", tvu_update_server_bad_port, "", 0, 0},
    {"a.example:0", tvu_update_server_bad_port, "", 0, 0},
    {"a.example:65536", tvu_update_server_bad_port, "", 0, 0},
    {"a.example:123456", tvu_update_server_bad_port, "", 0, 0},
    {"a.example:8o", tvu_update_server_bad_port, "", 0, 0},
    {"a.example:-1", tvu_update_server_bad_port, "", 0, 0},
};

TEST(UpdateServerText, FormsAndRefusals) {
  for (const server_case& c : cases) {
    SCOPED_TRACE(c.text);
    // Left uninitialised, so the field checks below pass only if the parser writes every field,
    // refusals included.
    tvu_update_server server;
    EXPECT_EQ(tvu_parse_update_server(c.text, &server), c.refusal);
    EXPECT_STREQ(server.host_name, c.host);
    EXPECT_EQ(server.port, c.port);
    EXPECT_EQ(server.use_tls, c.use_tls);
  }
}

TEST(UpdateServerText, HostNameFillsItsSlotToOneByteShort) {
  // Capacity less one characters, which with the terminator fill the host slot exactly.
  const std::string longest(tvu_update_server_host_capacity - 1, 'h');
  tvu_update_server server;
  EXPECT_EQ(tvu_parse_update_server(("https://" + longest + ":8443").c_str(), &server), tvu_update_server_accepted);
  EXPECT_EQ(server.host_name, longest);
  // One more character is refused as a bad host name rather than cut to fit.
  EXPECT_EQ(tvu_parse_update_server((longest + "h").c_str(), &server), tvu_update_server_bad_host_name);
  // A null text is treated like the empty one.
  EXPECT_EQ(tvu_parse_update_server(nullptr, &server), tvu_update_server_empty);
}

TEST(UpdateServerText, EveryRefusalIsDescribed) {
  // Walks the codes from empty to bad_port, so it assumes they are contiguous; a refusal numbered
  // outside that span is not checked.
  for (int refusal = tvu_update_server_empty; refusal <= tvu_update_server_bad_port; ++refusal) {
    // The fallback text; each refusal must have its own wording.
    EXPECT_STRNE(tvu_describe_update_server_refusal(refusal), "an unknown reason") << refusal;
  }
}

}  // namespace
