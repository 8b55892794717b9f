/*
 * Implements minisign's text formats: strict base64 decoding and encoding, public key lines,
 * signature files and trusted comment timestamps. tvu_parse_minisign_signature uses next_line to
 * split the text into exactly four lines and checks the two comment prefixes. It then decodes the
 * two base64 lines into fixed-size buffers and copies out the key id and both signatures. The
 * trusted comment is left pointing into the caller's text, which must outlive the result.
 */
#include "talvex/minisign_format.h"

#include <cstring>

namespace {

const char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char untrusted_prefix[] = "untrusted comment: ";
const char trusted_prefix[] = "trusted comment: ";
const char timestamp_prefix[] = "timestamp:";

// The decoded layouts are two algorithm bytes and the eight-byte key id, followed by a 64-byte
// signature (74 bytes in all) or a 32-byte key (42 bytes).
constexpr int signature_blob_size = 2 + tvu_minisign_key_id_size + tvu_minisign_signature_size;
constexpr int public_key_blob_size = 2 + tvu_minisign_key_id_size + tvu_minisign_public_key_size;

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// A length-bounded prefix test, so text need not be terminated.
bool starts_with(const char* text, int length, const char* prefix) {
  const int prefix_length = static_cast<int>(std::strlen(prefix));
  return length >= prefix_length && std::memcmp(text, prefix, prefix_length) == 0;
}

// One line of a signature file: [begin, begin + length) without its line end.
struct text_line {
  const char* begin;
  int length;
};

// Splits off the next line; false when no bytes are left.
bool next_line(const char*& cursor, const char* end, text_line& line) {
  if (cursor >= end) return false;
  const char* line_feed = static_cast<const char*>(std::memchr(cursor, '\n', end - cursor));
  const char* line_end = line_feed ? line_feed : end;
  line.begin = cursor;
  line.length = static_cast<int>(line_end - cursor);
  // A carriage return before the line feed, or at the very end, is dropped, so CRLF files parse
  // the same.
  if (line.length > 0 && line.begin[line.length - 1] == '\r') --line.length;
  // Without a line feed the cursor jumps to end. Input that ends in a line feed therefore yields
  // no empty fifth line.
  cursor = line_feed ? line_feed + 1 : end;
  return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

int tvu_base64_decode(const char* text, int length, unsigned char* out, int out_size) {
  // Only whole four-character groups are accepted, so unpadded text is refused; empty text decodes
  // to 0 bytes.
  if (length < 0 || length % 4 != 0) return -1;
  int written = 0;
  for (int i = 0; i < length; i += 4) {
    const bool last = i + 4 == length;
    int values[4];
    int padding = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = text[i + j];
      // '=' is taken only in the last group, at its third or fourth position. A group with two '='
      // yields one byte, a group with one '=' yields two.
      if (c == '=' && last && j >= 2) {
        values[j] = 0;
        ++padding;
        continue;
      }
      if (padding) return -1;  // data after padding
      values[j] = base64_value(c);
      if (values[j] < 0) return -1;
    }
    const unsigned bits = (values[0] << 18) | (values[1] << 12) | (values[2] << 6) | values[3];
    // The bits that padding leaves over must be zero, so that each text has one decoding.
    if ((padding == 1 && (bits & 0xff)) || (padding == 2 && (bits & 0xffff))) return -1;
    const int produced = 3 - padding;
    // Checked before copying, so out is never written past out_size; earlier groups may already be
    // in out when -1 comes back.
    if (written + produced > out_size) return -1;
    const unsigned char bytes[3] = {static_cast<unsigned char>(bits >> 16), static_cast<unsigned char>(bits >> 8),
                                    static_cast<unsigned char>(bits)};
    std::memcpy(out + written, bytes, produced);
    written += produced;
  }
  return written;
}

int tvu_base64_encode(const unsigned char* bytes, int count, char* out, int out_size) {
  // Each started group of three bytes takes four characters: 74 bytes make 25 groups, or 100
  // characters, plus the terminator.
  const int needed = (count + 2) / 3 * 4;
  if (count < 0 || out_size < needed + 1) return -1;
  int written = 0;
  for (int i = 0; i < count; i += 3) {
    const int take = count - i < 3 ? count - i : 3;
    unsigned bits = bytes[i] << 16;
    if (take > 1) bits |= bytes[i + 1] << 8;
    if (take > 2) bits |= bytes[i + 2];
    out[written++] = base64_alphabet[(bits >> 18) & 63];
    out[written++] = base64_alphabet[(bits >> 12) & 63];
    out[written++] = take > 1 ? base64_alphabet[(bits >> 6) & 63] : '=';
    out[written++] = take > 2 ? base64_alphabet[bits & 63] : '=';
  }
  out[written] = 0;
  return written;
}

int tvu_parse_minisign_public_key(const char* line, tvu_minisign_public_key* key) {
  if (!line) return 0;
  const char* begin = line;
  while (is_blank(*begin)) ++begin;
  const char* end = begin + std::strlen(begin);
  while (end > begin && is_blank(end[-1])) --end;
  unsigned char blob[public_key_blob_size];
  // The line must decode to exactly 42 bytes. Longer text fails because it does not fit blob,
  // shorter text fails the length comparison.
  if (tvu_base64_decode(begin, static_cast<int>(end - begin), blob, sizeof blob) != public_key_blob_size) return 0;
  if (blob[0] != 'E' || blob[1] != 'd') return 0;
  std::memcpy(key->key_id, blob + 2, tvu_minisign_key_id_size);
  std::memcpy(key->key, blob + 2 + tvu_minisign_key_id_size, tvu_minisign_public_key_size);
  return 1;
}

tvu_signature_file_status tvu_parse_minisign_signature(const char* text, int length,
                                                       tvu_minisign_signature* signature) {
  // Null, empty or oversized input is refused before any line is split.
  if (!text || length <= 0 || length > tvu_minisign_signature_file_max) return tvu_signature_file_malformed;
  const char* cursor = text;
  const char* const end = text + length;
  text_line lines[4];
  for (text_line& line : lines) {
    if (!next_line(cursor, end, line)) return tvu_signature_file_malformed;
  }
  // Nothing may follow the four lines: a file that goes on is not one that minisign wrote.
  if (cursor != end) return tvu_signature_file_malformed;

  if (!starts_with(lines[0].begin, lines[0].length, untrusted_prefix)) return tvu_signature_file_malformed;

  unsigned char blob[signature_blob_size];
  // The signature line must decode to exactly 74 bytes.
  if (tvu_base64_decode(lines[1].begin, lines[1].length, blob, sizeof blob) != signature_blob_size)
    return tvu_signature_file_malformed;

  const int trusted_prefix_length = static_cast<int>(sizeof trusted_prefix - 1);
  if (!starts_with(lines[2].begin, lines[2].length, trusted_prefix)) return tvu_signature_file_malformed;
  const int comment_length = lines[2].length - trusted_prefix_length;
  // starts_with has already proved that the line holds the prefix, so comment_length is never
  // negative.
  if (comment_length > tvu_minisign_trusted_comment_max) return tvu_signature_file_malformed;

  // Decoded straight into signature, so a later refusal can leave global_signature written.
  if (tvu_base64_decode(lines[3].begin, lines[3].length, signature->global_signature,
                        sizeof signature->global_signature) != tvu_minisign_signature_size)
    return tvu_signature_file_malformed;

  std::memcpy(signature->key_id, blob + 2, tvu_minisign_key_id_size);
  std::memcpy(signature->signature, blob + 2 + tvu_minisign_key_id_size, tvu_minisign_signature_size);
  signature->trusted_comment = lines[2].begin + trusted_prefix_length;
  signature->trusted_comment_length = comment_length;

  // The algorithm is judged last, so a legacy "Ed" file still has its fields filled when
  // tvu_signature_file_legacy comes back.
  if (blob[0] == 'E' && blob[1] == 'D') return tvu_signature_file_ok;
  if (blob[0] == 'E' && blob[1] == 'd') return tvu_signature_file_legacy;
  return tvu_signature_file_malformed;
}

int tvu_trusted_comment_timestamp(const char* comment, int length, int64_t* seconds) {
  const int prefix_length = static_cast<int>(sizeof timestamp_prefix - 1);
  if (!comment || !starts_with(comment, length, timestamp_prefix)) return 0;
  int64_t value = 0;
  int digits = 0;
  int i = prefix_length;
  for (; i < length && comment[i] >= '0' && comment[i] <= '9'; ++i, ++digits) {
    const int digit = comment[i] - '0';
    // The overflow guard keeps value * 10 + digit at most INT64_MAX, so a run of twenty nines is
    // refused instead of wrapping.
    if (value > (INT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  if (digits == 0) return 0;
  // The digits must end the comment or be followed by a tab: "timestamp:1234\tfile:a.zip" gives
  // 1234, while "timestamp:12x" gives 0.
  if (i < length && comment[i] != '\t') return 0;
  *seconds = value;
  return 1;
}
