#include "text_encoding.h"

#include <cstdlib>
#include <cstring>

namespace orvalin {
namespace {

constexpr char16_t replacement = 0xFFFD;

// A sequence's length and the range its second byte must fall in, by its
// first byte (the well-formed sequences of the Unicode standard, Table 3-7).
// A length of 0 marks a byte that cannot begin a sequence.
struct lead_byte {
  int length;
  unsigned char second_low;
  unsigned char second_high;
};

lead_byte classify(unsigned char byte) {
  if (byte < 0x80) return {1, 0, 0};
  if (byte < 0xC2) return {0, 0, 0};
  if (byte < 0xE0) return {2, 0x80, 0xBF};
  if (byte == 0xE0) return {3, 0xA0, 0xBF};  // no overlong forms
  if (byte == 0xED) return {3, 0x80, 0x9F};  // no surrogates
  if (byte < 0xF0) return {3, 0x80, 0xBF};
  if (byte == 0xF0) return {4, 0x90, 0xBF};  // no overlong forms
  if (byte < 0xF4) return {4, 0x80, 0xBF};
  if (byte == 0xF4) return {4, 0x80, 0x8F};  // nothing above U+10FFFF
  return {0, 0, 0};
}

// Reads one sequence at text[0]: its code point in *code_point (U+FFFD for an
// ill-formed one) and how many bytes it took, the whole maximal subpart of an
// ill-formed sequence, at least one byte.
size_t next_code_point(const unsigned char* text, size_t length, char32_t* code_point) {
  const lead_byte lead = classify(text[0]);
  *code_point = replacement;
  if (lead.length == 0) return 1;
  if (lead.length == 1) {
    *code_point = text[0];
    return 1;
  }
  if (length < 2 || text[1] < lead.second_low || text[1] > lead.second_high) return 1;
  char32_t value = text[0] & (0xFF >> (lead.length + 1));
  size_t taken = 1;
  for (; taken < static_cast<size_t>(lead.length); ++taken) {
    if (taken >= length || (taken > 1 && (text[taken] < 0x80 || text[taken] > 0xBF))) return taken;
    value = (value << 6) | (text[taken] & 0x3F);
  }
  *code_point = value;
  return taken;
}

// Writes the code point as one or two units; returns how many.
size_t put_utf16(char32_t code_point, char16_t* out) {
  if (code_point < 0x10000) {
    out[0] = static_cast<char16_t>(code_point);
    return 1;
  }
  code_point -= 0x10000;
  out[0] = static_cast<char16_t>(0xD800 + (code_point >> 10));
  out[1] = static_cast<char16_t>(0xDC00 + (code_point & 0x3FF));
  return 2;
}

}  // namespace

const char* encoding_name(text_encoding encoding) {
  switch (encoding) {
    case text_encoding::utf8:
      return "utf-8";
    case text_encoding::ansi:
      return "ansi";
    case text_encoding::automatic:
      break;
  }
  return "auto";
}

bool encoding_from_name(const char* name, text_encoding* encoding) {
  for (text_encoding candidate : {text_encoding::utf8, text_encoding::ansi, text_encoding::automatic}) {
    if (std::strcmp(name, encoding_name(candidate)) == 0) {
      *encoding = candidate;
      return true;
    }
  }
  return false;
}

// Every sequence of n bytes yields at most n units: one or two bytes one
// unit, three bytes one unit, four bytes two units, a bad subpart one unit.
size_t decode_utf8(const char* text, size_t length, char16_t* out) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  size_t written = 0;
  for (size_t i = 0; i < length;) {
    char32_t code_point;
    i += next_code_point(bytes + i, length - i, &code_point);
    written += put_utf16(code_point, out + written);
  }
  return written;
}

bool is_multibyte_utf8(const char* text, size_t length) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  bool multibyte = false;
  for (size_t i = 0; i < length;) {
    char32_t code_point;
    size_t taken = next_code_point(bytes + i, length - i, &code_point);
    // U+FFFD spelt out is well-formed; the marker of a bad subpart is not.
    if (code_point == replacement && !(taken == 3 && bytes[i] == 0xEF)) return false;
    multibyte = multibyte || taken > 1;
    i += taken;
  }
  return multibyte;
}

size_t encode_utf8(const char16_t* text, size_t length, char* out) {
  size_t written = 0;
  for (size_t i = 0; i < length; ++i) {
    char32_t code_point = text[i];
    if (code_point >= 0xD800 && code_point <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      code_point = 0x10000 + ((code_point - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (code_point >= 0xD800 && code_point <= 0xDFFF) {
      code_point = replacement;
    }
    if (code_point < 0x80) {
      out[written++] = static_cast<char>(code_point);
    } else if (code_point < 0x800) {
      out[written++] = static_cast<char>(0xC0 | (code_point >> 6));
      out[written++] = static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
      out[written++] = static_cast<char>(0xE0 | (code_point >> 12));
      out[written++] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
      out[written++] = static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
      out[written++] = static_cast<char>(0xF0 | (code_point >> 18));
      out[written++] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
      out[written++] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
      out[written++] = static_cast<char>(0x80 | (code_point & 0x3F));
    }
  }
  out[written] = '\0';
  return written;
}

char16_t* script_text_to_utf16(speech_platform& platform, text_encoding encoding, const char* text, size_t length,
                               size_t* units) {
  auto* buffer = static_cast<char16_t*>(std::calloc(length + 1, sizeof(char16_t)));
  if (!buffer) return nullptr;
  // On a double-byte code page short ANSI text can look like UTF-8, so
  // there the guess is never made.
  bool utf8 = encoding == text_encoding::utf8 ||
              (encoding == text_encoding::automatic && !platform.ansi_code_page_is_double_byte() &&
               is_multibyte_utf8(text, length));
  *units = utf8 ? decode_utf8(text, length, buffer) : platform.ansi_to_utf16(text, length, buffer, length);
  return buffer;
}

}  // namespace orvalin
