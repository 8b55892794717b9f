#include "dispatch.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace orvalin {
namespace {

constexpr int32_t dolphin_speak_command = 1;
constexpr int32_t dolphin_silence_action = 141;

constexpr char jaws_window_class[] = "JFWUI2";
constexpr char jaws_window_title[] = "JAWS";
constexpr char window_eyes_window_class[] = "GWMExternalControl";
constexpr char window_eyes_window_title[] = "External Control";

// JAWS takes the text and a flag: 0 queues the text, 1 first silences speech.
// The speaking call is written with a blank after the comma, the presence test
// and the silencing call without; the readers see the same member either way.
constexpr char jaws_say_member[] = "SayString(%s, %i)";
constexpr char jaws_probe_member[] = "SayString(%s,%i)";
constexpr char window_eyes_speak_member[] = "SpeakString(%s)";
constexpr char window_eyes_silence_member[] = "silence";

bool nvda_running(speech_platform& platform) {
  return platform.nvda_bound() && platform.nvda_test_if_running() == 0;
}

// A JAWS that shows its window runs; without the window, JAWS is asked through
// its object, and only a non-zero answer counts.
bool jaws_running(speech_platform& platform) {
  if (!platform.has_object(reader_object::jaws)) return false;
  if (platform.top_level_window_exists(jaws_window_class, jaws_window_title)) return true;
  int32_t answer = 0;
  platform.get_value(reader_object::jaws, jaws_probe_member,
                     {automation_arg::of_text(""), automation_arg::of_integer(0)}, &answer);
  return answer != 0;
}

bool window_eyes_running(speech_platform& platform) {
  return platform.has_object(reader_object::window_eyes) && window_eyes_window_exists(platform);
}

// Dolphin takes the UTF-16 text in a zero-filled buffer of 2n+2 bytes for a
// text of n bytes: at most n units of text, then at least one zero unit.
void dolphin_say(speech_platform& platform, const char* text, size_t length) {
  if (length > (INT32_MAX - 2) / 2) return;  // the size would not fit the entry's argument
  auto* buffer = static_cast<char16_t*>(std::calloc(length + 1, sizeof(char16_t)));
  if (!buffer) return;
  platform.ansi_to_utf16(text, length, buffer, length);
  platform.dolphin_command(buffer, static_cast<int32_t>(2 * length + 2), dolphin_speak_command);
  std::free(buffer);
}

// NVDA takes the whole text as a zero-terminated UTF-16 string. An ANSI byte
// never yields more than one UTF-16 unit, so n units of text and the zero unit
// of the zero-filled buffer always suffice.
void nvda_say(speech_platform& platform, const char* text, size_t length) {
  auto* buffer = static_cast<char16_t*>(std::calloc(length + 1, sizeof(char16_t)));
  if (!buffer) return;
  platform.ansi_to_utf16(text, length, buffer, length);
  platform.nvda_speak_text(buffer);
  std::free(buffer);
}

}  // namespace

bool dolphin_running(speech_platform& platform) {
  return platform.dolphin_bound() && platform.dolphin_get_system() > 0;
}

bool window_eyes_window_exists(speech_platform& platform) {
  return platform.top_level_window_exists(window_eyes_window_class, window_eyes_window_title);
}

screen_reader first_running_reader(speech_platform& platform) {
  if (dolphin_running(platform)) return screen_reader::dolphin;
  if (nvda_running(platform)) return screen_reader::nvda;
  if (jaws_running(platform)) return screen_reader::jaws;
  if (window_eyes_running(platform)) return screen_reader::window_eyes;
  return screen_reader::none;
}

void say_text(speech_platform& platform, const char* text) {
  if (!text) text = "";
  size_t length = std::strlen(text);
  switch (first_running_reader(platform)) {
    case screen_reader::dolphin:
      dolphin_say(platform, text, length);
      break;
    case screen_reader::nvda:
      nvda_say(platform, text, length);
      break;
    case screen_reader::jaws:
      platform.call_method(reader_object::jaws, jaws_say_member,
                           {automation_arg::of_text(text), automation_arg::of_integer(0)});
      break;
    case screen_reader::window_eyes:
      platform.call_method(reader_object::window_eyes, window_eyes_speak_member,
                           {automation_arg::of_text(text)});
      break;
    case screen_reader::none:
      break;
  }
}

void stop_speech(speech_platform& platform) {
  switch (first_running_reader(platform)) {
    case screen_reader::dolphin:
      platform.dolphin_action(dolphin_silence_action);
      break;
    case screen_reader::nvda:
      platform.nvda_cancel_speech();
      break;
    case screen_reader::jaws:
      platform.call_method(reader_object::jaws, jaws_probe_member,
                           {automation_arg::of_text(""), automation_arg::of_integer(1)});
      break;
    case screen_reader::window_eyes:
      platform.call_method(reader_object::window_eyes, window_eyes_silence_member, {});
      break;
    case screen_reader::none:
      break;
  }
}

}  // namespace orvalin
