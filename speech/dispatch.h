// Reader detection and speech dispatch: every call tests the readers afresh in
// the fixed order Dolphin, NVDA, JAWS, Window-Eyes and hands the request to the
// first one that runs. Nothing is cached between calls, so a reader started or
// stopped in between is noticed.
#pragma once

#include "speech_platform.h"

namespace orvalin {

enum class screen_reader { none, dolphin, nvda, jaws, window_eyes };

screen_reader first_running_reader(speech_platform& platform);

// Speaks a narrow text in the ANSI code page; null counts as empty.
void say_text(speech_platform& platform, const char* text);

// Silences the first running reader.
void stop_speech(speech_platform& platform);

// The window that a running Window-Eyes keeps; its presence alone is tested,
// whether or not the Window-Eyes object could be created.
bool window_eyes_window_exists(speech_platform& platform);

bool dolphin_running(speech_platform& platform);

}  // namespace orvalin
