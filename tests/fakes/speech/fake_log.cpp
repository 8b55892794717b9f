/*
 * Implements the fakes' shared helpers: environment lookups made afresh on each use, and an
 * append-only log that opens and closes the file for every line. It also provides UTF-16 escaping
 * for logged text and DllMain event logging tagged with the module's folder. log_dll_event builds
 * on folder_tag and log_line, and log_line reads SPEECH_FAKE_LOG through env on every call, so
 * nothing is cached between calls.
 */
#include "fake_log.h"

#include <cstdio>
#include <cstdlib>

namespace speech_fakes {

std::string env(const char* name) {
  char value[4096];
  DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
  // A value of 4096 characters or more makes GetEnvironmentVariableA return the size it needs,
  // which fails the bound check and reads as unset.
  return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

int env_int(const char* name, int fallback) {
  std::string value = env(name);
  // atoi gives 0 for non-numeric text, so a value of "abc" reads as 0, not as the fallback.
  return value.empty() ? fallback : std::atoi(value.c_str());
}

bool env_list_contains(const char* name, const char* item) {
  // Wrapping both sides in commas makes the match whole-item: for the list "a,bc" and the item
  // "b", ",b," is not found in ",a,bc,".
  std::string list = "," + env(name) + ",";
  return list.find("," + std::string(item) + ",") != std::string::npos;
}

void log_line(const std::string& line) {
  std::string path = env("SPEECH_FAKE_LOG");
  if (path.empty()) return;
  // FILE_APPEND_DATA alone makes each write land at the end of the file, and the wide sharing lets
  // several loaded fakes append to the same file.
  HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

std::string escape(const wchar_t* text, size_t length) {
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    unsigned unit = static_cast<unsigned>(text[i]);
    if (unit >= 0x20 && unit < 0x7f && unit != '"' && unit != '\\') {
      out += static_cast<char>(unit);
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", unit);
      out += code;
    }
  }
  return out;
}

std::string folder_tag(HMODULE module) {
  char path[MAX_PATH * 4];
  DWORD length = GetModuleFileNameA(module, path, sizeof path);
  if (length == 0 || length >= sizeof path) return "?";
  std::string folder(path, length);
  // Drops the file name, then the lines below keep only the last folder: C:\a\b\x.dll gives b.
  folder.erase(folder.find_last_of("\\/"));
  size_t separator = folder.find_last_of("\\/");
  return separator == std::string::npos ? folder : folder.substr(separator + 1);
}

void log_dll_event(const char* fake, HMODULE module, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    log_line(std::string(fake) + "@" + folder_tag(module) + " attach");
  } else if (reason == DLL_PROCESS_DETACH) {
    // At process detach a non-null reserved means the process is ending, and null means
    // FreeLibrary.
    log_line(std::string(fake) + "@" + folder_tag(module) + (reserved ? " detach exit" : " detach free"));
  }
}

}  // namespace speech_fakes
