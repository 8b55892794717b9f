// The Winamp side of the DLL: the general-purpose plug-in record and its
// init, config and quit callbacks. All of it runs on Winamp's main thread.
#include <string>
#include <vector>

#include "boundary.h"
#include "event_relay.h"
#include "module_version.h"
#include "plugin_record.h"
#include "relay_protocol.h"
#include "relay_window.h"

namespace gen_quorbel {
namespace {

int PluginInit() noexcept;
void PluginConfig() noexcept;
void PluginQuit() noexcept;

char empty_description[] = "";

winamp_general_purpose_plugin record = {
    winamp_plugin_record_version, empty_description, PluginInit, PluginConfig, PluginQuit, nullptr, nullptr,
};

std::string version_text = unknown_text;
std::string file_name_text = unknown_text;
std::string description_text;  // what record.description points at after init
HWND relay_window = nullptr;
bool relay_class_registered = false;

constexpr char about_text[] =
    "Active Scripting Support Plug-in for Winamp\n"
    "\n"
    "Allows you to query and control Winamp from Active Scripting languages such as VBScript, JScript and Perl.\n";

void ReadModuleVersion() {
  version_text = unknown_text;
  file_name_text = unknown_text;

  char path[MAX_PATH];
  const DWORD path_length = GetModuleFileNameA(record.module_instance, path, MAX_PATH);
  if (path_length == 0 || path_length >= MAX_PATH) return;
  file_name_text = file_name_of_path(std::string(path, path_length));

  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
  if (size == 0) return;
  std::vector<char> info(size);
  if (!GetFileVersionInfoA(path, 0, size, info.data())) return;

  struct translation {
    WORD language;
    WORD code_page;
  };
  translation* translations = nullptr;
  UINT translations_size = 0;
  if (!VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations),
                      &translations_size) ||
      translations_size < sizeof(translation))
    return;

  const std::string query = file_version_query(translations[0].language, translations[0].code_page);
  char* file_version = nullptr;
  UINT file_version_size = 0;
  if (!VerQueryValueA(info.data(), query.c_str(), reinterpret_cast<void**>(&file_version), &file_version_size) ||
      !file_version || file_version_size == 0)
    return;
  // The value is NUL-terminated within the block; make sure before scanning it.
  const std::string file_version_text(file_version, strnlen(file_version, file_version_size));
  if (auto version = version_text_of_file_version(file_version_text.c_str())) version_text = *version;
}

// Winamp ignores init's result and has no way to hear of a failure: an init
// that runs out of memory leaves no relay window (scripts then get E_FAIL) and
// the description as it was, and a later init tries again.
int PluginInit() noexcept {
  if (relay_window) return 0;
  const bool described = quiet_boundary(false, [] {
    ReadModuleVersion();
    description_text = plugin_description(version_text, file_name_text);
    return true;
  });
  if (!described) return 0;
  record.description = description_text.data();

  if (!relay_class_registered) {
    WNDCLASSEXA window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = RelayWindowProc;
    window_class.hInstance = record.module_instance;
    window_class.lpszClassName = relay_window_class;
    if (!RegisterClassExA(&window_class)) return 0;
    relay_class_registered = true;
  }
  // Never shown: it exists only to be found and sent messages.
  relay_window = CreateWindowExA(0, relay_window_class, description_text.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                 0, 100, 100, nullptr, nullptr, record.module_instance, nullptr);
  if (relay_window) WatchWinampWindow(record.parent_window);
  return 0;
}

void PluginConfig() noexcept {
  MessageBoxA(record.parent_window, about_text, record.description, MB_OK | MB_TOPMOST);
}

void PluginQuit() noexcept {
  StopWatchingWinampWindow();
  if (relay_window) {
    DestroyWindow(relay_window);
    relay_window = nullptr;
  }
  // Winamp may unload the DLL next; a class left behind would point into it.
  if (relay_class_registered) {
    UnregisterClassA(relay_window_class, record.module_instance);
    relay_class_registered = false;
  }
}

}  // namespace

winamp_general_purpose_plugin& plugin_record() { return record; }

}  // namespace gen_quorbel

extern "C" gen_quorbel::winamp_general_purpose_plugin* winampGetGeneralPurposePlugin() noexcept {
  return &gen_quorbel::plugin_record();
}
