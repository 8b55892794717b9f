// SAPI's default voice: speaks only when the script asked for it and no
// reader runs.
#include "reader.h"

namespace orvalin {
namespace {

bool running(speech_platform& platform, const speech_options& options) {
  return options.sapi_fallback && platform.sapi_voice_ready();
}

void speak(speech_platform& platform, const wide_text& text, bool) { platform.sapi_speak(text.units); }

void silence(speech_platform& platform) { platform.sapi_purge(); }

speaking_answer speaking(speech_platform& platform) { return platform.sapi_speaking(); }

}  // namespace

extern const reader sapi_reader = {"SAPI", running, speak, silence, false, nullptr, nullptr, speaking};

}  // namespace orvalin
