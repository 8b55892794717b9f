// What one line of fget_line is, over any source of characters: a template, so
// that each platform file reads the characters with its own unlocked read,
// inlined, under one lock of the stream per line (ovix_platform::read_line).
#pragma once

#include <cstdio>

// Reads characters up to a line feed, a carriage return, a NUL byte or the end
// of input (a read error counts as the end), which ends the line and is not
// stored. Stores at most limit characters in buffer, reads past the rest, and
// writes no terminating NUL. Returns the number stored, or -1 at the end of
// input before any character.
template <typename NextChar>
int read_line_characters(NextChar next_char, char* buffer, int limit) {
  int c = next_char();
  if (c == EOF) return -1;
  int stored = 0;
  while (c != EOF && c != '\n' && c != '\r' && c != 0) {
    if (stored < limit) buffer[stored++] = static_cast<char>(c);
    c = next_char();
  }
  return stored;
}
