// Word helpers shared by the command-line, manifest and HTTP parsers.
// A blank is a space, a horizontal tab or a line feed; a carriage return is an
// ordinary character. Case folding touches only A to Z.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

// A new heap copy of text (free() releases it); null for null or out of memory.
char* ovix_strdup(const char* text);

// Owner of a heap copy made by ovix_strdup.
struct ovix_heap_text_deleter {
  void operator()(char* text) const { std::free(text); }
};
using ovix_heap_text = std::unique_ptr<char, ovix_heap_text_deleter>;

// Start of the second word of text, or null. Null text is logged (0x100, module 1).
char* next_arg(char* text);
const char* next_arg(const char* text);

// 1 when text starts like a decimal number (digit, '+', or '-' and a digit),
// storing its value through result when that is not null; else 0. The value
// is read like strtol ("12abc" is 12, "+" is 0) and saturates at the int32 limits.
int parse_int_arg(const char* text, int32_t* result);

// 1 when the first words of a and b are equal ignoring ASCII case (at most 399
// characters compared; two 400-character words are unequal), else 0.
int words_equal_nocase(const char* a, const char* b);

// 1 when the first word of word equals a word of the blank-separated list.
int word_in_list(const char* word, const char* list);

// Length of word's first word when text begins with it (ASCII case folded), else 0.
int word_prefix_length(const char* word, const char* text);
