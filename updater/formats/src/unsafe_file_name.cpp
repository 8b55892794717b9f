#include "talvex/unsafe_file_name.h"

#include <cstring>

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether the first length characters of text spell word (upper case) in any letter case.
bool spells(const char* text, size_t length, const char* word) {
  if (std::strlen(word) != length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (upper(text[i]) != word[i]) return false;
  }
  return true;
}

// Windows opens a device, not a file, for these base names whatever extension
// follows them.
bool is_device_name(const char* segment, size_t length) {
  const char* dot = static_cast<const char*>(std::memchr(segment, '.', length));
  const size_t base = dot ? static_cast<size_t>(dot - segment) : length;
  static const char* const fixed[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* word : fixed) {
    if (spells(segment, base, word)) return true;
  }
  if (base == 4 && (spells(segment, 3, "COM") || spells(segment, 3, "LPT"))) {
    return segment[3] >= '1' && segment[3] <= '9';
  }
  return false;
}

bool is_unsafe_segment(const char* segment, size_t length) {
  if (length == 0) return false;
  if (length == 2 && segment[0] == '.' && segment[1] == '.') return true;
  const char last = segment[length - 1];
  if (last == '.' || last == ' ') return true;
  return is_device_name(segment, length);
}

}  // namespace

void tvu_drop_leading_separators(char* name) {
  if (!name) return;
  size_t skip = 0;
  while (is_separator(name[skip])) ++skip;
  if (skip > 0) std::memmove(name, name + skip, std::strlen(name + skip) + 1);
}

int tvu_is_unsafe_file_name(const char* name) {
  if (!name) return 1;
  while (is_separator(*name)) ++name;
  const char* segment = name;
  for (const char* p = name;; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == ':' || (c != 0 && c < 0x20)) return 1;
    if (c == 0 || is_separator(*p)) {
      if (is_unsafe_segment(segment, static_cast<size_t>(p - segment))) return 1;
      if (c == 0) break;
      segment = p + 1;
    }
  }
  return 0;
}
