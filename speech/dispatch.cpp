/*
 * Routes speech, stop, braille and speaking requests to readers found afresh on each call.
 * first_running_reader walks all_readers in order and stops at the first whose running test
 * passes. with_wide_text converts the script's text to UTF-16 once per request, hands it to the
 * chosen reader and frees it afterwards.
 */
#include "dispatch.h"

#include <cstdlib>
#include <cstring>

#include "text_encoding.h"

namespace orvalin {
namespace {

// Hands the script's text, read with the script's encoding, to one reader
// entry; nothing happens when memory is lacking.
template <typename Entry>
void with_wide_text(speech_platform& platform, const char* text, const speech_options& options, Entry entry) {
  if (!text) text = "";
  const size_t length = std::strlen(text);
  wide_text wide = {nullptr, 0, length};
  // The units are freed as soon as entry returns, so a reader must not keep the pointer; a failed
  // conversion skips the reader without a word.
  char16_t* units = script_text_to_utf16(platform, options.encoding, text, length, &wide.length);
  if (!units) return;
  wide.units = units;
  entry(wide);
  std::free(units);
}

}  // namespace

const reader* first_running_reader(speech_platform& platform, const speech_options& options) {
  for (const reader* candidate : all_readers()) {
    if (candidate->running(platform, options)) return candidate;
  }
  return nullptr;
}

const char* reader_name(const reader* reader) { return reader ? reader->name : nullptr; }

void say_text(speech_platform& platform, const char* text, bool interrupt, const speech_options& options) {
  const reader* speaker = first_running_reader(platform, options);
  if (!speaker) return;
  // A reader whose speaking replaces its own queue only gets the interrupt flag; any other is
  // silenced first and still receives it.
  if (interrupt && !speaker->replaces_queued_speech) speaker->silence(platform);
  with_wide_text(platform, text, options,
                 [&](const wide_text& wide) { speaker->speak(platform, wide, interrupt); });
}

void stop_speech(speech_platform& platform, const speech_options& options) {
  if (const reader* speaker = first_running_reader(platform, options)) speaker->silence(platform);
}

// Only the readers that can show braille are tested, in the reader order.
bool show_braille(speech_platform& platform, const char* text, const speech_options& options) {
  for (const reader* candidate : all_readers()) {
    // braille_running may be null for readers without braille; those readers are skipped rather
    // than called.
    if (!candidate->braille_running || !candidate->braille_running(platform)) continue;
    with_wide_text(platform, text, options, [&](const wide_text& wide) { candidate->braille(platform, wide); });
    return true;
  }
  return false;
}

speaking_answer reader_speaking(speech_platform& platform, const speech_options& options) {
  const reader* speaker = first_running_reader(platform, options);
  // A reader without a speaking test yields unknown, as does no running reader.
  if (!speaker || !speaker->speaking) return speaking_answer::unknown;
  return speaker->speaking(platform);
}

}  // namespace orvalin
