// Reader detection and speech dispatch: every call tests the readers afresh in
// the order of the reader list (Dolphin, NVDA, JAWS, Window-Eyes, System
// Access, UI Automation, then the system's speech services: Speech
// Dispatcher; SAPI's voice when the script asked for it), and hands the
// request to the first one that runs. Nothing is cached between calls, so a
// reader started or stopped in between is noticed. Every text goes through
// script_text_to_utf16 with the script's encoding before a reader sees it.
#pragma once

#include <cstddef>

#include "reader.h"
#include "speech_platform.h"

namespace orvalin {

// The first running reader; null when none runs.
const reader* first_running_reader(speech_platform& platform, const speech_options& options = {});

// The reader's name as scripts see it; null for none.
const char* reader_name(const reader* reader);

// Speaks a script's text; null counts as empty. With `interrupt`, the
// reader is first silenced exactly as stop_speech does, unless its speaking
// replaces what is queued by itself.
void say_text(speech_platform& platform, const char* text, bool interrupt = false,
              const speech_options& options = {});

// Silences the first running reader.
void stop_speech(speech_platform& platform, const speech_options& options = {});

// Shows the text on the braille display of the first reader that can show
// braille now (NVDA, JAWS, System Access); true when one took it.
bool show_braille(speech_platform& platform, const char* text, const speech_options& options = {});

// Whether the first running reader is speaking: unknown when none runs or it
// cannot tell.
speaking_answer reader_speaking(speech_platform& platform, const speech_options& options = {});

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
