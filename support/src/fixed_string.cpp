/*
 * Keeps text in a fixed buffer of capacity bytes and silently drops whatever does not fit, so
 * appends never fail. destroy marks the buffer with "dead", and the wiping variant zeroes every
 * byte first.
 */
#include "ovix/fixed_string.h"

#include <cstring>

ovix_fixed_string::ovix_fixed_string() : length(0) { text[0] = 0; }

ovix_fixed_string::ovix_fixed_string(const char* source) : length(0) {
  text[0] = 0;
  if (source) append(source);
}

ovix_fixed_string::~ovix_fixed_string() { destroy(); }

ovix_fixed_string& ovix_fixed_string::append(const char* source) {
  // A null source appends the text (null) rather than failing.
  if (!source) source = "(null)";
  if (length < capacity) {
    for (;;) {
      const char c = *source++;
      text[length] = c;
      if (c == 0) break;
      if (++length == capacity) break;
    }
  }
  // When the copy fills every slot, the last one is overwritten with the terminator so text stays
  // NUL-terminated.
  if (length == capacity) text[capacity - 1] = 0;
  return *this;
}

void ovix_fixed_string::append_char(char c) {
  // One slot is kept for the terminator; a character that would take it is dropped.
  if (length < capacity - 1) {
    text[length++] = c;
    text[length] = 0;
  }
}

int32_t ovix_fixed_string::append_first_word(const char* source) {
  if (!source) return length;
  if (length < capacity) {
    while (length < capacity) {
      const char c = *source;
      if (c == 0 || c == ' ' || c == '\t' || c == '\n') break;
      text[length++] = c;
      ++source;
    }
  }
  if (length == capacity) length = capacity - 1;
  text[length] = 0;
  return length;
}

void ovix_fixed_string::clear() {
  length = 0;
  text[0] = 0;
}

void ovix_fixed_string::destroy() {
  std::memcpy(text, "dead", 5);
  length = 4;
}

ovix_wiping_fixed_string::~ovix_wiping_fixed_string() { destroy(); }

void ovix_wiping_fixed_string::destroy() {
  // volatile keeps the compiler from dropping the wipe of a dying object.
  volatile char* p = text;
  for (int32_t i = 0; i < capacity; ++i) p[i] = 0;
  ovix_fixed_string::destroy();
}
