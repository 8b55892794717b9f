#include "reader_library_win32.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace orvalin {
namespace {

// Windows 7 knows these only with its loader update (KB2533623).
#ifndef LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR
#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR 0x00000100
#endif
#ifndef LOAD_LIBRARY_SEARCH_DEFAULT_DIRS
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS 0x00001000
#endif

// The longest path that Windows accepts, in UTF-16 units.
constexpr DWORD path_capacity = 32768;

// Writes the folder of a loaded module (null: the application) with its
// trailing separator; returns its length, 0 on failure.
DWORD module_folder(HMODULE module, wchar_t* path) {
  DWORD length = GetModuleFileNameW(module, path, path_capacity);
  if (length == 0 || length >= path_capacity) return 0;
  while (length > 0 && path[length - 1] != L'\\' && path[length - 1] != L'/') --length;
  return length;
}

DWORD system_folder(wchar_t* path) {
  UINT length = GetSystemDirectoryW(path, path_capacity - 1);
  if (length == 0 || length >= path_capacity - 1) return 0;
  path[length++] = L'\\';
  return length;
}

HMODULE this_module() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&module_folder), &module);
  return module;
}

// Loads the file from the folder written at the start of `path`. The
// library's own dependencies are looked for in its folder and the system's
// safe folders only. A system that does not know that search (Windows 7
// without its loader update) answers ERROR_INVALID_PARAMETER; every other
// search there would also resolve the library's imports through the current
// directory and PATH, where a planted DLL would run inside the game client, so
// the reader then counts as absent. Sets `search_unsupported` in that case.
HMODULE load_from_folder(wchar_t* path, DWORD folder_length, const wchar_t* file_name, bool& search_unsupported) {
  if (folder_length == 0) return nullptr;
  size_t name_length = std::wcslen(file_name);
  if (folder_length + name_length >= path_capacity) return nullptr;
  std::memcpy(path + folder_length, file_name, (name_length + 1) * sizeof(wchar_t));
  HMODULE library = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (!library && GetLastError() == ERROR_INVALID_PARAMETER) search_unsupported = true;
  return library;
}

// The user is not told (the reader is simply not used); a developer with a
// debugger attached sees why.
void note_search_unsupported(const wchar_t* file_name) {
  if (!IsDebuggerPresent()) return;
  wchar_t line[200];
  _snwprintf(line, sizeof line / sizeof line[0] - 1,
             L"orvalin: %ls not loaded: this system cannot load it without searching the current directory and PATH\n",
             file_name);
  line[sizeof line / sizeof line[0] - 1] = L'\0';
  OutputDebugStringW(line);
}

// A missing or broken reader library only disables that reader: no error box.
class quiet_load_errors {
 public:
  quiet_load_errors() { set_ = SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous_); }
  ~quiet_load_errors() {
    if (set_) SetThreadErrorMode(previous_, nullptr);
  }
  quiet_load_errors(const quiet_load_errors&) = delete;
  quiet_load_errors& operator=(const quiet_load_errors&) = delete;

 private:
  DWORD previous_ = 0;
  BOOL set_ = FALSE;
};

}  // namespace

HMODULE load_reader_library(const wchar_t* file_name) noexcept {
  auto* path = static_cast<wchar_t*>(std::malloc(path_capacity * sizeof(wchar_t)));
  if (!path) return nullptr;
  quiet_load_errors quiet;
  bool search_unsupported = false;
  HMODULE library = load_from_folder(path, module_folder(this_module(), path), file_name, search_unsupported);
  if (!library && !search_unsupported) {
    library = load_from_folder(path, module_folder(nullptr, path), file_name, search_unsupported);
  }
  if (!library && !search_unsupported) {
    library = load_from_folder(path, system_folder(path), file_name, search_unsupported);
  }
  std::free(path);
  if (search_unsupported) note_search_unsupported(file_name);
  return library;
}

}  // namespace orvalin
