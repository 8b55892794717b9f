// A general-purpose plug-in's record as Winamp itself declares it: what
// winampGetGeneralPurposePlugin returns. The fake Winamp and the plug-in's
// tests read the DLL through this declaration of their own, not the
// plug-in's, so that a layout slip in the plug-in shows.
#pragma once

#include <windows.h>

struct plugin_record {
  int version;
  char* description;
  int (*init)();
  void (*config)();
  void (*quit)();
  HWND parent_window;
  HINSTANCE module_instance;
};
using record_getter = plugin_record* (*)();
