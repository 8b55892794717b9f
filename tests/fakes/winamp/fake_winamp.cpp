// A stand-in for Winamp: opens a main window, loads a general-purpose plug-in
// the way Winamp does (record getter, parent window and module instance,
// init; quit at the end) and records every message its main window receives.
//
//   fake_winamp --plugin DLL --log FILE [--config FILE] [--quit-on-stdin-eof]
//   fake_winamp --old-relay --log FILE [--config FILE] [--quit-on-stdin-eof]
//
// Config lines (numbers decimal or 0x hex):
//   answer MSG WPARAM LPARAM VALUE   return VALUE for that exact message
//   file INDEX HEXBYTES              playlist entry INDEX's file name (request 211)
//   title INDEX HEXBYTES             playlist entry INDEX's title (request 212)
//   filew INDEX HEXUTF8              the wide file name (request 214)
//   titlew INDEX HEXUTF8             the wide title (request 213; 3034 gives the
//                                    one at the playlist position)
//   longtitlew INDEX COUNT           a wide title of COUNT letters x
// Without an answer line, the playlist position (125), play state (104),
// shuffle (250, set by 252), repeat (251, set by 253) and volume (122; wParam
// -666 reads it) are kept as Winamp keeps them, starting at 0.
//
// Test controls, sent to the main window: fake_play_track (WM_APP + 1,
// wParam = position) makes that entry the playing one; fake_set_state
// (WM_APP + 2, wParam = state) changes the play state. Each sends the main
// window the notifications Winamp sends: a file started playing (WM_USER,
// lParam 3003) and the status callback (WM_USER, wParam 2, lParam 603).
//
// --old-relay loads no plug-in but opens a window of the relay's class that
// forwards commands and requests only, as plug-ins before the wide strings
// and events did.
//
// The log gets "acp N", "record ...", "description TEXT", one
// "msg 0xMSG WPARAM LPARAM" line per message (plus "copydata DWDATA CBDATA HEX"
// for WM_COPYDATA), "procedure restored 0|1" (whether the main window's
// procedure is its own again after the plug-in's quit) and "quit". Standard
// output gets "ready HWND" once the plug-in runs. The window closes on
// WM_CLOSE or, with --quit-on-stdin-eof, when standard input ends.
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
constexpr long long playlist_title_wide_request = 213;
constexpr long long playlist_file_wide_request = 214;
constexpr long long playing_title_request = 3034;
constexpr long long is_playing_request = 104;
constexpr long long set_volume_request = 122;
constexpr long long list_position_request = 125;
constexpr long long get_shuffle_request = 250, get_repeat_request = 251;
constexpr long long set_shuffle_request = 252, set_repeat_request = 253;
constexpr long long playing_file_notification = 3003;
constexpr long long misc_callback = 603, misc_status = 2;
constexpr UINT fake_play_track = WM_APP + 1;
constexpr UINT fake_set_state = WM_APP + 2;
constexpr char relay_window_class[] = "gen_quorbel_server_917F7CC4-2865-4df2-9194-3E9FD9466FBE";

FILE* log_file = nullptr;
std::map<std::tuple<unsigned, long long, long long>, long long> answers;
std::map<long long, std::string> files, titles;
std::map<long long, std::wstring> wide_files, wide_titles;
long long position = 0, state = 0, shuffle = 0, repeat = 0, volume = 0;
plugin_record* record = nullptr;
HWND main_window = nullptr;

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

std::wstring wide_of_utf8(const std::string& text) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length > 0 ? length : 0), L'\0');
  if (length > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

template <class Table>
LRESULT entry_address(const Table& table, long long index) {
  const auto found = table.find(index);
  return found == table.end() ? 0 : reinterpret_cast<LRESULT>(found->second.c_str());
}

// What Winamp keeps and answers itself (when no answer line overrides it).
bool answer_from_state(long long w, long long l, LRESULT& result) {
  switch (l) {
    case playlist_title_wide_request: result = entry_address(wide_titles, w); return true;
    case playlist_file_wide_request: result = entry_address(wide_files, w); return true;
    case playing_title_request: result = entry_address(wide_titles, position); return true;
    case list_position_request: result = static_cast<LRESULT>(position); return true;
    case is_playing_request: result = static_cast<LRESULT>(state); return true;
    case get_shuffle_request: result = static_cast<LRESULT>(shuffle); return true;
    case get_repeat_request: result = static_cast<LRESULT>(repeat); return true;
    case set_shuffle_request: shuffle = w; result = 0; return true;
    case set_repeat_request: repeat = w; result = 0; return true;
    case set_volume_request:
      if (w == -666) {
        result = static_cast<LRESULT>(volume);
      } else {
        volume = w;
        result = 0;
      }
      return true;
    default: return false;
  }
}

// Winamp tells its own main window (through whatever procedures plug-ins put
// in front of it) of a file that started and of the new play status.
void notify_playing_file(HWND window) {
  static const char file_name[] = "C:\\Music\\playing.mp3";
  SendMessageA(window, WM_USER, reinterpret_cast<WPARAM>(file_name), playing_file_notification);
}
void notify_status(HWND window) { SendMessageA(window, WM_USER, misc_status, misc_callback); }

// The relay window of a plug-in from before the wide strings and events.
LRESULT CALLBACK old_relay_proc(HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
  if (message == WM_COMMAND || message == WM_USER || message == WM_COPYDATA)
    return SendMessageA(main_window, message, w_param, l_param);
  return DefWindowProcA(window, message, w_param, l_param);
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
      if (name == "filew") wide_files[a] = wide_of_utf8(bytes_of_hex(hex));
      if (name == "titlew") wide_titles[a] = wide_of_utf8(bytes_of_hex(hex));
      if (name == "longtitlew") wide_titles[a] = std::wstring(std::stoul(hex), L'x');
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
  LRESULT kept = 0;
  if (message == WM_USER && answer_from_state(w, l, kept)) return kept;
  switch (message) {
    case fake_play_track:
      position = w;
      state = 1;
      notify_playing_file(window);
      notify_status(window);
      return 0;
    case fake_set_state:
      state = w;
      notify_status(window);
      return 0;
    case WM_COMMAND:
    case WM_USER:
    case WM_COPYDATA:
      return 0;
    case WM_CLOSE:
      if (record) {
        record->quit();
        log_line("procedure restored %d",
                 GetWindowLongPtrA(window, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&main_window_proc) ? 1 : 0);
      }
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

// Hands the plug-in its record the way Winamp does and runs its init.
bool start_plugin(HMODULE plugin) {
  const auto getter = reinterpret_cast<record_getter>(
      reinterpret_cast<void*>(GetProcAddress(plugin, "winampGetGeneralPurposePlugin")));
  if (!getter) return false;
  record = getter();
  log_line("record version=0x%x same=%d description='%s'", record->version, getter() == record ? 1 : 0,
           record->description);
  record->parent_window = main_window;
  record->module_instance = plugin;
  log_line("init returned %d", record->init());
  log_line("description %s", record->description);
  return true;
}

bool open_old_relay(WNDCLASSEXA window_class) {
  window_class.lpfnWndProc = old_relay_proc;
  window_class.lpszClassName = relay_window_class;
  return RegisterClassExA(&window_class) &&
         CreateWindowExA(0, relay_window_class, "old relay", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0, 100, 100, nullptr,
                         nullptr, window_class.hInstance, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  const char* plugin_path = nullptr;
  const char* log_path = nullptr;
  const char* config_path = nullptr;
  bool quit_on_stdin_eof = false;
  bool old_relay = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--plugin" && i + 1 < argc) plugin_path = argv[++i];
    else if (arg == "--log" && i + 1 < argc) log_path = argv[++i];
    else if (arg == "--config" && i + 1 < argc) config_path = argv[++i];
    else if (arg == "--quit-on-stdin-eof") quit_on_stdin_eof = true;
    else if (arg == "--old-relay") old_relay = true;
    else {
      std::fprintf(stderr, "fake_winamp: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  if ((!plugin_path && !old_relay) || !log_path) {
    std::fprintf(stderr,
                 "usage: fake_winamp --plugin DLL|--old-relay --log FILE [--config FILE] [--quit-on-stdin-eof]\n");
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
  main_window = CreateWindowExA(0, "Winamp v1.x", "Winamp", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0, 275, 116, nullptr,
                                nullptr, window_class.hInstance, nullptr);
  if (!main_window) return 4;

  HMODULE plugin = nullptr;
  if (old_relay) {
    if (!open_old_relay(window_class)) return 4;
  } else {
    plugin = LoadLibraryA(plugin_path);
    if (!plugin) {
      std::fprintf(stderr, "fake_winamp: cannot load %s (error %lu)\n", plugin_path, GetLastError());
      return 5;
    }
    if (!start_plugin(plugin)) return 5;
  }
  std::printf("ready %lld\n", static_cast<long long>(reinterpret_cast<INT_PTR>(main_window)));
  std::fflush(stdout);

  if (quit_on_stdin_eof) {
    std::thread([] {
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
  if (plugin) FreeLibrary(plugin);
  std::fclose(log_file);
  return 0;
}
