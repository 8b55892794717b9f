// Text helpers that both halves of the HTTP message processor use to read
// received lines.
#pragma once

#include <cstdint>

namespace ovix_http_text {

// Copies text into a field of the given capacity, cut and always terminated.
void copy_bounded(char* field, int capacity, const char* text);
// Copies the first word of text (up to a space, tab or line feed), cut to the field.
void copy_first_word(char* field, int capacity, const char* text);
inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
// The first word of text, or null when it holds only blanks.
const char* first_word(const char* text);
// Turns ',' and ';' into spaces, so that list items become words.
void replace_separators(char* text);
void log_line_warning(const char* prefix, const char* line, const char* suffix, uint32_t class_bits);
int hex_digit_value(char c);
// NUL, vertical tab and form feed have no place in a header line; a NUL
// would also end the text early.
bool has_forbidden_character(const char* text, int length);
// Where the field name of a header line ends (its ':'), or null when the line
// does not start with a name of token characters followed at once by ':'.
char* field_name_end(char* text);
// The value after the ':' without blanks around it; cuts the text in place.
const char* trim_value(char* value);
// Whether the name from text to name_end is expected, ignoring ASCII case.
bool name_is(const char* text, const char* name_end, const char* expected);
// Whether the two texts are equal, ignoring ASCII case.
bool equal_nocase(const char* a, const char* b);

}  // namespace ovix_http_text
