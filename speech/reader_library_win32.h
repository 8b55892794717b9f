// Finds and loads a screen reader's client library.
#pragma once

#include <windows.h>

namespace orvalin {

// Loads the library from orvalin's own folder, then from the application's
// folder, then from the system folder. The current directory and the folders
// on PATH are never searched: a DLL of the same name planted there would run
// inside the game client. Null when none of the folders holds a loadable file,
// and on systems whose loader cannot keep the library's own imports out of
// those folders either: there the reader counts as absent.
HMODULE load_reader_library(const wchar_t* file_name) noexcept;

}  // namespace orvalin
