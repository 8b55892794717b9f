// A fake of Dolphin's access API library "dolapi.dll": exports the three
// entries the speech module binds under their decorated stdcall names and
// logs every call. SPEECH_FAKE_DOLPHIN_SYSTEM is what the system entry returns.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "fake_log.h"

using speech_fakes::log_line;

extern "C" {

int32_t __stdcall fake_dolphin_get_system() {
  log_line("dolapi GetSystem");
  return speech_fakes::env_int("SPEECH_FAKE_DOLPHIN_SYSTEM", 0);
}

// Logs every byte of the buffer as the module sized it.
int32_t __stdcall fake_dolphin_command(const void* buffer, int32_t buffer_bytes, int32_t command) {
  std::string bytes;
  const auto* data = static_cast<const unsigned char*>(buffer);
  for (int32_t i = 0; i < buffer_bytes; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x", data[i]);
    bytes += hex;
  }
  log_line("dolapi Command size=" + std::to_string(buffer_bytes) + " code=" + std::to_string(command) +
           " bytes=" + bytes);
  return 0;
}

int32_t __stdcall fake_dolphin_action(int32_t action) {
  log_line("dolapi Action " + std::to_string(action));
  return 0;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  speech_fakes::log_dll_event("dolapi", instance, reason, reserved);
  return TRUE;
}

}  // extern "C"
