// Speech Dispatcher, the speech service of Linux desktops. It takes UTF-8.
#include <cstdlib>

#include "reader.h"
#include "text_encoding.h"

namespace orvalin {
namespace {

bool running(speech_platform& platform, const speech_options&) { return platform.speech_dispatcher_ready(); }

void speak(speech_platform& platform, const wide_text& text, bool) {
  // A UTF-16 unit needs at most three UTF-8 bytes, so 3 * length + 1 bytes hold any text and its
  // terminator (10 units take 31 bytes); a length whose product would overflow size_t is dropped
  // unspoken.
  if (text.length > (SIZE_MAX - 1) / 3) return;
  auto* utf8 = static_cast<char*>(std::malloc(3 * text.length + 1));
  // Without memory for the copy, the text is not spoken and nothing is reported.
  if (!utf8) return;
  encode_utf8(text.units, text.length, utf8);
  platform.speech_dispatcher_say(utf8);
  std::free(utf8);
}

void silence(speech_platform& platform) { platform.speech_dispatcher_cancel(); }

speaking_answer speaking(speech_platform& platform) { return platform.speech_dispatcher_speaking(); }

}  // namespace

extern const reader speech_dispatcher_reader = {"Speech Dispatcher", running, speak, silence, false,
                                                nullptr, nullptr, speaking};

}  // namespace orvalin
