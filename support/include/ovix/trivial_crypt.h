// Keystream cipher built from SHA-256: the key text is digested once, and each
// 32-byte block of keystream is the digest of "<hex digest>:<frame index>:".
// The same call with the same key turns the output back into the input.
#pragma once

#include <cstdint>

// XORs source_length bytes of source with the keystream of key (a
// NUL-terminated text) into dest. Returns source_length on success, 0 on
// failure (null key or source, or dest_size too small; in the latter case the
// first dest_size bytes are written). Failures are logged (class 0x002).
int32_t ovix_trivial_crypt_block(void* dest, int32_t dest_size, const void* source, int32_t source_length,
                                 const char* key);
