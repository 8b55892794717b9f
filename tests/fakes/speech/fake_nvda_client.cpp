// A fake of NVDA's controller client, built twice: as the older
// "nvdaControllerClient32.dll" without the braille and isSpeaking entries
// (logging as "nvda") and as the current "nvdaControllerClient.dll" with them
// (logging its attach and detach as "nvda-current"). Logs every call; NVDA
// counts as running while SPEECH_FAKE_NVDA_RUNNING is 1, and speaking while
// SPEECH_FAKE_NVDA_SPEAKING is 1 (with "error", isSpeaking fails).
#include <windows.h>

#include <cwchar>

#include "fake_log.h"

using speech_fakes::log_line;

extern "C" {

unsigned long __stdcall fake_nvda_test_if_running() {
  log_line("nvda testIfRunning");
  return speech_fakes::env_int("SPEECH_FAKE_NVDA_RUNNING", 0) == 1 ? 0 : RPC_S_SERVER_UNAVAILABLE;
}

unsigned long __stdcall fake_nvda_speak_text(const wchar_t* text) {
  log_line("nvda speakText " + speech_fakes::escape(text, std::wcslen(text)));
  return 0;
}

unsigned long __stdcall fake_nvda_cancel_speech() {
  log_line("nvda cancelSpeech");
  return 0;
}

unsigned long __stdcall fake_nvda_braille_message(const wchar_t* text) {
  log_line("nvda brailleMessage " + speech_fakes::escape(text, std::wcslen(text)));
  return 0;
}

unsigned long __stdcall fake_nvda_is_speaking(unsigned char* speaking) {
  log_line("nvda isSpeaking");
  if (speech_fakes::env("SPEECH_FAKE_NVDA_SPEAKING") == "error") return RPC_S_SERVER_UNAVAILABLE;
  *speaking = speech_fakes::env_int("SPEECH_FAKE_NVDA_SPEAKING", 0) == 1 ? 1 : 0;
  return 0;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  speech_fakes::log_dll_event(FAKE_NVDA_TAG, instance, reason, reserved);
  return TRUE;
}

}  // extern "C"
