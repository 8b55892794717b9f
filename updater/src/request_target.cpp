#include "talvex/request_target.h"

#include <cstring>

namespace {

// RFC 3986: unreserved (ALPHA DIGIT - . _ ~), sub-delims (! $ & ' ( ) * + , ; =),
// and ':', '@' (the rest of pchar) and '/' (the segment separator).
bool sent_as_is(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c != 0 && std::strchr("-._~!$&'()*+,;=:@/", c) != nullptr;
}

void append_encoded(ovix_fixed_string& target, const char* text, bool backslash_is_separator) {
  static const char hex[] = "0123456789ABCDEF";
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    const unsigned char c = backslash_is_separator && *p == '\\' ? '/' : *p;
    if (sent_as_is(c)) {
      target.append_char(static_cast<char>(c));
    } else {
      target.append_char('%');
      target.append_char(hex[c >> 4]);
      target.append_char(hex[c & 15]);
    }
  }
}

}  // namespace

int tvu_append_request_target(ovix_fixed_string& target, const char* root_path, const char* name) {
  append_encoded(target, root_path ? root_path : "", false);
  target.append_char('/');
  append_encoded(target, name ? name : "", true);
  // append_char drops what does not fit; a full buffer may have dropped some.
  return target.length < ovix_fixed_string::capacity - 1;
}
