/*
 * Reads a minisign secret key file, decrypts it with scrypt when it is password protected, and
 * produces minisign's prehashed signature text using OpenSSL's Ed25519 and BLAKE2b-512. Reading
 * decodes the base64 second line into a fixed-size blob and checks its tags. It turns the stored
 * opslimit and memlimit into scrypt parameters, XORs the derived stream into the key bytes, and
 * confirms the seed by deriving its public key again. Signing hashes the file, signs the hash,
 * then signs that signature followed by the trusted comment. Buffers holding passwords or key
 * bytes are wiped when they leave scope.
 */
#include "minisign_signer.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "talvex/minisign_format.h"
#include "terminal_password.h"

namespace {

// The decoded key line of a minisign secret key file.
constexpr size_t salt_size = 32;
// 8 + 64 + 32 = 104 bytes. The blob adds three two-byte tags, the salt and two 8-byte limits: 6 +
// 32 + 16 + 104 = 158 bytes.
constexpr size_t keynum_size = 8 + 64 + 32;  // key id, secret key (seed, public key), checksum
constexpr size_t secret_blob_size = 2 + 2 + 2 + salt_size + 8 + 8 + keynum_size;
// A secret key file is two short lines; anything much larger is not one.
constexpr size_t secret_key_file_max = 4096;

// bytes[0] ends up as the lowest byte: the bytes 01 02 00 00 00 00 00 00 give 0x0201.
uint64_t little_endian_64(const unsigned char* bytes) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// Wipes a buffer when it goes out of scope.
template <typename T>
struct wiped {
  // Wipes size() bytes from data() as they are when the guard is destroyed. Each guard is declared
  // after its object, so it is destroyed first.
  T& object;
  ~wiped() { OPENSSL_cleanse(object.data(), object.size()); }
};

bool read_small_file(const std::string& path, size_t limit, std::string& text, std::string& error) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) {
    error = "cannot read '" + path + "': " + std::strerror(errno);
    return false;
  }
  // Asking for limit + 1 bytes tells "exactly limit" apart from "larger". With limit 4096, a
  // 4096-byte file passes, and anything longer reads 4097 bytes and is refused.
  text.assign(limit + 1, '\0');
  const size_t got = std::fread(&text[0], 1, text.size(), in);
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  text.resize(got);
  if (failed) {
    error = "cannot read '" + path + "'";
    return false;
  }
  if (got > limit) {
    error = "'" + path + "' is too large";
    return false;
  }
  return true;
}

bool read_password(const talvex_password_source& source, std::string& password, std::string& error) {
  // An empty password_file means the terminal.
  if (source.password_file.empty()) {
    if (!talvex_read_terminal_password("Password: ", password)) {
      error = "the secret key is encrypted and no password could be read from the terminal "
              "(use --password-file for unattended signing)";
      return false;
    }
    return true;
  }
  if (!read_small_file(source.password_file, 4096, password, error)) return false;
  // The first line: a password file written by an editor ends in a line feed.
  const size_t line_end = password.find('\n');
  if (line_end != std::string::npos) password.resize(line_end);
  // Drops the carriage return of a CRLF file, so "secret\r\n" becomes "secret".
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return true;
}

bool derive_public_key(const unsigned char* seed, unsigned char* public_key) {
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, 32);
  size_t length = 32;
  // Only a 32-byte public key counts as success.
  const bool ok = key && EVP_PKEY_get_raw_public_key(key, public_key, &length) == 1 && length == 32;
  EVP_PKEY_free(key);
  return ok;
}

bool ed25519_sign(const unsigned char* seed, const unsigned char* message, size_t length, unsigned char* signature) {
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, 32);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  size_t signature_length = 64;
  // Ed25519 through EVP takes no digest type and is signed in one EVP_DigestSign call; anything
  // but 64 signature bytes is failure.
  const bool ok = key && context && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key) == 1 &&
                  EVP_DigestSign(context, signature, &signature_length, message, length) == 1 &&
                  signature_length == 64;
  EVP_MD_CTX_free(context);
  EVP_PKEY_free(key);
  return ok;
}

bool blake2b512_file(const std::string& path, unsigned char* digest, std::string& error) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) {
    error = "cannot read '" + path + "': " + std::strerror(errno);
    return false;
  }
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  bool ok = context && EVP_DigestInit_ex(context, EVP_blake2b512(), nullptr) == 1;
  std::vector<unsigned char> buffer(1 << 16);
  // Reads in 64 KiB blocks. A short read ends the loop, and ferror separates a read error from end
  // of file.
  while (ok) {
    const size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
    if (got > 0) ok = EVP_DigestUpdate(context, buffer.data(), got) == 1;
    if (got < buffer.size()) {
      if (std::ferror(in)) {
        error = "cannot read '" + path + "'";
        ok = false;
      }
      break;
    }
  }
  unsigned int length = 0;
  ok = ok && EVP_DigestFinal_ex(context, digest, &length) == 1 && length == 64;
  EVP_MD_CTX_free(context);
  std::fclose(in);
  // A read error's message is kept; only an empty error gets the generic one.
  if (!ok && error.empty()) error = "BLAKE2b-512 failed";
  return ok;
}

std::string base64(const unsigned char* bytes, int count) {
  // Four characters for each started group of three bytes, plus a terminator. 74 bytes give 25
  // groups, so 101 chars.
  std::vector<char> text((count + 2) / 3 * 4 + 1);
  tvu_base64_encode(bytes, count, text.data(), static_cast<int>(text.size()));
  return text.data();
}

}  // namespace

talvex_minisign_secret_key::~talvex_minisign_secret_key() {
  OPENSSL_cleanse(seed, sizeof seed);
  OPENSSL_cleanse(key_id, sizeof key_id);
}

void talvex_scrypt_parameters(uint64_t opslimit, uint64_t memlimit, int& n_log2, uint32_t& r, uint32_t& p) {
  // r is fixed at 8. With opslimit 2^25 and memlimit 2^30, opslimit is not below memlimit/32 =
  // 2^25, so the second branch runs: max_n = 2^30/1024 = 2^20. The loop stops at the first N above
  // max_n/2, giving n_log2 = 20. max_rp = 2^23/2^20 = 8, and p = 8/8 = 1.
  if (opslimit < 32768) opslimit = 32768;
  r = 8;
  if (opslimit < memlimit / 32) {
    // Here the limit comes from opslimit. For opslimit 32768, max_n = 1024 and n_log2 = 10.
    p = 1;
    const uint64_t max_n = opslimit / (r * 4);
    for (n_log2 = 1; n_log2 < 63; ++n_log2) {
      if ((uint64_t{1} << n_log2) > max_n / 2) break;
    }
  } else {
    const uint64_t max_n = memlimit / (uint64_t{r} * 128);
    for (n_log2 = 1; n_log2 < 63; ++n_log2) {
      if ((uint64_t{1} << n_log2) > max_n / 2) break;
    }
    uint64_t max_rp = (opslimit / 4) / (uint64_t{1} << n_log2);
    if (max_rp > 0x3fffffff) max_rp = 0x3fffffff;
    p = static_cast<uint32_t>(max_rp) / r;
  }
}

bool talvex_read_minisign_secret_key(const std::string& key_file, const talvex_password_source& password_source,
                                     talvex_minisign_secret_key& key, std::string& error) {
  std::string text;
  if (!read_small_file(key_file, secret_key_file_max, text, error)) return false;
  const std::string not_a_key = "'" + key_file + "' is not a minisign secret key";
  // Line 1: the untrusted comment; line 2: the key.
  const size_t first_end = text.find('\n');
  // A text shorter than the prefix also fails compare.
  if (text.compare(0, 19, "untrusted comment: ") != 0 || first_end == std::string::npos) {
    error = not_a_key;
    return false;
  }
  size_t line_end = text.find('\n', first_end + 1);
  // The key line may be the last one, without a line feed.
  if (line_end == std::string::npos) line_end = text.size();
  std::string line = text.substr(first_end + 1, line_end - first_end - 1);
  wiped<std::string> wipe_text{text};
  wiped<std::string> wipe_line{line};
  if (!line.empty() && line.back() == '\r') line.pop_back();

  std::vector<unsigned char> blob(secret_blob_size);
  wiped<std::vector<unsigned char>> wipe_blob{blob};
  // The blob must decode to exactly 158 bytes, with "Ed" at offset 0 and "B2" at offset 4. Bytes 2
  // and 3 decide encryption below.
  if (tvu_base64_decode(line.data(), static_cast<int>(line.size()), blob.data(), static_cast<int>(blob.size())) !=
          static_cast<int>(secret_blob_size) ||
      std::memcmp(blob.data(), "Ed", 2) != 0 || std::memcmp(blob.data() + 4, "B2", 2) != 0) {
    error = not_a_key;
    return false;
  }
  const unsigned char* salt = blob.data() + 6;
  // Salt at offsets 6 to 37, opslimit at 38, memlimit at 46, and the 104 key bytes from 54 to the
  // end at 158.
  const uint64_t opslimit = little_endian_64(blob.data() + 6 + salt_size);
  const uint64_t memlimit = little_endian_64(blob.data() + 6 + salt_size + 8);
  unsigned char* keynum = blob.data() + 6 + salt_size + 16;

  const bool encrypted = blob[2] == 'S' && blob[3] == 'c';
  // "Sc" means scrypt-encrypted, and two zero bytes mean unencrypted. Any other pair is refused.
  if (!encrypted && !(blob[2] == 0 && blob[3] == 0)) {
    error = not_a_key + " (unknown key encryption)";
    return false;
  }
  if (encrypted) {
    int n_log2;
    uint32_t r, p;
    talvex_scrypt_parameters(opslimit, memlimit, n_log2, r, p);
    // What OpenSSL's scrypt allocates: p blocks of 128 * r bytes and N + 2 more.
    const uint64_t n = uint64_t{1} << n_log2;
    // Checked before any password is read or memory taken. N = 2^20, r = 8, p = 1 need 1024 ×
    // 1048579 = 1,073,744,896 bytes, under the 2 GiB limit.
    const bool too_large = n_log2 >= 40 || p == 0 || uint64_t{p} * r >= (uint64_t{1} << 30) ||
                           128 * uint64_t{r} * (uint64_t{p} + n + 2) > talvex_scrypt_memory_limit;
    if (too_large) {
      char text_limit[160];
      std::snprintf(text_limit, sizeof text_limit,
                    "the key's password hashing asks for more than %llu MiB of memory (N=2^%d, r=%u, p=%u)",
                    static_cast<unsigned long long>(talvex_scrypt_memory_limit >> 20), n_log2, r, p);
      error = text_limit;
      return false;
    }
    // The same figure goes to EVP_PBE_scrypt as its memory cap, so OpenSSL allows exactly what was
    // checked.
    const uint64_t memory = 128 * uint64_t{r} * (uint64_t{p} + n + 2);
    std::string password;
    wiped<std::string> wipe_password{password};
    if (!read_password(password_source, password, error)) return false;
    std::vector<unsigned char> stream(keynum_size);
    wiped<std::vector<unsigned char>> wipe_stream{stream};
    if (EVP_PBE_scrypt(password.data(), password.size(), salt, salt_size, n, r, p, memory, stream.data(),
                       stream.size()) != 1) {
      error = "cannot derive the key's password hash (out of memory?)";
      return false;
    }
    // XORing in place turns the stored bytes into the key id, seed, public key and checksum.
    for (size_t i = 0; i < keynum_size; ++i) keynum[i] ^= stream[i];
  }

  // Key id at offset 0, seed at 8, public key at 40.
  std::memcpy(key.key_id, keynum, 8);
  std::memcpy(key.seed, keynum + 8, 32);
  std::memcpy(key.public_key, keynum + 8 + 32, 32);
  unsigned char derived[32];
  // A wrong password yields another seed, whose public key differs from the decrypted one. For an
  // unencrypted key, a mismatch can only mean changed bytes.
  if (!derive_public_key(key.seed, derived) || std::memcmp(derived, key.public_key, 32) != 0) {
    error = encrypted ? "wrong password, or a damaged secret key in '" + key_file + "'"
                      : "the secret key in '" + key_file + "' is damaged";
    return false;
  }
  return true;
}

bool talvex_minisign_signature_text(const talvex_minisign_secret_key& key, const std::string& path,
                                    const std::string& trusted_comment, std::string& signature_text,
                                    std::string& error) {
  if (trusted_comment.find_first_of("\r\n") != std::string::npos ||
      trusted_comment.size() > static_cast<size_t>(tvu_minisign_trusted_comment_max)) {
    error = "the trusted comment must be one line of at most 8191 bytes";
    return false;
  }
  unsigned char digest[64];
  if (!blake2b512_file(path, digest, error)) return false;

  // "ED" tag, 8-byte key id and 64-byte signature of the digest: 74 bytes.
  unsigned char blob[2 + 8 + 64];
  std::memcpy(blob, "ED", 2);
  std::memcpy(blob + 2, key.key_id, 8);
  if (!ed25519_sign(key.seed, digest, sizeof digest, blob + 10)) {
    error = "Ed25519 signing failed";
    return false;
  }
  // The global signature covers the 64 signature bytes directly followed by the comment, with no
  // separator.
  std::vector<unsigned char> signed_comment(blob + 10, blob + 10 + 64);
  signed_comment.insert(signed_comment.end(), trusted_comment.begin(), trusted_comment.end());
  unsigned char global_signature[64];
  if (!ed25519_sign(key.seed, signed_comment.data(), signed_comment.size(), global_signature)) {
    error = "Ed25519 signing failed";
    return false;
  }
  signature_text = "untrusted comment: signature from talvex-publish\n" + base64(blob, sizeof blob) +
                   "\ntrusted comment: " + trusted_comment + "\n" +
                   base64(global_signature, sizeof global_signature) + "\n";
  return true;
}

bool talvex_write_file_replacing(const std::string& path, const std::string& text, std::string& error) {
  const std::string temporary = path + ".tmp";
  std::FILE* out = std::fopen(temporary.c_str(), "wb");
  if (!out) {
    error = "cannot write '" + temporary + "': " + std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  // Each step runs even after an earlier failure, and ok stays false once any step fails.
  ok = std::fflush(out) == 0 && ok;
  ok = std::fclose(out) == 0 && ok;
  // A failed write or rename removes the temporary file, and path is replaced only by a successful
  // rename.
  if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    error = "cannot write '" + path + "'";
    return false;
  }
  return true;
}
