// Winamp's general-purpose plug-in record, as Winamp lays it out: Winamp
// fills in the last two fields before it calls init.
#pragma once

#include <windows.h>

namespace gen_quorbel {

struct winamp_general_purpose_plugin {
  int version;                // winamp_plugin_record_version
  char* description;          // shown in Winamp's plug-in list
  int (*init)();
  void (*config)();
  void (*quit)();
  HWND parent_window;         // Winamp's main window
  HINSTANCE module_instance;  // this DLL
};

inline constexpr int winamp_plugin_record_version = 0x10;

// The one record of this DLL; the relay window forwards to its parent window.
winamp_general_purpose_plugin& plugin_record();

}  // namespace gen_quorbel
