/*
 * XORs a block of bytes with a keystream built from SHA-256, so the same call with the same key
 * both encrypts and decrypts. The key's digest, written as 64 lowercase hex characters, is hashed
 * again with a frame number for each 32-byte block of keystream. Errors are logged and answered
 * with 0; success returns source_length.
 */
#include "ovix/trivial_crypt.h"

#include <openssl/sha.h>

#include <cstdio>
#include <cstring>

#include "ovix/log.h"

namespace {

constexpr int block_size = SHA256_DIGEST_LENGTH;  // 32

void log_error(const char* text) { ovix_log_message(text, ovix_log_operation, ovix_module_support); }

void log_out_of_space(int32_t dest_size) {
  char message[128];
  std::snprintf(message, sizeof message,
                "Error in ovix_trivial_crypt_block(), out of space in dest, dest size was only %d.",
                static_cast<int>(dest_size));
  log_error(message);
}

void sha256(const void* data, size_t length, unsigned char digest[block_size]) {
  SHA256(static_cast<const unsigned char*>(data), length, digest);
}

}  // namespace

int32_t ovix_trivial_crypt_block(void* dest, int32_t dest_size, const void* source, int32_t source_length,
                                 const char* key) {
  if (!key) {
    log_error("Error in ovix_trivial_crypt_block(), NULL key.");
    return 0;
  }
  if (!source) {
    log_error("Error in ovix_trivial_crypt_block(), NULL src.");
    return 0;
  }
  if (source_length <= 0) {
    // A zero or negative length writes nothing and returns 0; only a negative length with no room
    // in dest is logged.
    if (dest_size <= 0 && source_length < 0) log_out_of_space(dest_size);
    return 0;
  }

  unsigned char digest[block_size];
  sha256(key, std::strlen(key), digest);
  static const char hex[] = "0123456789abcdef";
  char digest_text[2 * block_size + 1];
  for (int i = 0; i < block_size; ++i) {
    digest_text[2 * i] = hex[digest[i] >> 4];
    digest_text[2 * i + 1] = hex[digest[i] & 0x0F];
  }
  digest_text[2 * block_size] = 0;

  const unsigned char* in = static_cast<const unsigned char*>(source);
  unsigned char* out = static_cast<unsigned char*>(dest);
  unsigned char keystream[block_size];
  int32_t frame_index = 0;
  int position = block_size;
  for (int32_t i = 0; i < source_length; ++i) {
    // dest_size is checked byte by byte, so every byte below dest_size is already written when the
    // call fails.
    if (i >= dest_size) {
      log_out_of_space(dest_size);
      return 0;
    }
    if (position == block_size) {
      char block_text[256];
      // The block text is the hex digest, a colon, the frame number and a colon, at most 77
      // characters. A 40-byte source uses frame 0 for bytes 0 to 31 and frame 1 for bytes 32 to
      // 39.
      const int length = std::snprintf(block_text, sizeof block_text, "%s:%d:", digest_text, static_cast<int>(frame_index));
      sha256(block_text, static_cast<size_t>(length), keystream);
      // Unreachable for counts that fit in 32 bits; kept as the guard it is.
      if (frame_index == INT32_MAX) {
        log_error("Error in ovix_trivial_crypt_block(), frame index overflow.  Bailing.");
        return 0;
      }
      ++frame_index;
      position = 0;
    }
    out[i] = in[i] ^ keystream[position++];
  }
  return source_length;
}
