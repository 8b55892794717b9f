#include <cstdio>
#include <cstring>
#include <memory>

#include "ovix/file_owner.h"
#include "ovix/file_system.h"
#include "talvex/file_manifest.h"

int32_t tvu_exclude_list::load_file(const char* path) {
  ovix_file_owner file(path ? std::fopen(path, "rb") : nullptr);
  if (!file) return -1;

  char line[1024];
  int32_t loaded = 0;
  while (fget_line(file.get(), line, sizeof line) > 0) {
    const char* name = line;
    while (*name == ' ' || *name == '\t') ++name;
    if (*name == 0 || *name == '#') continue;
    entries_.append(std::make_unique<tvu_file_manifest_entry>(name, nullptr, 0));
    ++loaded;
  }
  return loaded;
}

bool tvu_exclude_list::is_excluded(const char* file_name) const {
  if (!file_name) return false;
  for (const tvu_file_manifest_entry* entry = entries_.head(); entry; entry = entry->next) {
    if (std::strcmp(entry->file_name, file_name) == 0) return true;
  }
  return false;
}
