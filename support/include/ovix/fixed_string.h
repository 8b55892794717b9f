// Bounded text buffer in which the updater and its libraries build paths,
// request lines and messages: appends never allocate and never fail, they cut
// off what does not fit.
#pragma once

#include <cstdint>

class ovix_fixed_string {
 public:
  static constexpr int32_t capacity = 6000;  // 5999 characters and a terminator

  ovix_fixed_string();
  explicit ovix_fixed_string(const char* source);  // null gives an empty string
  ~ovix_fixed_string();

  // Appends source ("(null)" for null). When it does not fit, the text holds
  // 5999 characters and length reads 6000; later appends change nothing.
  ovix_fixed_string& append(const char* source);
  // Stores c while fewer than 5999 characters are held, else drops it.
  void append_char(char c);
  // Appends the source's first word (up to a space, tab, line feed or the end);
  // a length of 6000 becomes 5999. Returns the new length.
  int32_t append_first_word(const char* source);
  // Empties the string for reuse.
  void clear();
  // Leaves "dead" with length 4, as at destruction.
  void destroy();

  char text[capacity];
  int32_t length;
};

// The same buffer, zeroed before it dies; for key material and secrets.
class ovix_wiping_fixed_string : public ovix_fixed_string {
 public:
  using ovix_fixed_string::ovix_fixed_string;
  ~ovix_wiping_fixed_string();
  // Zeroes all 6000 bytes, then leaves "dead" with length 4.
  void destroy();
};
