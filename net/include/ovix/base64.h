// Standard base64 (RFC 4648 alphabet, '=' fill) appended to a bounded text;
// used for the "Authorization: Basic " header.
#pragma once

#include "ovix/fixed_string.h"

// Appends the base64 form of count bytes; each output character is appended only
// while the text holds fewer than 5999 characters. Returns 1 while the text still
// has room afterwards, 0 when it is full or bytes is null.
int ovix_base64_append(ovix_fixed_string& text, const unsigned char* bytes, int count);
// The same for the characters of a zero-terminated text (without the terminator).
int ovix_base64_append(ovix_fixed_string& text, const char* source);
