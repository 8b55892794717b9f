/*
 * Lists a folder as the POSIX version does, through a FindFirstFileA search for every name, with
 * find_owner closing the search on every return. The name handed to visit lives in data, which the
 * next FindNextFileA overwrites.
 */
#include <windows.h>

#include <cstring>
#include <string>

#include "ovix/folder_listing.h"

namespace {

struct find_owner {
  HANDLE handle;
  ~find_owner() {
    if (handle != INVALID_HANDLE_VALUE) ::FindClose(handle);
  }
};

bool is_dot_entry(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

}  // namespace

int ovix_list_folder(const char* folder, int max_entries, ovix_folder_visit visit, void* context) {
  std::string pattern(folder);
  // A separator is added only when missing; an empty folder gives the bare pattern *.
  if (!pattern.empty() && pattern.back() != '/' && pattern.back() != '\\') pattern += '/';
  pattern += '*';
  WIN32_FIND_DATAA data;
  find_owner find{::FindFirstFileA(pattern.c_str(), &data)};
  if (find.handle == INVALID_HANDLE_VALUE) return -1;
  int visited = 0;
  do {
    if (is_dot_entry(data.cFileName)) continue;
    if (visited >= max_entries) break;
    visit(data.cFileName, context);
    ++visited;
  } while (::FindNextFileA(find.handle, &data));
  return visited;
}
