// System Access, through its API library.
#include "reader.h"

namespace orvalin {
namespace {

bool system_access_running(speech_platform& platform) {
  return platform.system_access_bound() && platform.system_access_running();
}

bool running(speech_platform& platform, const speech_options&) { return system_access_running(platform); }

void speak(speech_platform& platform, const wide_text& text, bool) { platform.system_access_say(text.units); }

void silence(speech_platform& platform) { platform.system_access_stop(); }

// A library without the braille entry is not asked whether System Access runs.
bool braille_running(speech_platform& platform) {
  return platform.system_access_braille_bound() && system_access_running(platform);
}

void braille(speech_platform& platform, const wide_text& text) { platform.system_access_braille(text.units); }

}  // namespace

extern const reader system_access_reader = {"System Access", running, speak, silence, false,
                                            braille_running, braille, nullptr};

}  // namespace orvalin
