#include <cstdio>
#include <cstring>

#include "ovix/file_system.h"
#include "talvex/file_manifest.h"

tvu_exclude_list::tvu_exclude_list() : head_(nullptr) {}

tvu_exclude_list::~tvu_exclude_list() { tvu_free_manifest_entry_list(head_); }

int32_t tvu_exclude_list::load_file(const char* path) {
  FILE* file = path ? std::fopen(path, "rb") : nullptr;
  if (!file) return -1;
  tvu_file_manifest_entry** tail = &head_;
  while (*tail) tail = &(*tail)->next;

  char line[1024];
  int32_t loaded = 0;
  while (fget_line(file, line, sizeof line) > 0) {
    const char* name = line;
    while (*name == ' ' || *name == '\t') ++name;
    if (*name == 0 || *name == '#') continue;
    *tail = new tvu_file_manifest_entry(name, nullptr, 0);
    tail = &(*tail)->next;
    ++loaded;
  }
  std::fclose(file);
  return loaded;
}

bool tvu_exclude_list::is_excluded(const char* file_name) const {
  if (!file_name) return false;
  for (const tvu_file_manifest_entry* entry = head_; entry; entry = entry->next) {
    if (std::strcmp(entry->file_name, file_name) == 0) return true;
  }
  return false;
}
