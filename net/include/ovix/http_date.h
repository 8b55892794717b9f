// HTTP dates (the Date, Last-Modified and Retry-After fields): the preferred
// IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT", and the two obsolete forms a
// recipient must still take: RFC 850's "Sunday, 06-Nov-94 08:49:37 GMT" and
// asctime's "Sun Nov  6 08:49:37 1994". All are in GMT.
#pragma once

#include <cstdint>

// Seconds since 1970-01-01 00:00:00 GMT in *seconds, and true, when text is
// exactly one of the three forms with a real date and time (a leap second,
// :60, counts as the next second). The day name must be a day name but need
// not match the date. At most the length of the longest form (33 characters)
// is looked at. A two-digit RFC 850 year means 1970-2069.
bool ovix_parse_http_date(const char* text, int64_t* seconds);
