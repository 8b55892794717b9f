// Narrator, and any reader that speaks UI Automation notifications: used when
// the system reports a screen reader that none of the readers before this one
// is, and UI Automation clients listen.
#include "reader.h"

namespace orvalin {
namespace {

bool running(speech_platform& platform, const speech_options&) { return platform.ui_automation_present(); }

// An interrupting say replaces what is queued by itself.
void speak(speech_platform& platform, const wide_text& text, bool interrupt) {
  platform.ui_automation_notify(text.units, interrupt);
}

// Notifications cannot be taken back: an empty one that replaces what is
// queued is the nearest there is to silence.
void silence(speech_platform& platform) { platform.ui_automation_notify(u"", true); }

}  // namespace

extern const reader ui_automation_reader = {"UI Automation", running, speak, silence, true, nullptr, nullptr, nullptr};

}  // namespace orvalin
