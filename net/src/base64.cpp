/*
 * Appends Base64 text to a fixed-capacity string, from a byte array or from a C string's
 * characters. Each three input bytes become four characters, and a final short group is padded
 * with '='.
 */
#include "ovix/base64.h"

#include <cstring>

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int32_t last_character = ovix_fixed_string::capacity - 1;

}  // namespace

int ovix_base64_append(ovix_fixed_string& text, const unsigned char* bytes, int count) {
  if (!bytes) return 0;
  for (int i = 0; i < count; i += 3) {
    const int left = count - i;
    // A one-byte tail 0x4D gives group 0x4D0000, which encodes as "TQ==".
    const unsigned group = (unsigned(bytes[i]) << 16) | (left > 1 ? unsigned(bytes[i + 1]) << 8 : 0u) |
                           (left > 2 ? unsigned(bytes[i + 2]) : 0u);
    text.append_char(alphabet[(group >> 18) & 63]);
    text.append_char(alphabet[(group >> 12) & 63]);
    text.append_char(left > 1 ? alphabet[(group >> 6) & 63] : '=');
    text.append_char(left > 2 ? alphabet[group & 63] : '=');
  }
  // 1 only when the length ended below capacity minus one, so output that filled the string counts
  // as failure.
  return text.length < last_character ? 1 : 0;
}

int ovix_base64_append(ovix_fixed_string& text, const char* source) {
  if (!source) return 0;
  return ovix_base64_append(text, reinterpret_cast<const unsigned char*>(source),
                            static_cast<int>(std::strlen(source)));
}
