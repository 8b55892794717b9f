/*
 * Works with blank-separated words in argument text. Here a blank is a space, tab or line feed,
 * and only ASCII letters fold for case. It copies strings, steps from one word to the next and
 * reads a leading integer. word_in_list walks a list with next_arg and tests each word with
 * words_equal_nocase.
 */
#include "ovix/words.h"

#include <cstdlib>
#include <cstring>

#include "ovix/log.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The comparison form of a word character: folded, and a blank ends the word.
char word_char(char c) { return is_blank(c) ? 0 : fold(c); }

// Comparisons stop after this many characters, so a word of 400 or more characters never matches.
constexpr int max_word_compare = 400;

}  // namespace

char* ovix_strdup(const char* text) {
  if (!text) return nullptr;
  const size_t size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(size));
  if (copy) std::memcpy(copy, text, size);
  return copy;
}

// Skips any leading blanks, then the current word and the blanks after it. For " a  b" it returns
// a pointer to "b", and it returns null when no word follows.
const char* next_arg(const char* text) {
  if (!text) {
    ovix_log_message("Error in next_arg(), NULL pointer passed in.", ovix_log_information, ovix_module_support);
    return nullptr;
  }
  while (is_blank(*text)) ++text;
  if (*text == 0) return nullptr;
  while (*text != 0 && !is_blank(*text)) ++text;
  while (is_blank(*text)) ++text;
  return *text == 0 ? nullptr : text;
}

char* next_arg(char* text) { return const_cast<char*>(next_arg(static_cast<const char*>(text))); }

int parse_int_arg(const char* text, int32_t* result) {
  if (!text) return 0;
  const char c = text[0];
  const bool digit = c >= '0' && c <= '9';
  const bool minus_digit = c == '-' && text[1] >= '0' && text[1] <= '9';
  // Only a digit, '+', or '-' followed by a digit may start a number.
  if (!digit && c != '+' && !minus_digit) return 0;
  // Out-of-range values saturate at the int32 limits everywhere, as the
  // 32-bit strtol of the shipped Windows build does.
  long long value = std::strtoll(text, nullptr, 10);
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  if (result) *result = static_cast<int32_t>(value);
  return 1;
}

int words_equal_nocase(const char* a, const char* b) {
  if (!a || !b) return 0;
  for (int i = 0; i < max_word_compare; ++i) {
    const char ca = word_char(a[i]);
    const char cb = word_char(b[i]);
    if (ca != cb) return 0;
    // Both words ended together, at a terminator or a blank, so "Run" and "run now" match.
    if (ca == 0) return 1;
  }
  return 0;
}

int word_in_list(const char* word, const char* list) {
  if (!word) return 0;
  for (const char* position = list; position; position = next_arg(position)) {
    if (words_equal_nocase(word, position)) return 1;
  }
  return 0;
}

int word_prefix_length(const char* word, const char* text) {
  if (!word || !text || word[0] == 0 || text[0] == 0) return 0;
  if (fold(word[0]) != fold(text[0])) return 0;
  for (int i = 1; i < max_word_compare; ++i) {
    // Gives the word's length when text begins with all of it, so "ver" against "Version" gives 3.
    if (word[i] == 0 || is_blank(word[i])) return i;
    if (fold(word[i]) != fold(text[i])) return 0;
  }
  return 0;
}
