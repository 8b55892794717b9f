// Window-Eyes, through its automation object.
#include "dispatch.h"
#include "reader.h"

namespace orvalin {
namespace {

// The reader counts as running only while a top-level window with this class and title exists,
// besides its automation object.
constexpr char window_class[] = "GWMExternalControl";
constexpr char window_title[] = "External Control";
// The %s marker takes the text as a zero-terminated UTF-16 argument, passed unchanged.
constexpr char speak_member[] = "SpeakString(%s)";
constexpr char silence_member[] = "silence";

bool running(speech_platform& platform, const speech_options&) {
  return platform.has_object(reader_object::window_eyes) && window_eyes_window_exists(platform);
}

void speak(speech_platform& platform, const wide_text& text, bool) {
  platform.call_method(reader_object::window_eyes, speak_member, {automation_arg::of_wide_text(text.units)});
}

void silence(speech_platform& platform) { platform.call_method(reader_object::window_eyes, silence_member, {}); }

}  // namespace

// This is outside the anonymous namespace, so it has external linkage and other files can call it.
bool window_eyes_window_exists(speech_platform& platform) {
  return platform.top_level_window_exists(window_class, window_title);
}

extern const reader window_eyes_reader = {"Window-Eyes", running, speak, silence, false, nullptr, nullptr, nullptr};

}  // namespace orvalin
