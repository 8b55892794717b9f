// Signing files with minisign secret keys, for the host tools: the publisher
// signs update lists with it, and release tools can sign their archives the
// same way. The signatures are minisign's prehashed ("ED") kind, which
// `minisign -V` checks and the updater accepts.
#pragma once

#include <cstdint>
#include <string>

// A decrypted minisign secret key. Its bytes are wiped when it is destroyed.
struct talvex_minisign_secret_key {
  unsigned char key_id[8] = {};
  unsigned char seed[32] = {};        // the Ed25519 private key
  unsigned char public_key[32] = {};
  talvex_minisign_secret_key() = default;
  talvex_minisign_secret_key(const talvex_minisign_secret_key&) = delete;
  talvex_minisign_secret_key& operator=(const talvex_minisign_secret_key&) = delete;
  ~talvex_minisign_secret_key();
};

// Where the password of an encrypted key comes from: the first line of
// password_file when it is set, else the terminal (without echo). Keys made
// with `minisign -G -W` need none.
struct talvex_password_source {
  std::string password_file;
};

// The most memory that decrypting a key may take. minisign's own keys need
// a little over 1 GiB.
constexpr uint64_t talvex_scrypt_memory_limit = uint64_t{2} << 30;

// Reads and, when encrypted, decrypts the secret key in key_file. A wrong
// password or a damaged key is found by deriving the public key from the
// decrypted seed and comparing it with the key's public half. On failure,
// error says why in one line.
bool talvex_read_minisign_secret_key(const std::string& key_file, const talvex_password_source& password,
                                     talvex_minisign_secret_key& key, std::string& error);

// The text of a signature file for the file at path: BLAKE2b-512 of its bytes
// signed with key, trusted_comment signed with it. The comment must be one line.
bool talvex_minisign_signature_text(const talvex_minisign_secret_key& key, const std::string& path,
                                    const std::string& trusted_comment, std::string& signature_text,
                                    std::string& error);

// The libsodium rule that turns a key's opslimit and memlimit into scrypt's
// N (as its base-2 logarithm), r and p.
void talvex_scrypt_parameters(uint64_t opslimit, uint64_t memlimit, int& n_log2, uint32_t& r, uint32_t& p);

// Writes text to path through "<path>.tmp" and a rename. False with error set on failure.
bool talvex_write_file_replacing(const std::string& path, const std::string& text, std::string& error);
