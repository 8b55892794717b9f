/*
 * Flags a file name as unsafe (returns 1) when it is null, starts with a letter and colon after
 * any leading separators, or has a ".." component.
 */
#include "talvex/unsafe_file_name.h"

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

int tvu_is_unsafe_file_name(const char* name) {
  if (!name) return 1;
  while (is_separator(*name)) ++name;
  if (is_ascii_letter(name[0]) && name[1] == ':') return 1;
  const char* component = name;
  for (const char* p = name;; ++p) {
    if (*p == '\0' || is_separator(*p)) {
      // In "a/../b" the second slash closes component "..", of length 2.
      if (p - component == 2 && component[0] == '.' && component[1] == '.') return 1;
      if (*p == '\0') break;
      component = p + 1;
    }
  }
  return 0;
}
