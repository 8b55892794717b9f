// A stand-in for Winamp: opens a main window, loads a general-purpose plug-in
// the way Winamp does (record getter, parent window and module instance,
// init; quit at the end) and records every message its main window receives.
//
//   fake_winamp --plugin DLL --log FILE [--config FILE] [--quit-on-stdin-eof]
//
// Config lines (numbers decimal or 0x hex):
//   answer MSG WPARAM LPARAM VALUE   return VALUE for that exact message
//   file INDEX HEXBYTES              playlist entry INDEX's file name (request 211)
//   title INDEX HEXBYTES             playlist entry INDEX's title (request 212)
// The log gets "acp N", "record ...", "description TEXT", one
// "msg 0xMSG WPARAM LPARAM" line per message (plus "copydata DWDATA CBDATA HEX"
// for WM_COPYDATA) and "quit". Standard output gets "ready HWND" once the
// plug-in runs. The window closes on WM_CLOSE or, with --quit-on-stdin-eof,
// when standard input ends.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <tuple>

#include "general_purpose_plugin.h"

namespace {

constexpr long long playlist_file_request = 211;
constexpr long long playlist_title_request = 212;

FILE* log_file = nullptr;
std::map<std::tuple<unsigned, long long, long long>, long long> answers;
std::map<long long, std::string> files, titles;
plugin_record* record = nullptr;

void log_line(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(log_file, format, args);
  va_end(args);
  std::fputc('\n', log_file);
  std::fflush(log_file);
}

std::string hex_of(const unsigned char* bytes, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < size; ++i) {
    hex += digits[bytes[i] >> 4];
    hex += digits[bytes[i] & 15];
  }
  return hex;
}

std::string bytes_of_hex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

bool read_config(const char* path) {
  FILE* file = std::fopen(path, "r");
  if (!file) return false;
  char line[4096];
  while (std::fgets(line, sizeof line, file)) {
    char kind[16], hex[4000] = "";
    long long a = 0, b = 0, c = 0, d = 0;
    if (std::sscanf(line, "answer %lli %lli %lli %lli", &a, &b, &c, &d) == 4) {
      answers[{static_cast<unsigned>(a), b, c}] = d;
    } else if (std::sscanf(line, "%15s %lli %3999s", kind, &a, hex) >= 2) {
      const std::string name = kind;
      if (name == "file") files[a] = bytes_of_hex(hex);
      if (name == "title") titles[a] = bytes_of_hex(hex);
    }
  }
  std::fclose(file);
  return true;
}

LRESULT CALLBACK main_window_proc(HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
  const auto w = static_cast<long long>(static_cast<INT_PTR>(w_param));
  const auto l = static_cast<long long>(l_param);
  log_line("msg 0x%04x %lld %lld", message, w, l);
  if (message == WM_COPYDATA) {
    const auto* block = reinterpret_cast<const COPYDATASTRUCT*>(l_param);
    log_line("copydata %llu %lu %s", static_cast<unsigned long long>(block->dwData), block->cbData,
             hex_of(static_cast<const unsigned char*>(block->lpData), block->cbData).c_str());
  }
  if (message == WM_USER && (l == playlist_file_request || l == playlist_title_request)) {
    // Winamp answers with the address of the string in its own memory.
    const auto& table = l == playlist_file_request ? files : titles;
    const auto found = table.find(w);
    return found == table.end() ? 0 : reinterpret_cast<LRESULT>(found->second.c_str());
  }
  if (const auto found = answers.find({message, w, l}); found != answers.end()) return found->second;
  switch (message) {
    case WM_COMMAND:
    case WM_USER:
    case WM_COPYDATA:
      return 0;
    case WM_CLOSE:
      if (record) record->quit();
      log_line("quit");
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(window, message, w_param, l_param);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* plugin_path = nullptr;
  const char* log_path = nullptr;
  const char* config_path = nullptr;
  bool quit_on_stdin_eof = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--plugin" && i + 1 < argc) plugin_path = argv[++i];
    else if (arg == "--log" && i + 1 < argc) log_path = argv[++i];
    else if (arg == "--config" && i + 1 < argc) config_path = argv[++i];
    else if (arg == "--quit-on-stdin-eof") quit_on_stdin_eof = true;
    else {
      std::fprintf(stderr, "fake_winamp: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  if (!plugin_path || !log_path) {
    std::fprintf(stderr, "usage: fake_winamp --plugin DLL --log FILE [--config FILE] [--quit-on-stdin-eof]\n");
    return 2;
  }
  log_file = std::fopen(log_path, "w");
  if (!log_file) return 3;
  if (config_path && !read_config(config_path)) {
    std::fprintf(stderr, "fake_winamp: cannot read %s\n", config_path);
    return 3;
  }
  log_line("acp %u", GetACP());

  WNDCLASSEXA window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = main_window_proc;
  window_class.hInstance = GetModuleHandleA(nullptr);
  window_class.lpszClassName = "Winamp v1.x";
  if (!RegisterClassExA(&window_class)) return 4;
  const HWND main_window = CreateWindowExA(0, "Winamp v1.x", "Winamp", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0, 275, 116,
                                           nullptr, nullptr, window_class.hInstance, nullptr);
  if (!main_window) return 4;

  const HMODULE plugin = LoadLibraryA(plugin_path);
  if (!plugin) {
    std::fprintf(stderr, "fake_winamp: cannot load %s (error %lu)\n", plugin_path, GetLastError());
    return 5;
  }
  const auto getter = reinterpret_cast<record_getter>(
      reinterpret_cast<void*>(GetProcAddress(plugin, "winampGetGeneralPurposePlugin")));
  if (!getter) return 5;
  record = getter();
  log_line("record version=0x%x same=%d description='%s'", record->version, getter() == record ? 1 : 0,
           record->description);
  record->parent_window = main_window;
  record->module_instance = plugin;
  log_line("init returned %d", record->init());
  log_line("description %s", record->description);
  std::printf("ready %lld\n", static_cast<long long>(reinterpret_cast<INT_PTR>(main_window)));
  std::fflush(stdout);

  if (quit_on_stdin_eof) {
    std::thread([main_window] {
      char buffer[256];
      DWORD got = 0;
      const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
      while (ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      }
      PostMessageA(main_window, WM_CLOSE, 0, 0);
    }).detach();
  }

  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  record = nullptr;
  FreeLibrary(plugin);
  std::fclose(log_file);
  return 0;
}
