#include <cstdio>
#include <cstring>
#include <memory>

#include "ovix/file_owner.h"
#include "ovix/file_system.h"
#include "talvex/file_manifest.h"
#include "talvex/unsafe_file_name.h"

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// One name as the file system reads it: either separator, and letter case
// where the file system ignores it. Leading separators are dropped before.
bool same_name(const char* a, const char* b, bool ignore_case) {
  for (;; ++a, ++b) {
    const bool separators = is_separator(*a) && is_separator(*b);
    if (!separators && (ignore_case ? folded(*a) != folded(*b) : *a != *b)) return false;
    if (!*a) return true;
  }
}

}  // namespace

int32_t tvu_exclude_list::load_file(const char* path) {
  ovix_file_owner file(path ? std::fopen(path, "rb") : nullptr);
  if (!file) return -1;

  char line[1024];
  int32_t loaded = 0;
  while (fget_line(file.get(), line, sizeof line) > 0) {
    char* name = line;
    while (*name == ' ' || *name == '\t') ++name;
    if (*name == 0 || *name == '#') continue;
    // List names count from the installation directory: so do these.
    tvu_drop_leading_separators(name);
    entries_.append(std::make_unique<tvu_file_manifest_entry>(name, nullptr, 0));
    ++loaded;
  }
  return loaded;
}

bool tvu_exclude_list::is_excluded(const char* file_name) const {
  if (!file_name) return false;
  while (is_separator(*file_name)) ++file_name;
  const bool ignore_case = ovix_file_names_ignore_case() != 0;
  for (const tvu_file_manifest_entry* entry = entries_.head(); entry; entry = entry->next) {
    if (same_name(entry->file_name, file_name, ignore_case)) return true;
  }
  return false;
}
