/*
 * Calls visit with each entry name of a folder except . and .., at most max_entries of them, in
 * readdir's order. Returns the count visited, or -1 when the folder cannot be opened;
 * directory_owner closes it on every return.
 */
#include <dirent.h>

#include <cstring>

#include "ovix/folder_listing.h"

namespace {

struct directory_owner {
  DIR* directory;
  ~directory_owner() {
    if (directory) ::closedir(directory);
  }
};

bool is_dot_entry(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

}  // namespace

int ovix_list_folder(const char* folder, int max_entries, ovix_folder_visit visit, void* context) {
  directory_owner owner{::opendir(folder)};
  if (!owner.directory) return -1;
  int visited = 0;
  while (const dirent* entry = ::readdir(owner.directory)) {
    if (is_dot_entry(entry->d_name)) continue;
    if (visited >= max_entries) break;
    visit(entry->d_name, context);
    ++visited;
  }
  return visited;
}
