// A fake of System Access's API library "SAAPI32.dll": exports the four
// entries the speech module binds under their plain names and logs every
// call. System Access counts as running while SPEECH_FAKE_SA_RUNNING is 1.
#include <windows.h>

#include <cwchar>

#include "fake_log.h"

using speech_fakes::log_line;

extern "C" {

BOOL __stdcall fake_sa_is_running() {
  log_line("sa IsRunning");
  return speech_fakes::env_int("SPEECH_FAKE_SA_RUNNING", 0) == 1;
}

BOOL __stdcall fake_sa_say(const wchar_t* text) {
  log_line("sa SayW " + speech_fakes::escape(text, std::wcslen(text)));
  return TRUE;
}

BOOL __stdcall fake_sa_braille(const wchar_t* text) {
  log_line("sa BrlShowTextW " + speech_fakes::escape(text, std::wcslen(text)));
  return TRUE;
}

BOOL __stdcall fake_sa_stop_audio() {
  log_line("sa StopAudio");
  return TRUE;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  speech_fakes::log_dll_event("sa", instance, reason, reserved);
  return TRUE;
}

}  // extern "C"
