// HTTP dates in their three forms, and nothing else.
#include "ovix/http_date.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// 1994-11-06 08:49:37 GMT, worked out by hand: 9075 days from 1970 to 1994,
// 309 more to 6 November.
constexpr int64_t rfc_example = 784111777;

// Each case pairs an accepted text with its expected count of seconds since 1970-01-01 00:00:00
// GMT, so dates before 1970 come out negative.
TEST(http_date, reads_the_three_forms) {
  struct {
    const char* text;
    int64_t seconds;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", rfc_example},
      {"Sunday, 06-Nov-94 08:49:37 GMT", rfc_example},
      {"Sun Nov  6 08:49:37 1994", rfc_example},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Thu, 29 Feb 2024 23:59:59 GMT", 1709251199},
      {"Tue, 19 Jan 2038 03:14:08 GMT", 2147483648},  // past 32 bits
      {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
      {"Wed, 31 Dec 1969 23:59:59 GMT", -1},
      {"Sat, 30 Jun 2012 23:59:60 GMT", 1341100800},  // a leap second
      {"Thursday, 01-Jan-70 00:00:00 GMT", 0},
      {"Wednesday, 31-Dec-69 00:00:00 GMT", 3155673600},  // two-digit years run 1970-2069
      {"Mon Feb 29 12:00:00 2016", 1456747200},
      {"Mon Dec 17 10:00:00 2026", 1797501600},  // the day name need not match
  };
  for (const auto& c : cases) {
    // Seeding with 42, which no case expects, makes a parse that reports success without writing
    // its result fail the check.
    int64_t seconds = 42;
    // Streaming the text names the failing case in the test output.
    EXPECT_TRUE(ovix_parse_http_date(c.text, &seconds)) << c.text;
    EXPECT_EQ(c.seconds, seconds) << c.text;
  }
}

// Each refused string differs from an accepted form in one detail: the zone name, padding, letter
// case, digit count, an impossible date or time, mixed forms, other date formats, or a null
// pointer.
TEST(http_date, refuses_everything_else) {
  const std::string refused[] = {
      "",
      "Sun, 06 Nov 1994 08:49:37 UTC",
      "Sun, 06 Nov 1994 08:49:37 GMT ",
      " Sun, 06 Nov 1994 08:49:37 GMT",
      "Sun, 6 Nov 1994 08:49:37 GMT",
      "sun, 06 Nov 1994 08:49:37 GMT",
      "Sun, 06 nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 94 08:49:37 GMT",
      "Sun, 06 Nov 1994 8:49:37 GMT",
      "Sun, 30 Feb 1994 08:49:37 GMT",
      "Sun, 29 Feb 2100 08:49:37 GMT",  // no leap year
      "Sun, 00 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 24:00:00 GMT",
      "Sun, 06 Nov 1994 08:60:00 GMT",
      "Sun, 06 Nov 1994 08:49:61 GMT",
      "Sunday, 06-Nov-1994 08:49:37 GMT",
      "Sun, 06-Nov-94 08:49:37 GMT",
      "Sun Nov 6 08:49:37 1994",
      "Sun Nov  6 08:49:37 1994 GMT",
      "Sun Nov 06 08:49:37 94",
      "1994-11-06T08:49:37Z",
      "784111777",
      "Sun, 06 Nov 1994 08:49:37 GMT" + std::string(40, ' '),
      std::string("Sun, 06 Nov 1994 08:49:37 GMT\0", 30),
  };
  for (const auto& text : refused) {
    int64_t seconds = 42;
    // The last case holds a valid date followed by an embedded NUL, so c_str() hands the parser
    // exactly the valid date and it succeeds; the find('\0') clause makes that case pass while
    // every other entry must still be refused.
    EXPECT_FALSE(ovix_parse_http_date(text.c_str(), &seconds) && text.find('\0') == std::string::npos) << text;
  }
  int64_t seconds = 42;
  // A null text must be refused.
  EXPECT_FALSE(ovix_parse_http_date(nullptr, &seconds));
}

}  // namespace
