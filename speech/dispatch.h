// Reader detection and speech dispatch: every call tests the readers afresh in
// the fixed order Dolphin, NVDA, JAWS, Window-Eyes, System Access, then the
// system's speech services (Speech Dispatcher; SAPI's voice when the script
// asked for it), and hands the request to the first one that runs. Nothing is
// cached between calls, so a reader started or stopped in between is noticed.
#pragma once

#include <cstddef>

#include "speech_platform.h"

namespace orvalin {

enum class screen_reader { none, dolphin, nvda, jaws, window_eyes, system_access, speech_dispatcher, sapi };

// What a script chose for the readers; kept by the module while it is loaded.
struct speech_options {
  // SAPI's default voice speaks when no reader runs.
  bool sapi_fallback = false;
};

screen_reader first_running_reader(speech_platform& platform, const speech_options& options = {});

// The reader's name as scripts see it; null for none.
const char* reader_name(screen_reader reader);

// Speaks a narrow text in the ANSI code page; null counts as empty. With
// `interrupt`, the reader is first silenced exactly as stop_speech does.
void say_text(speech_platform& platform, const char* text, bool interrupt = false,
              const speech_options& options = {});

// Silences the first running reader.
void stop_speech(speech_platform& platform, const speech_options& options = {});

// Shows the text on the braille display of the first running reader that
// can show braille (NVDA, JAWS, System Access); true when one took it.
bool show_braille(speech_platform& platform, const char* text);

// JAWS receives braille as the text of a script call, BrailleString("<text>"),
// that JAWS compiles and runs. The text is made inert without relying on any
// escape: '"' becomes '\'', characters below U+0020 are dropped, and it is cut
// at jaws_braille_limit UTF-16 units, never inside a surrogate pair. Writes the cleaned text and its
// terminator to `out`, which holds at least `length` + 1 units, and returns
// the number of units of text.
constexpr size_t jaws_braille_limit = 1000;
size_t clean_jaws_braille_text(const char16_t* text, size_t length, char16_t* out);

// The window that a running Window-Eyes keeps; its presence alone is tested,
// whether or not the Window-Eyes object could be created.
bool window_eyes_window_exists(speech_platform& platform);

bool dolphin_running(speech_platform& platform);

}  // namespace orvalin
