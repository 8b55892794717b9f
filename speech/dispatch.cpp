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
// JAWS runs the script function named in the text; BrailleString shows its
// argument on the display.
constexpr char jaws_run_function_member[] = "RunFunction(%s)";
constexpr char16_t jaws_braille_call_start[] = u"BrailleString(\"";
constexpr char16_t jaws_braille_call_end[] = u"\")";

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

// The whole text as a new zero-terminated UTF-16 string, for the readers that
// take one; null when memory is lacking. An ANSI byte never yields more than
// one UTF-16 unit, so n units of text and the zero unit of the zero-filled
// buffer always suffice. Free with std::free.
char16_t* wide_copy(speech_platform& platform, const char* text, size_t length, size_t* units = nullptr) {
  auto* buffer = static_cast<char16_t*>(std::calloc(length + 1, sizeof(char16_t)));
  if (!buffer) return nullptr;
  size_t written = platform.ansi_to_utf16(text, length, buffer, length);
  if (units) *units = written;
  return buffer;
}

// Hands the text as a UTF-16 string to one of the platform's entries.
void hand_wide_text(speech_platform& platform, const char* text, size_t length,
                    void (speech_platform::*entry)(const char16_t*)) {
  if (char16_t* buffer = wide_copy(platform, text, length)) {
    (platform.*entry)(buffer);
    std::free(buffer);
  }
}

bool system_access_running(speech_platform& platform) {
  return platform.system_access_bound() && platform.system_access_running();
}

bool sapi_running(speech_platform& platform, const speech_options& options) {
  return options.sapi_fallback && platform.sapi_voice_ready();
}

void silence(speech_platform& platform, screen_reader reader) {
  switch (reader) {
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
    case screen_reader::system_access:
      platform.system_access_stop();
      break;
    case screen_reader::speech_dispatcher:
      platform.speech_dispatcher_cancel();
      break;
    case screen_reader::sapi:
      platform.sapi_purge();
      break;
    case screen_reader::none:
      break;
  }
}

// JAWS shows braille through a script call: RunFunction("BrailleString(\"...\")").
void jaws_braille(speech_platform& platform, const char* text, size_t length) {
  size_t units = 0;
  char16_t* wide = wide_copy(platform, text, length, &units);
  if (!wide) return;
  constexpr size_t start_units = sizeof jaws_braille_call_start / sizeof(char16_t) - 1;
  constexpr size_t end_units = sizeof jaws_braille_call_end / sizeof(char16_t) - 1;
  auto* call = static_cast<char16_t*>(std::calloc(start_units + units + end_units + 1, sizeof(char16_t)));
  if (call) {
    std::memcpy(call, jaws_braille_call_start, start_units * sizeof(char16_t));
    size_t cleaned = clean_jaws_braille_text(wide, units, call + start_units);
    std::memcpy(call + start_units + cleaned, jaws_braille_call_end, (end_units + 1) * sizeof(char16_t));
    platform.call_method(reader_object::jaws, jaws_run_function_member, {automation_arg::of_wide_text(call)});
    std::free(call);
  }
  std::free(wide);
}

}  // namespace

bool dolphin_running(speech_platform& platform) {
  return platform.dolphin_bound() && platform.dolphin_get_system() > 0;
}

bool window_eyes_window_exists(speech_platform& platform) {
  return platform.top_level_window_exists(window_eyes_window_class, window_eyes_window_title);
}

screen_reader first_running_reader(speech_platform& platform, const speech_options& options) {
  if (dolphin_running(platform)) return screen_reader::dolphin;
  if (nvda_running(platform)) return screen_reader::nvda;
  if (jaws_running(platform)) return screen_reader::jaws;
  if (window_eyes_running(platform)) return screen_reader::window_eyes;
  if (system_access_running(platform)) return screen_reader::system_access;
  if (platform.speech_dispatcher_ready()) return screen_reader::speech_dispatcher;
  if (sapi_running(platform, options)) return screen_reader::sapi;
  return screen_reader::none;
}

const char* reader_name(screen_reader reader) {
  switch (reader) {
    case screen_reader::dolphin:
      return "Dolphin";
    case screen_reader::nvda:
      return "NVDA";
    case screen_reader::jaws:
      return "JAWS";
    case screen_reader::window_eyes:
      return "Window-Eyes";
    case screen_reader::system_access:
      return "System Access";
    case screen_reader::speech_dispatcher:
      return "Speech Dispatcher";
    case screen_reader::sapi:
      return "SAPI";
    case screen_reader::none:
      break;
  }
  return nullptr;
}

void say_text(speech_platform& platform, const char* text, bool interrupt, const speech_options& options) {
  if (!text) text = "";
  size_t length = std::strlen(text);
  screen_reader reader = first_running_reader(platform, options);
  if (interrupt) silence(platform, reader);
  switch (reader) {
    case screen_reader::dolphin:
      dolphin_say(platform, text, length);
      break;
    case screen_reader::nvda:
      hand_wide_text(platform, text, length, &speech_platform::nvda_speak_text);
      break;
    case screen_reader::jaws:
      platform.call_method(reader_object::jaws, jaws_say_member,
                           {automation_arg::of_text(text), automation_arg::of_integer(0)});
      break;
    case screen_reader::window_eyes:
      platform.call_method(reader_object::window_eyes, window_eyes_speak_member,
                           {automation_arg::of_text(text)});
      break;
    case screen_reader::system_access:
      hand_wide_text(platform, text, length, &speech_platform::system_access_say);
      break;
    case screen_reader::speech_dispatcher:
      platform.speech_dispatcher_say(text);
      break;
    case screen_reader::sapi:
      hand_wide_text(platform, text, length, &speech_platform::sapi_speak);
      break;
    case screen_reader::none:
      break;
  }
}

void stop_speech(speech_platform& platform, const speech_options& options) {
  silence(platform, first_running_reader(platform, options));
}

// Only the readers that can show braille are tested, in the reader order.
bool show_braille(speech_platform& platform, const char* text) {
  if (!text) text = "";
  size_t length = std::strlen(text);
  if (platform.nvda_braille_bound() && nvda_running(platform)) {
    hand_wide_text(platform, text, length, &speech_platform::nvda_braille_message);
    return true;
  }
  if (jaws_running(platform)) {
    jaws_braille(platform, text, length);
    return true;
  }
  if (platform.system_access_braille_bound() && system_access_running(platform)) {
    hand_wide_text(platform, text, length, &speech_platform::system_access_braille);
    return true;
  }
  return false;
}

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

}  // namespace orvalin
