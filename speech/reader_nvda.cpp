// NVDA, through the controller client library the game ships.
#include "reader.h"

namespace orvalin {
namespace {

bool nvda_running(speech_platform& platform) {
  return platform.nvda_bound() && platform.nvda_test_if_running() == 0;
}

bool running(speech_platform& platform, const speech_options&) { return nvda_running(platform); }

void speak(speech_platform& platform, const wide_text& text, bool) { platform.nvda_speak_text(text.units); }

void silence(speech_platform& platform) { platform.nvda_cancel_speech(); }

// A client without the braille entry is not asked whether NVDA runs.
bool braille_running(speech_platform& platform) { return platform.nvda_braille_bound() && nvda_running(platform); }

void braille(speech_platform& platform, const wide_text& text) { platform.nvda_braille_message(text.units); }

speaking_answer speaking(speech_platform& platform) { return platform.nvda_speaking(); }

}  // namespace

extern const reader nvda_reader = {"NVDA", running, speak, silence, false, braille_running, braille, speaking};

}  // namespace orvalin
