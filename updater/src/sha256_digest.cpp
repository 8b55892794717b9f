/*
 * Wraps an OpenSSL EVP context to compute SHA-256 and write it as lowercase hex, and adds helpers
 * that check and compare hash text without regard to case. begin creates or restarts the context
 * and must come before update and finish.
 */
#include "talvex/sha256_digest.h"

#include <openssl/evp.h>

tvu_sha256_digest::tvu_sha256_digest() : context_(nullptr) {}

tvu_sha256_digest::~tvu_sha256_digest() { EVP_MD_CTX_free(context_); }

bool tvu_sha256_digest::begin() {
  if (!context_) context_ = EVP_MD_CTX_new();
  return context_ && EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) == 1;
}

bool tvu_sha256_digest::update(const void* data, size_t length) {
  return context_ && EVP_DigestUpdate(context_, data, length) == 1;
}

bool tvu_sha256_digest::finish(char* hex) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The length check makes sure the digest fills exactly hex_length digits of hex, which must have
  // room for one more byte for the terminator.
  if (!context_ || EVP_DigestFinal_ex(context_, digest, &length) != 1 || length * 2 != hex_length) return false;
  static const char digits[] = "0123456789abcdef";
  for (unsigned int i = 0; i < length; ++i) {
    hex[2 * i] = digits[digest[i] >> 4];
    hex[2 * i + 1] = digits[digest[i] & 15];
  }
  hex[hex_length] = 0;
  return true;
}

// Exactly hex_length hex digits in either case; stops as soon as one character too many appears.
int tvu_is_sha256_hash_text(const char* text) {
  if (!text) return 0;
  int count = 0;
  for (; text[count]; ++count) {
    const char c = text[count];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex || count == tvu_sha256_digest::hex_length) return 0;
  }
  return count == tvu_sha256_digest::hex_length;
}

// Folds only A-F to lowercase; both strings must end with a terminator.
bool tvu_same_hash_text(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'F') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'F') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
    if (!x) return true;
  }
}
