// A SHA-256 digest computed piece by piece as bytes arrive, so that a
// downloaded file is checked without reading it a second time.
#pragma once

#include <cstddef>

struct evp_md_ctx_st;

class tvu_sha256_digest {
 public:
  static constexpr int hex_length = 64;

  tvu_sha256_digest();
  ~tvu_sha256_digest();
  tvu_sha256_digest(const tvu_sha256_digest&) = delete;
  tvu_sha256_digest& operator=(const tvu_sha256_digest&) = delete;

  // Starts a new digest; false when the library could not (out of memory).
  bool begin();
  bool update(const void* data, size_t length);
  // Ends the digest and writes it as 64 lower-case hexadecimal digits and a
  // terminator into hex (at least hex_length + 1 bytes).
  bool finish(char* hex);

 private:
  evp_md_ctx_st* context_;
};

// 1 when text is exactly 64 hexadecimal digits (either letter case): the hash
// text the publisher writes, which the engine then checks as a SHA-256.
int tvu_is_sha256_hash_text(const char* text);

// Whether two hash texts are the same, hexadecimal letters in either case.
bool tvu_same_hash_text(const char* a, const char* b);
