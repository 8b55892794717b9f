/*
 * Low-level text helpers for reading header lines: bounded copies into fixed fields, ASCII token
 * and hex tests, case-insensitive name comparison, and in-place trimming and separator replacement
 * that change the caller's buffer.
 */
#include "http_processor_text.h"

#include <cstring>

#include "ovix/fixed_string.h"
#include "ovix/log.h"

namespace ovix_http_text {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_token_char(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  // The c != 0 test matters because strchr also finds the terminating NUL, which would otherwise
  // count as a token character.
  return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

}  // namespace

void copy_bounded(char* field, int capacity, const char* text) {
  if (!text) text = "";
  int i = 0;
  // Capacity must be at least 1; with capacity 4, "hello" becomes "hel".
  for (; i < capacity - 1 && text[i]; ++i) field[i] = text[i];
  field[i] = 0;
}

void copy_first_word(char* field, int capacity, const char* text) {
  if (!text) text = "";
  int i = 0;
  for (; i < capacity - 1 && text[i] && text[i] != ' ' && text[i] != '\t' && text[i] != '\n'; ++i) {
    field[i] = text[i];
  }
  field[i] = 0;
}

const char* first_word(const char* text) {
  while (is_blank(*text) || *text == '\n') ++text;
  // Leading blanks and line feeds are skipped; the result is null when nothing follows them.
  return *text ? text : nullptr;
}

void replace_separators(char* text) {
  for (; *text; ++text) {
    if (*text == ',' || *text == ';') *text = ' ';
  }
}

void log_line_warning(const char* prefix, const char* line, const char* suffix, uint32_t class_bits) {
  ovix_fixed_string message("Warning in ovix_http_data_processor_oline::");
  message.append(prefix).append(line).append(suffix);
  ovix_log_message(message.text, class_bits, ovix_module_http);
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool has_forbidden_character(const char* text, int length) {
  for (int i = 0; i < length; ++i) {
    if (text[i] == 0 || text[i] == '\v' || text[i] == '\f') return true;
  }
  return false;
}

char* field_name_end(char* text) {
  char* p = text;
  while (is_token_char(*p)) ++p;
  // "Host: a" gives a pointer to its ':', while "Host : a" or ": a" gives null.
  return p != text && *p == ':' ? p : nullptr;
}

const char* trim_value(char* value) {
  while (is_blank(*value)) ++value;
  char* end = value + std::strlen(value);
  while (end > value && is_blank(end[-1])) --end;
  *end = 0;
  return value;
}

bool name_is(const char* text, const char* name_end, const char* expected) {
  for (; text < name_end; ++text, ++expected) {
    // Running out of expected before name_end means the name is longer; the *expected == 0 test
    // after the loop rejects a shorter one.
    if (!*expected || lower(*text) != lower(*expected)) return false;
  }
  return *expected == 0;
}

bool equal_nocase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (lower(*a) != lower(*b)) return false;
  }
  return *a == *b;
}

}  // namespace ovix_http_text
