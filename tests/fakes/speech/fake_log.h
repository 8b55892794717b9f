// What the speech fakes share: a call log in the file named by the
// environment variable SPEECH_FAKE_LOG, and behaviour chosen by environment
// variables that are read afresh on every call, so that a test running in the
// same process can change them between calls.
#pragma once

#include <windows.h>

#include <string>

namespace speech_fakes {

// Appends one line to the log; does nothing when SPEECH_FAKE_LOG is unset.
void log_line(const std::string& line);

// The value of an environment variable, "" when unset.
std::string env(const char* name);
int env_int(const char* name, int fallback);
// True when the comma-separated list in the variable holds the item.
bool env_list_contains(const char* name, const char* item);

// UTF-16 text for the log: printable ASCII as it is, everything else
// (and '"', '\\') as \uXXXX.
std::string escape(const wchar_t* text, size_t length);

// The name of the folder that holds the module: tells which copy of a fake
// was loaded.
std::string folder_tag(HMODULE module);

// The DllMain reasons that the fakes log: "attach", "detach free" (by
// FreeLibrary) and "detach exit" (at process end).
void log_dll_event(const char* fake, HMODULE module, DWORD reason, LPVOID reserved);

}  // namespace speech_fakes
