// Fuzz target of the signed-list check: the input is a signature file. The
// parser must keep the trusted comment inside the input and on one line; a
// timestamp must be exactly the digits after "timestamp:"; base64 decoding
// must be canonical (what decodes encodes back to the same text); and the
// whole check must end in a verdict. The seeds were signed with a key made
// for them, whose public half is below and whose secret half was discarded,
// over the list text below.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "talvex/list_signature.h"
#include "talvex/minisign_format.h"

namespace {

const char seed_public_key[] = "RWTxc9S1OGM5FGADwYgHoPgrJ216ww+/i7+rx7o9VWprIvia76swuzPp";
const char seed_list[] = "list bytes\n";

void require(bool condition) {
  if (!condition) std::abort();
}

void check_parser(const char* text, int length) {
  tvu_minisign_signature signature;
  const tvu_signature_file_status status = tvu_parse_minisign_signature(text, length, &signature);
  if (status == tvu_signature_file_malformed) return;
  require(signature.trusted_comment >= text && signature.trusted_comment_length >= 0 &&
          signature.trusted_comment + signature.trusted_comment_length <= text + length);
  require(signature.trusted_comment_length <= tvu_minisign_trusted_comment_max);
  require(!std::memchr(signature.trusted_comment, '\n', signature.trusted_comment_length));

  int64_t seconds = -1;
  if (tvu_trusted_comment_timestamp(signature.trusted_comment, signature.trusted_comment_length, &seconds)) {
    const std::string expected = "timestamp:" + std::to_string(seconds);
    const std::string comment(signature.trusted_comment, signature.trusted_comment_length);
    // Leading zeros are digits too: compare the value's digits after them.
    size_t digits_end = 10;
    while (digits_end < comment.size() && comment[digits_end] >= '0' && comment[digits_end] <= '9') ++digits_end;
    require(digits_end == comment.size() || comment[digits_end] == '\t');
    size_t first = 10;
    while (first + 1 < digits_end && comment[first] == '0') ++first;
    require(comment.substr(first, digits_end - first) == expected.substr(10));
  }
}

void check_base64(const char* text, int length) {
  std::vector<unsigned char> decoded(static_cast<size_t>(length) + 1);
  const int count = tvu_base64_decode(text, length, decoded.data(), static_cast<int>(decoded.size()));
  if (count < 0) return;
  std::vector<char> encoded(static_cast<size_t>(length) + 2);
  require(tvu_base64_encode(decoded.data(), count, encoded.data(), static_cast<int>(encoded.size())) == length);
  require(length == 0 || std::memcmp(encoded.data(), text, length) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  const char* text = reinterpret_cast<const char*>(data);
  const int length = static_cast<int>(size);
  check_parser(text, length);
  check_base64(text, length);

  const std::string line(text, size);
  tvu_minisign_public_key any_key;
  tvu_parse_minisign_public_key(line.c_str(), &any_key);

  tvu_minisign_public_key key;
  require(tvu_parse_minisign_public_key(seed_public_key, &key));
  tvu_list_signature_check check(key);
  if (check.accept_signature_file(text, length) == tvu_list_accepted) {
    check.add_list_bytes(seed_list, static_cast<int>(sizeof seed_list - 1));
    const tvu_list_refusal verdict = check.finish();
    require(verdict == tvu_list_accepted || verdict == tvu_list_bad_signature);
    // A finished check takes no more bytes and vouches for nothing more.
    require(check.finish() == tvu_list_bad_signature);
  }
  return 0;
}
