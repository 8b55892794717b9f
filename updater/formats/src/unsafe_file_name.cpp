#include "talvex/unsafe_file_name.h"

#include <cstring>

#include "talvex/manifest_line.h"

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

// Whether text begins with word (upper case) in any letter case.
bool begins_with(const char* text, size_t length, const char* word) {
  const size_t word_length = std::strlen(word);
  return length >= word_length && spells(text, word_length, word);
}

// A digit Windows takes as a port number after COM or LPT: 1-9, and the
// superscripts one, two and three, as one byte of Windows-1252 or as UTF-8.
bool is_port_digit(const char* text, size_t length) {
  const unsigned char* c = reinterpret_cast<const unsigned char*>(text);
  const auto superscript = [](unsigned char b) { return b == 0xb9 || b == 0xb2 || b == 0xb3; };
  if (length == 1) return (c[0] >= '1' && c[0] <= '9') || superscript(c[0]);
  return length == 2 && c[0] == 0xc2 && superscript(c[1]);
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
  if (base >= 4 && (spells(segment, 3, "COM") || spells(segment, 3, "LPT"))) {
    return is_port_digit(segment + 3, base - 3);
  }
  return false;
}

// The updater's own files at the top of the installation: the temporary
// download folder, and the manifest, exclude list and list state file with
// their ".tmp" siblings. A list entry there would overwrite them, or make a
// folder where the next save must write a file.
bool is_own_file_name(const char* segment, size_t length) {
  if (spells(segment, length, "TMP")) return true;
  static const char prefix[] = "UPDATE_";
  const size_t after_prefix = sizeof prefix - 1;
  if (!begins_with(segment, length, prefix)) return false;
  for (size_t i = after_prefix; i + 4 <= length; ++i) {
    if (spells(segment + i, 4, ".LST")) return true;
  }
  return false;
}

bool is_unsafe_segment(const char* segment, size_t length) {
  if (length == 0) return true;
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
  if (std::strlen(name) > static_cast<size_t>(tvu_manifest_name_max)) return 1;
  const char* segment = name;
  for (const char* p = name;; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == ':' || (c != 0 && c < 0x20)) return 1;
    if (c == 0 || is_separator(*p)) {
      const size_t length = static_cast<size_t>(p - segment);
      if (is_unsafe_segment(segment, length)) return 1;
      if (segment == name && is_own_file_name(segment, length)) return 1;
      if (c == 0) break;
      segment = p + 1;
    }
  }
  return 0;
}
