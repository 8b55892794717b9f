// Dolphin's readers, through their access API library.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dispatch.h"
#include "reader.h"

namespace orvalin {
namespace {

constexpr int32_t speak_command = 1;
constexpr int32_t silence_action = 141;

bool running(speech_platform& platform, const speech_options&) { return dolphin_running(platform); }

// Dolphin takes the UTF-16 text in a zero-filled buffer of 2n+2 bytes for a
// text of n bytes: at most n units of text, then at least one zero unit.
void speak(speech_platform& platform, const wide_text& text, bool) {
  const size_t length = text.byte_count;
  if (length > (INT32_MAX - 2) / 2) return;  // the size would not fit the entry's argument
  auto* buffer = static_cast<char16_t*>(std::calloc(length + 1, sizeof(char16_t)));
  if (!buffer) return;
  std::memcpy(buffer, text.units, text.length * sizeof(char16_t));
  platform.dolphin_command(buffer, static_cast<int32_t>(2 * length + 2), speak_command);
  std::free(buffer);
}

void silence(speech_platform& platform) { platform.dolphin_action(silence_action); }

}  // namespace

bool dolphin_running(speech_platform& platform) {
  return platform.dolphin_bound() && platform.dolphin_get_system() > 0;
}

extern const reader dolphin_reader = {"Dolphin", running, speak, silence, false, nullptr, nullptr, nullptr};

}  // namespace orvalin
