// Where a redirect's Location leads: RFC 3986's resolution examples (5.4, the
// normal and the abnormal ones) against its base, and what the updater adds:
// only http and https, an authority the update source could name, bytes that
// may not stand in a request target escaped, a bounded Location.
#include "talvex/redirect_target.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

struct resolution_case {
  std::string location;
  const char* leads_to;  // the URL asked next; null when refused
  int refusal;
};

// RFC 3986's base, "http://a/b/c/d;p?q".
tvu_request_address rfc_base() {
  tvu_request_address base;
  EXPECT_EQ(tvu_update_server_accepted, tvu_parse_update_server("http://a", &base.server));
  base.target = "/b/c/d;p?q";
  return base;
}

const resolution_case rfc_cases[] = {
    // 5.4.1, normal examples ("g:h" names a scheme the updater cannot ask)
    {"g:h", nullptr, tvu_redirect_other_scheme},
    {"g", "http://a/b/c/g", 0},
    {"./g", "http://a/b/c/g", 0},
    {"g/", "http://a/b/c/g/", 0},
    {"/g", "http://a/g", 0},
    {"//g", "http://g/", 0},
    {"?y", "http://a/b/c/d;p?y", 0},
    {"g?y", "http://a/b/c/g?y", 0},
    {"#s", "http://a/b/c/d;p?q", 0},
    {"g#s", "http://a/b/c/g", 0},
    {"g?y#s", "http://a/b/c/g?y", 0},
    {";x", "http://a/b/c/;x", 0},
    {"g;x", "http://a/b/c/g;x", 0},
    {"g;x?y#s", "http://a/b/c/g;x?y", 0},
    {".", "http://a/b/c/", 0},
    {"./", "http://a/b/c/", 0},
    {"..", "http://a/b/", 0},
    {"../", "http://a/b/", 0},
    {"../g", "http://a/b/g", 0},
    {"../..", "http://a/", 0},
    {"../../", "http://a/", 0},
    {"../../g", "http://a/g", 0},
    // 5.4.2, abnormal examples
    {"../../../g", "http://a/g", 0},
    {"../../../../g", "http://a/g", 0},
    {"/./g", "http://a/g", 0},
    {"/../g", "http://a/g", 0},
    {"g.", "http://a/b/c/g.", 0},
    {".g", "http://a/b/c/.g", 0},
    {"g..", "http://a/b/c/g..", 0},
    {"..g", "http://a/b/c/..g", 0},
    {"./../g", "http://a/b/g", 0},
    {"./g/.", "http://a/b/c/g/", 0},
    {"g/./h", "http://a/b/c/g/h", 0},
    {"g/../h", "http://a/b/c/h", 0},
    {"g;x=1/./y", "http://a/b/c/g;x=1/y", 0},
    {"g;x=1/../y", "http://a/b/c/y", 0},
    {"g?y/./x", "http://a/b/c/g?y/./x", 0},
    {"g?y/../x", "http://a/b/c/g?y/../x", 0},
    {"g#s/./x", "http://a/b/c/g", 0},
    {"g#s/../x", "http://a/b/c/g", 0},
    // strict: a scheme without an authority names no server
    {"http:g", nullptr, tvu_redirect_bad_authority},
    // the updater's own rules
    {"", nullptr, tvu_redirect_no_location},
    {"HTTPS://Mirror.Example:8443/x y", "https://Mirror.Example:8443/x%20y", 0},
    {"https://m.example:443/p", "https://m.example/p", 0},
    {"http://m.example", "http://m.example/", 0},
    {"http://m.example:8080?q", "http://m.example:8080/?q", 0},
    {"ftp://a/g", nullptr, tvu_redirect_other_scheme},
    {"file:///etc/passwd", nullptr, tvu_redirect_other_scheme},
    {"http://user@a/g", nullptr, tvu_redirect_bad_authority},
    {"http://[::1]/g", nullptr, tvu_redirect_bad_authority},
    {"http://a:0/g", nullptr, tvu_redirect_bad_authority},
    {"http://a:65536/g", nullptr, tvu_redirect_bad_authority},
    {"http://a b/g", nullptr, tvu_redirect_bad_authority},
    {"//", nullptr, tvu_redirect_bad_authority},
    // a '%' stays as sent; what may not stand in a target is escaped
    {"/a%20b/%zz", "http://a/a%20b/%zz", 0},
    {"/caf\xC3\xA9 \"<>\\^`{|}\x7F", "http://a/caf%C3%A9%20%22%3C%3E%5C%5E%60%7B%7C%7D%7F", 0},
    {"/tab\there", "http://a/tab%09here", 0},
};

TEST(RedirectTarget, ResolvesLikeRfc3986AndRefusesWhatCannotBeAsked) {
  const tvu_request_address base = rfc_base();
  for (const resolution_case& c : rfc_cases) {
    SCOPED_TRACE(c.location);
    tvu_request_address next;
    const int refusal = tvu_resolve_redirect(base, c.location.c_str(), &next);
    EXPECT_EQ(refusal, c.refusal);
    if (c.leads_to) EXPECT_EQ(tvu_describe_request_address(next), c.leads_to);
  }
}

TEST(RedirectTarget, AnAbsolutePathOrRelativeReferenceKeepsTheServer) {
  tvu_request_address base;
  ASSERT_EQ(tvu_update_server_accepted, tvu_parse_update_server("https://updates.example:8443", &base.server));
  base.target = "/talvex/stable/full/update_list.gz";
  const char* const locations[] = {"/elsewhere/list.gz", "list.gz", "?v=2"};
  for (const char* location : locations) {
    SCOPED_TRACE(location);
    tvu_request_address next;
    ASSERT_EQ(tvu_redirect_accepted, tvu_resolve_redirect(base, location, &next));
    EXPECT_STREQ(next.server.host_name, "updates.example");
    EXPECT_EQ(next.server.port, 8443);
    EXPECT_EQ(next.server.use_tls, 1);
  }
  // A scheme-relative reference keeps the scheme only.
  tvu_request_address next;
  ASSERT_EQ(tvu_redirect_accepted, tvu_resolve_redirect(base, "//cdn.example/x", &next));
  EXPECT_EQ(tvu_describe_request_address(next), "https://cdn.example/x");
}

TEST(RedirectTarget, ALocationLongerThanTheBoundIsRefused) {
  const tvu_request_address base = rfc_base();
  tvu_request_address next;
  const std::string longest = "/" + std::string(tvu_redirect_location_max - 1, 'x');
  ASSERT_EQ(tvu_redirect_accepted, tvu_resolve_redirect(base, longest.c_str(), &next));
  EXPECT_EQ(next.target, longest);
  EXPECT_EQ(tvu_redirect_no_location, tvu_resolve_redirect(base, (longest + "x").c_str(), &next));
}

TEST(RedirectTarget, SameAddressComparesHostNamesWithoutCase) {
  tvu_request_address a = rfc_base(), b = rfc_base();
  std::snprintf(b.server.host_name, sizeof b.server.host_name, "A");
  EXPECT_TRUE(tvu_same_request_address(a, b));
  b.server.port = 8080;
  EXPECT_FALSE(tvu_same_request_address(a, b));
  b = rfc_base();
  b.server.use_tls = 1;
  EXPECT_FALSE(tvu_same_request_address(a, b));
  b = rfc_base();
  b.target = "/b/c/d;p?Q";
  EXPECT_FALSE(tvu_same_request_address(a, b));
}

}  // namespace
