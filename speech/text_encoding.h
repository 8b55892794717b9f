// How script text becomes the UTF-16 that the readers take. Game servers send
// either the ANSI code page of the player's system or UTF-8; one function
// reads every text a script hands to the module, for every reader.
#pragma once

#include <cstddef>

#include "speech_platform.h"

namespace orvalin {

enum class text_encoding {
  utf8,
  ansi,
  // UTF-8 when the text is valid UTF-8 with at least one multi-byte sequence
  // and the ANSI code page is single-byte; the ANSI code page otherwise.
  automatic,
};

// The names scripts use: "utf-8", "ansi", "auto".
const char* encoding_name(text_encoding encoding);
// False when the name is none of them.
bool encoding_from_name(const char* name, text_encoding* encoding);

// Decodes UTF-8 into `out`, which holds at least `length` units: never more
// units than bytes. Each maximal subpart of an ill-formed sequence becomes one
// U+FFFD, as the Unicode standard recommends; a lone surrogate never results.
// Returns the number of units written.
size_t decode_utf8(const char* text, size_t length, char16_t* out);

// Whether the text is well-formed UTF-8 holding at least one multi-byte sequence.
bool is_multibyte_utf8(const char* text, size_t length);

// Encodes UTF-16 into UTF-8 at `out`, which holds at least 3 * length + 1
// bytes, and terminates it; a unit of an unpaired surrogate becomes U+FFFD.
// Returns the number of bytes before the terminator.
size_t encode_utf8(const char16_t* text, size_t length, char* out);

// The whole text as a new zero-filled UTF-16 buffer of `length` + 1 units
// (never more units than bytes), its units counted in *units; null when
// memory is lacking. Free with std::free.
char16_t* script_text_to_utf16(speech_platform& platform, text_encoding encoding, const char* text, size_t length,
                               size_t* units);

}  // namespace orvalin
