#include "ovix/http_date.h"

#include <cstring>

namespace {

const char* const short_days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char* const long_days[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads the text's characters one rule at a time; any mismatch sticks.
class reader {
 public:
  explicit reader(const char* text) : p_(text) {}
  bool ok() const { return ok_; }
  bool at_end() const { return ok_ && *p_ == '\0'; }

  void literal(const char* word) {
    const size_t length = std::strlen(word);
    if (ok_ && std::strncmp(p_, word, length) == 0) {
      p_ += length;
    } else {
      ok_ = false;
    }
  }
  // Exactly `count` digits.
  int digits(int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
      if (!ok_ || p_[i] < '0' || p_[i] > '9') {
        ok_ = false;
        return 0;
      }
      value = value * 10 + (p_[i] - '0');
    }
    p_ += count;
    return value;
  }
  // One of the words, case-sensitive as HTTP writes them; its index.
  template <size_t N>
  int one_of(const char* const (&words)[N]) {
    for (size_t i = 0; ok_ && i < N; ++i) {
      const size_t length = std::strlen(words[i]);
      if (std::strncmp(p_, words[i], length) == 0) {
        p_ += length;
        return static_cast<int>(i);
      }
    }
    ok_ = false;
    return 0;
  }
  bool next_is(char c) const { return ok_ && *p_ == c; }

 private:
  const char* p_;
  bool ok_ = true;
};

bool is_leap_year(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int64_t year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 1 && is_leap_year(year) ? 29 : days[month];
}

// Days from 1970-01-01 to the date (month 1-12), for the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t year, int month, int day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

struct moment {
  int64_t year;
  int month;  // 0-11
  int day, hour, minute, second;
};

void read_time(reader& in, moment& m) {
  m.hour = in.digits(2);
  in.literal(":");
  m.minute = in.digits(2);
  in.literal(":");
  m.second = in.digits(2);
}

bool to_seconds(const moment& m, int64_t* seconds) {
  if (m.day < 1 || m.day > days_in_month(m.year, m.month) || m.hour > 23 || m.minute > 59 || m.second > 60)
    return false;
  *seconds = days_from_civil(m.year, m.month + 1, m.day) * 86400 + m.hour * 3600 + m.minute * 60 + m.second;
  return true;
}

}  // namespace

bool ovix_parse_http_date(const char* text, int64_t* seconds) {
  // Each form is read character by character and stops at the first that
  // does not fit, so no more of the text is looked at than the longest form.
  if (!text) return false;
  moment m{};

  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
  reader fixdate(text);
  fixdate.one_of(short_days);
  fixdate.literal(", ");
  m.day = fixdate.digits(2);
  fixdate.literal(" ");
  m.month = fixdate.one_of(months);
  fixdate.literal(" ");
  m.year = fixdate.digits(4);
  fixdate.literal(" ");
  read_time(fixdate, m);
  fixdate.literal(" GMT");
  if (fixdate.at_end()) return to_seconds(m, seconds);

  // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
  reader rfc850(text);
  rfc850.one_of(long_days);
  rfc850.literal(", ");
  m.day = rfc850.digits(2);
  rfc850.literal("-");
  m.month = rfc850.one_of(months);
  rfc850.literal("-");
  const int two_digit_year = rfc850.digits(2);
  m.year = two_digit_year < 70 ? 2000 + two_digit_year : 1900 + two_digit_year;
  rfc850.literal(" ");
  read_time(rfc850, m);
  rfc850.literal(" GMT");
  if (rfc850.at_end()) return to_seconds(m, seconds);

  // asctime: "Sun Nov  6 08:49:37 1994" (a day below 10 after a blank)
  reader asctime(text);
  asctime.one_of(short_days);
  asctime.literal(" ");
  m.month = asctime.one_of(months);
  asctime.literal(" ");
  if (asctime.next_is(' ')) {
    asctime.literal(" ");
    m.day = asctime.digits(1);
  } else {
    m.day = asctime.digits(2);
  }
  asctime.literal(" ");
  read_time(asctime, m);
  asctime.literal(" ");
  m.year = asctime.digits(4);
  if (asctime.at_end()) return to_seconds(m, seconds);
  return false;
}
