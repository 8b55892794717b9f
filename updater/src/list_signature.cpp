/*
 * Checks an update list against a minisign signature in a fixed order of calls.
 * accept_signature_file parses the signature file, matches its key id, verifies the global
 * signature over the signature plus trusted comment and reads the comment's timestamp.
 * add_list_bytes then feeds the list into a BLAKE2b-512 hash, and finish verifies the Ed25519
 * signature over that digest. The stored signature and the hash context are the state these calls
 * share. tvu_check_list_time applies the age rules to the timestamp, and tvu_list_refusal_text
 * turns a refusal into text.
 */
#include "talvex/list_signature.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <vector>

// The result is written into out and truncated to out_size by snprintf; the max-age refusal is the
// only one whose text carries a number.
void tvu_list_refusal_text(tvu_list_refusal refusal, int max_age_days, char* out, int out_size) {
  if (out_size <= 0) return;
  const char* text = "accepted";
  switch (refusal) {
    case tvu_list_accepted: break;
    case tvu_list_no_signature_file: text = "no signature file"; break;
    case tvu_list_malformed_signature_file: text = "malformed signature file"; break;
    case tvu_list_signed_by_another_key: text = "signed by another key"; break;
    case tvu_list_bad_signature: text = "bad signature"; break;
    case tvu_list_bad_trusted_comment: text = "bad trusted comment"; break;
    case tvu_list_legacy_signature: text = "legacy signature"; break;
    case tvu_list_older_than_installed: text = "older than the installed list"; break;
    case tvu_list_entry_without_sha256: text = "entry without a SHA-256 hash"; break;
    case tvu_list_older_than_max_age:
      std::snprintf(out, out_size, "older than %d days", max_age_days);
      return;
  }
  std::snprintf(out, out_size, "%s", text);
}

tvu_list_refusal tvu_check_list_time(int64_t list_time, int64_t installed_time, int64_t now, int max_age_days) {
  // A negative installed_time means no list is recorded, so only the age rule applies; a list with
  // exactly the installed time is accepted.
  if (installed_time >= 0 && list_time < installed_time) return tvu_list_older_than_installed;
  // max_age_days of zero or less turns the limit off; with 30 days, now - list_time may reach
  // 2592000 seconds and one second more is refused. The product is taken in 64 bits so a large day
  // count cannot overflow int.
  if (max_age_days > 0 && now - list_time > static_cast<int64_t>(max_age_days) * 86400)
    return tvu_list_older_than_max_age;
  return tvu_list_accepted;
}

int tvu_ed25519_verify(const unsigned char* public_key, const unsigned char* message, int message_length,
                       const unsigned char* signature) {
  // Returns 1 only when every step succeeds, so a key or context that cannot be built counts as an
  // invalid signature; the signature is read as exactly tvu_minisign_signature_size bytes.
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key, tvu_minisign_public_key_size);
  if (!key) return 0;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  int valid = context && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key) == 1 &&
              EVP_DigestVerify(context, signature, tvu_minisign_signature_size, message,
                               static_cast<size_t>(message_length)) == 1;
  EVP_MD_CTX_free(context);
  EVP_PKEY_free(key);
  return valid;
}

tvu_list_signature_check::tvu_list_signature_check(const tvu_minisign_public_key& key) : key_(key) {
  std::memset(signature_, 0, sizeof signature_);
}

tvu_list_signature_check::~tvu_list_signature_check() { EVP_MD_CTX_free(hash_); }

tvu_list_refusal tvu_list_signature_check::accept_signature_file(const char* text, int length) {
  tvu_minisign_signature parsed;
  switch (tvu_parse_minisign_signature(text, length, &parsed)) {
    case tvu_signature_file_ok: break;
    case tvu_signature_file_legacy: return tvu_list_legacy_signature;
    case tvu_signature_file_malformed: return tvu_list_malformed_signature_file;
  }
  // The key id is compared before any cryptography, so a list signed with another key gets its own
  // refusal rather than a bad signature.
  if (std::memcmp(parsed.key_id, key_.key_id, sizeof key_.key_id) != 0) return tvu_list_signed_by_another_key;

  // The global signature binds the trusted comment to this signature.
  std::vector<unsigned char> signed_comment(parsed.signature, parsed.signature + sizeof parsed.signature);
  signed_comment.insert(signed_comment.end(), parsed.trusted_comment,
                        parsed.trusted_comment + parsed.trusted_comment_length);
  if (!tvu_ed25519_verify(key_.key, signed_comment.data(), static_cast<int>(signed_comment.size()),
                          parsed.global_signature))
    return tvu_list_bad_trusted_comment;
  // The timestamp is read only after the trusted comment has been verified, so timestamp_ always
  // comes from signed text.
  if (!tvu_trusted_comment_timestamp(parsed.trusted_comment, parsed.trusted_comment_length, &timestamp_))
    return tvu_list_bad_trusted_comment;

  std::memcpy(signature_, parsed.signature, sizeof signature_);
  // A fresh context replaces any earlier one, so accepting a second signature file restarts the
  // list hash from nothing.
  EVP_MD_CTX_free(hash_);
  hash_ = EVP_MD_CTX_new();
  begin_list();
  return tvu_list_accepted;
}

void tvu_list_signature_check::begin_list() {
  if (!hash_) {
    hash_failed_ = 1;
    return;
  }
  hash_failed_ = EVP_DigestInit_ex(hash_, EVP_blake2b512(), nullptr) != 1;
}

void tvu_list_signature_check::add_list_bytes(const char* bytes, int length) {
  // Bytes given after a hash failure, or before any signature was accepted, are dropped; the
  // failure surfaces as a bad signature in finish.
  if (!hash_ || hash_failed_ || length <= 0) return;
  hash_failed_ = EVP_DigestUpdate(hash_, bytes, static_cast<size_t>(length)) != 1;
}

tvu_list_refusal tvu_list_signature_check::finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  if (!hash_ || hash_failed_ || EVP_DigestFinal_ex(hash_, digest, &digest_length) != 1) return tvu_list_bad_signature;
  // Marking the hash failed makes a second finish, or more add_list_bytes, refuse instead of
  // reusing a finalized context.
  hash_failed_ = 1;  // a finished hash takes no more bytes
  return tvu_ed25519_verify(key_.key, digest, static_cast<int>(digest_length), signature_) ? tvu_list_accepted
                                                                                          : tvu_list_bad_signature;
}
