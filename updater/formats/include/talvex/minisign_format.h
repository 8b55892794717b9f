// minisign's text formats, as the updater and the publisher read and write
// them: public key lines, signature files and trusted comments. Parsing only;
// the cryptography lives with its users.
//
// A signature file is four lines:
//   untrusted comment: <text>
//   base64( algorithm[2] key_id[8] signature[64] )
//   trusted comment: <text>
//   base64( global_signature[64] )
// The algorithm "ED" signs the BLAKE2b-512 hash of the file, the legacy "Ed"
// the file itself. The global signature signs the signature bytes followed by
// the trusted comment's text.
#pragma once

#include <cstdint>

constexpr int tvu_minisign_key_id_size = 8;
constexpr int tvu_minisign_public_key_size = 32;
constexpr int tvu_minisign_signature_size = 64;
// Longest trusted comment that minisign itself writes and reads.
constexpr int tvu_minisign_trusted_comment_max = 8191;
// The most bytes a signature file may take: two comment lines at their limits
// and the two base64 lines, with room to spare.
constexpr int tvu_minisign_signature_file_max = 12 * 1024;

struct tvu_minisign_public_key {
  unsigned char key_id[tvu_minisign_key_id_size];
  unsigned char key[tvu_minisign_public_key_size];
};

// Reads the base64 line of a minisign public key ("RWQ..."): algorithm "Ed",
// key id, key. Surrounding blanks and line ends are ignored. 1 when valid.
int tvu_parse_minisign_public_key(const char* line, tvu_minisign_public_key* key);

enum tvu_signature_file_status {
  tvu_signature_file_ok = 0,
  tvu_signature_file_malformed = 1,
  tvu_signature_file_legacy = 2,  // a well-formed "Ed" signature of the whole file
};

struct tvu_minisign_signature {
  unsigned char key_id[tvu_minisign_key_id_size];
  unsigned char signature[tvu_minisign_signature_size];
  // Points into the parsed text; not terminated.
  const char* trusted_comment;
  int trusted_comment_length;
  unsigned char global_signature[tvu_minisign_signature_size];
};

// Parses a whole signature file of length bytes. Lines end in a line feed,
// optionally after a carriage return; the last line feed may be missing.
// Only "ED" signatures come back as tvu_signature_file_ok.
tvu_signature_file_status tvu_parse_minisign_signature(const char* text, int length,
                                                       tvu_minisign_signature* signature);

// The time a trusted comment vouches for: it starts "timestamp:" followed by
// decimal digits that end at a tab or at its end. 1 and *seconds when so.
int tvu_trusted_comment_timestamp(const char* comment, int length, int64_t* seconds);

// Strict standard base64 with '=' padding and no blanks. The decoded length,
// or -1 when text is not base64 or does not fit out_size bytes.
int tvu_base64_decode(const char* text, int length, unsigned char* out, int out_size);
// Encodes count bytes and a terminator into out; the text length, or -1 when
// out_size is too small.
int tvu_base64_encode(const unsigned char* bytes, int count, char* out, int out_size);
