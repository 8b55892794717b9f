// One screen reader or speech service as the dispatch sees it: its name, how
// to tell whether it runs, how to make it speak and be silent, and what it
// can do besides. Each reader lives in a file of its own (reader_*.cpp) and
// the dispatch walks the ordered list in reader_list.cpp; a reader works only
// through the platform, so the same reader runs against a test's fake.
#pragma once

#include <cstddef>

#include "speech_platform.h"
#include "text_encoding.h"

namespace orvalin {

// What a script chose for the readers; kept by the module while it is loaded.
struct speech_options {
  // SAPI's default voice speaks when no reader runs.
  bool sapi_fallback = false;
  // How script text is read before any reader receives it.
  text_encoding encoding = text_encoding::automatic;
};

// The script's text as the reader receives it: UTF-16, zero-terminated after
// `length` units, and at most as many units as the script's text had bytes.
struct wide_text {
  const char16_t* units;
  size_t length;
  // How many bytes the script's text had.
  size_t byte_count;
};

struct reader {
  // The name nvda.reader() gives.
  const char* name;
  // Whether the reader runs now; asked afresh on every call.
  bool (*running)(speech_platform& platform, const speech_options& options);
  // `interrupt` is set when the text should replace what is spoken; the
  // dispatch has already silenced the reader unless it replaces_queued_speech.
  void (*speak)(speech_platform& platform, const wide_text& text, bool interrupt);
  void (*silence)(speech_platform& platform);
  // A reader whose speak with `interrupt` itself replaces what is queued is
  // not silenced first.
  bool replaces_queued_speech;
  // Optional (null when the reader has none): whether it can show braille
  // now (asked instead of `running`), and showing it.
  bool (*braille_running)(speech_platform& platform);
  void (*braille)(speech_platform& platform, const wide_text& text);
  // Optional: whether the reader is still speaking; null when it cannot tell.
  speaking_answer (*speaking)(speech_platform& platform);
};

// The readers in the order they are tried.
struct reader_list {
  const reader* const* readers;
  size_t count;
  const reader* const* begin() const { return readers; }
  const reader* const* end() const { return readers + count; }
};
reader_list all_readers();

}  // namespace orvalin
