// The request targets under which the engine asks for files: every byte
// outside RFC 3986's unreserved characters, sub-delimiters, ':', '@' and '/'
// percent-encoded with upper-case digits, so the server reads the name as listed.
#include "talvex/request_target.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct target_case {
  const char* root;
  std::string name;
  const char* target;
};

const target_case cases[] = {
    {"/talvex/stable/full", "sounds/rain.ogg", "/talvex/stable/full/sounds/rain.ogg"},
    {"/r", "a b.txt", "/r/a%20b.txt"},
    {"/r", "a%20b.txt", "/r/a%2520b.txt"},
    {"/r", "100%.txt", "/r/100%25.txt"},
    {"/r", "hash#tag", "/r/hash%23tag"},
    {"/r", "what?.txt", "/r/what%3F.txt"},
    {"/r", "dir\\sub\\file.txt", "/r/dir/sub/file.txt"},
    {"/r", "unreserved-._~AZaz09", "/r/unreserved-._~AZaz09"},
    {"/r", "sub-delims!$&'()*+,;=", "/r/sub-delims!$&'()*+,;="},
    {"/r", "at@colon:slash/", "/r/at@colon:slash/"},
    {"/r", "\"<>[]^`{|}", "/r/%22%3C%3E%5B%5D%5E%60%7B%7C%7D"},
    {"/r", "tab\tdel\x7f", "/r/tab%09del%7F"},
    {"/r", "caf\xC3\xA9", "/r/caf%C3%A9"},
    {"/r", "\xFF", "/r/%FF"},
    {"/root with blank", "x", "/root%20with%20blank/x"},
    {"", "update_list.gz", "/update_list.gz"},
};

TEST(RequestTarget, EncodesWhatTheServerWouldReadOtherwise) {
  for (const target_case& c : cases) {
    SCOPED_TRACE(c.name);
    ovix_fixed_string target;
    EXPECT_EQ(tvu_append_request_target(target, c.root, c.name.c_str()), 1);
    EXPECT_STREQ(target.text, c.target);
  }
}

TEST(RequestTarget, TargetsThatDoNotFitAreRefused) {
  // A name of 1999 blanks becomes 5997 bytes: with "/r/" it is 6000, one too many.
  ovix_fixed_string fits, too_long;
  EXPECT_EQ(tvu_append_request_target(fits, "/r", std::string(1998, ' ').c_str()), 1);
  EXPECT_EQ(fits.length, 3 + 1998 * 3);
  EXPECT_EQ(tvu_append_request_target(too_long, "/r", std::string(1999, ' ').c_str()), 0);
}

}  // namespace
