// JAWS, through its automation object.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dispatch.h"
#include "reader.h"

namespace orvalin {
namespace {

constexpr char window_class[] = "JFWUI2";
constexpr char window_title[] = "JAWS";

// JAWS takes the text and a flag: 0 queues the text, 1 first silences speech.
// The speaking call is written with a blank after the comma, the presence test
// and the silencing call without; the readers see the same member either way.
constexpr char say_member[] = "SayString(%s, %i)";
constexpr char probe_member[] = "SayString(%s,%i)";
// JAWS runs the script function named in the text; BrailleString shows its
// argument on the display.
constexpr char run_function_member[] = "RunFunction(%s)";
constexpr char16_t braille_call_start[] = u"BrailleString(\"";
constexpr char16_t braille_call_end[] = u"\")";

// A JAWS that shows its window runs; without the window, JAWS is asked through
// its object, and only a non-zero answer counts.
bool jaws_running(speech_platform& platform) {
  if (!platform.has_object(reader_object::jaws)) return false;
  if (platform.top_level_window_exists(window_class, window_title)) return true;
  int32_t answer = 0;
  platform.get_value(reader_object::jaws, probe_member, {automation_arg::of_text(""), automation_arg::of_integer(0)},
                     &answer);
  return answer != 0;
}

bool running(speech_platform& platform, const speech_options&) { return jaws_running(platform); }

void speak(speech_platform& platform, const wide_text& text, bool) {
  platform.call_method(reader_object::jaws, say_member,
                       {automation_arg::of_wide_text(text.units), automation_arg::of_integer(0)});
}

void silence(speech_platform& platform) {
  platform.call_method(reader_object::jaws, probe_member, {automation_arg::of_text(""), automation_arg::of_integer(1)});
}

// JAWS shows braille through a script call: RunFunction("BrailleString(\"...\")").
void braille(speech_platform& platform, const wide_text& text) {
  constexpr size_t start_units = sizeof braille_call_start / sizeof(char16_t) - 1;
  constexpr size_t end_units = sizeof braille_call_end / sizeof(char16_t) - 1;
  auto* call = static_cast<char16_t*>(std::calloc(start_units + text.length + end_units + 1, sizeof(char16_t)));
  if (!call) return;
  std::memcpy(call, braille_call_start, start_units * sizeof(char16_t));
  size_t cleaned = clean_jaws_braille_text(text.units, text.length, call + start_units);
  std::memcpy(call + start_units + cleaned, braille_call_end, (end_units + 1) * sizeof(char16_t));
  platform.call_method(reader_object::jaws, run_function_member, {automation_arg::of_wide_text(call)});
  std::free(call);
}

}  // namespace

size_t clean_jaws_braille_text(const char16_t* text, size_t length, char16_t* out) {
  size_t written = 0;
  for (size_t i = 0; i < length && written < jaws_braille_limit; ++i) {
    char16_t unit = text[i];
    if (unit < 0x20) continue;
    // A character outside the basic plane is one character in two units.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      if (written + 2 > jaws_braille_limit) break;
      out[written++] = unit;
      out[written++] = text[++i];
      continue;
    }
    out[written++] = unit == u'"' ? u'\'' : unit;
  }
  out[written] = 0;
  return written;
}

extern const reader jaws_reader = {"JAWS", running, speak, silence, false, jaws_running, braille, nullptr};

}  // namespace orvalin
