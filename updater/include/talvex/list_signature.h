// The check of a signed update list: the list's signature file, fetched
// first, and the list's bytes, hashed while they arrive, are verified against
// the public key built into the edition. Every way in which a list is refused
// has one reason, which the user sees in one line.
#pragma once

#include <cstdint>

#include "talvex/minisign_format.h"

typedef struct evp_md_ctx_st EVP_MD_CTX;

enum tvu_list_refusal {
  tvu_list_accepted = 0,
  tvu_list_no_signature_file,
  tvu_list_malformed_signature_file,
  tvu_list_signed_by_another_key,
  tvu_list_bad_signature,
  tvu_list_bad_trusted_comment,
  tvu_list_legacy_signature,
  tvu_list_older_than_installed,
  tvu_list_older_than_max_age,
  tvu_list_entry_without_sha256,
};

// The reason as the user reads it; max_age_days fills "older than <N> days".
// Writes at most out_size bytes with the terminator.
void tvu_list_refusal_text(tvu_list_refusal refusal, int max_age_days, char* out, int out_size);

// Whether a list signed at list_time may be used. installed_time is the
// newest time accepted before, or -1 when none is known; only a strictly older
// list is refused. max_age_days 0 accepts any age.
tvu_list_refusal tvu_check_list_time(int64_t list_time, int64_t installed_time, int64_t now, int max_age_days);

class tvu_list_signature_check {
 public:
  explicit tvu_list_signature_check(const tvu_minisign_public_key& key);
  ~tvu_list_signature_check();
  tvu_list_signature_check(const tvu_list_signature_check&) = delete;
  tvu_list_signature_check& operator=(const tvu_list_signature_check&) = delete;

  // Checks everything the signature file vouches for by itself: its form,
  // the key id, the global signature over the trusted comment, and the
  // comment's timestamp. Readies the hash of the list on success.
  tvu_list_refusal accept_signature_file(const char* text, int length);
  // The trusted comment's time; valid after a successful accept_signature_file.
  int64_t timestamp() const { return timestamp_; }

  // Forgets the list bytes added so far: a new attempt at fetching the list
  // hashes it from its first byte. The signature file stays accepted.
  void begin_list();
  // Adds list bytes, exactly as served, to the hash.
  void add_list_bytes(const char* bytes, int length);
  // Verifies the signature over the hash of every byte added.
  tvu_list_refusal finish();

 private:
  tvu_minisign_public_key key_;
  unsigned char signature_[tvu_minisign_signature_size];
  int64_t timestamp_ = 0;
  EVP_MD_CTX* hash_ = nullptr;
  int hash_failed_ = 0;
};

// Verifies an Ed25519 signature of message with a raw 32-byte public key. 1 when valid.
int tvu_ed25519_verify(const unsigned char* public_key, const unsigned char* message, int message_length,
                       const unsigned char* signature);
