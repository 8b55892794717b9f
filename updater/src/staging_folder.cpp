/*
 * Derives names and paths for the staging area where downloaded files wait, and checks files
 * against their listed size and hash. The staging folder sits beside the temporary file and is
 * named from a SHA-256 prefix of the edition's source identifier and key. Each staged file is
 * named from a SHA-256 prefix of its listed name, and its resume record shares that stem.
 * tvu_file_matches_listing chooses between a full hash check and a size-only check.
 */
#include "talvex/staging_folder.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "ovix/file_owner.h"
#include "ovix/file_system.h"
#include "talvex/sha256_digest.h"

namespace {

constexpr int staged_hex_length = 24;

// The first hex_length hex digits of the SHA-256 of bytes; empty when the
// digest could not be made.
std::string sha256_hex_prefix(const void* bytes, size_t length, int hex_length) {
  tvu_sha256_digest digest;
  char hex[tvu_sha256_digest::hex_length + 1];
  if (!digest.begin() || !digest.update(bytes, length) || !digest.finish(hex)) return std::string();
  return std::string(hex, static_cast<size_t>(hex_length));
}

// Position of the later of the last slash and the last backslash, or 0 when there is none;
// "tmp/a\\b" gives 5.
size_t folder_length(const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* backslash = std::strrchr(path, '\\');
  if (!slash || (backslash && backslash > slash)) slash = backslash;
  return slash ? static_cast<size_t>(slash - path) : 0;
}

}  // namespace

void tvu_temporary_folder_name(const char* temporary_file, ovix_fixed_string* folder) {
  folder->clear();
  const size_t length = folder_length(temporary_file);
  // Length 0 covers both a name with no separator and one whose only separator is first: "/x"
  // gives "/" and "x" gives ".".
  if (length == 0) {
    folder->append(temporary_file[0] == '/' ? "/" : ".");
    return;
  }
  folder->append(std::string(temporary_file, length).c_str());
}

bool tvu_staging_folder_name(const char* temporary_file, const tvu_edition_id& edition, ovix_fixed_string* folder) {
  // Packs source identifier, a has_key byte and the key id into one buffer to hash; without a key
  // the key bytes are zeroed, so stale key_id bytes cannot change the folder name.
  unsigned char id[tvu_update_source_identifier_size + 1 + tvu_minisign_key_id_size];
  std::memcpy(id, edition.update_source_identifier, tvu_update_source_identifier_size);
  id[tvu_update_source_identifier_size] = edition.has_key ? 1 : 0;
  std::memcpy(id + tvu_update_source_identifier_size + 1, edition.key_id, tvu_minisign_key_id_size);
  if (!edition.has_key) std::memset(id + tvu_update_source_identifier_size + 1, 0, tvu_minisign_key_id_size);
  const std::string hex = sha256_hex_prefix(id, sizeof id, 16);
  if (hex.empty()) return false;
  tvu_temporary_folder_name(temporary_file, folder);
  const std::string name = std::string(folder->text) + "/staging-" + hex;
  // The full path must fit the fixed string, terminator included.
  if (name.size() >= static_cast<size_t>(ovix_fixed_string::capacity - 1)) return false;
  folder->clear();
  folder->append(name.c_str());
  return true;
}

std::string tvu_staged_name_of(const char* listed_name) {
  const std::string hex = sha256_hex_prefix(listed_name, std::strlen(listed_name), staged_hex_length);
  return hex.empty() ? std::string() : hex + ".staged";
}

std::string tvu_resume_record_name_of(const std::string& staged_name) {
  // Replaces the last extension: "abc.staged" becomes "abc.resume"; with no dot rfind gives npos,
  // substr keeps the whole name and ".resume" is appended.
  return staged_name.substr(0, staged_name.rfind('.')) + ".resume";
}

bool tvu_file_has_size_and_sha256(const char* path, int64_t size, const char* hash_text) {
  ovix_file_info info;
  // Checking size first avoids hashing a file of the wrong length.
  if (!ovix_filename_get_file_info(path, &info) || !info.is_regular_file || info.size != size) return false;
  ovix_file_owner file(std::fopen(path, "rb"));
  if (!file) return false;
  std::unique_ptr<char[]> block(new (std::nothrow) char[1 << 16]);
  tvu_sha256_digest digest;
  if (!block || !digest.begin()) return false;
  int64_t total = 0;
  for (;;) {
    const size_t got = std::fread(block.get(), 1, 1 << 16, file.get());
    if (got == 0) break;
    total += static_cast<int64_t>(got);
    // Stops as soon as more bytes than the listed size come in, such as from a file that grew
    // while it was read.
    if (total > size || !digest.update(block.get(), got)) return false;
  }
  char hex[tvu_sha256_digest::hex_length + 1];
  return !std::ferror(file.get()) && total == size && digest.finish(hex) && tvu_same_hash_text(hex, hash_text);
}

bool tvu_file_matches_listing(const char* path, int64_t size, const char* hash_text, int check_sha256) {
  // Hashes only when asked to and when the hash text is a full SHA-256 hex string; otherwise only
  // the size and regular-file checks apply.
  if (check_sha256 && hash_text && tvu_is_sha256_hash_text(hash_text))
    return tvu_file_has_size_and_sha256(path, size, hash_text);
  ovix_file_info info;
  return ovix_filename_get_file_info(path, &info) && info.is_regular_file && info.size == size;
}

ovix_fixed_string tvu_installed_path(const char* target_directory, const char* name) {
  while (*name == '/' || *name == '\\') ++name;
  ovix_fixed_string path;
  if (target_directory[0]) path.append(target_directory).append("/");
  path.append(name);
  return path;
}
