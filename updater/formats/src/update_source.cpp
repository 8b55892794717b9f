/*
 * Builds and reads the built-in update source block: the identifier bytes, followed by a
 * tvu_update_config record enciphered with ovix_trivial_crypt_block under a key made from the
 * identifier as hex text. Decoding takes the key from the block's own leading bytes and reports
 * whether the fixed validation marker came out intact. Encoding keeps the plain record on the
 * stack and wipes it before returning.
 */
#include "talvex/update_source.h"

#include <cstdio>
#include <cstring>

#include "ovix/fixed_string.h"
#include "ovix/trivial_crypt.h"

// Chosen once; changing it invalidates every block built before.
const unsigned char tvu_update_source_marker[16] = {0x01, 0x85, 0xf9, 0x59, 0x49, 0x62, 0x45, 0xa8,
                                                    0x74, 0x0c, 0xff, 0xae, 0x30, 0xe4, 0xbc, 0xa4};

namespace {

// The key text: the identifier bytes in stored order, two lowercase hex digits each.
void build_key_text(const unsigned char* identifier, ovix_wiping_fixed_string& key) {
  // Two lowercase hex digits per byte, so bytes 0x0a, 0xff give "0aff" and the key text is twice
  // the identifier size.
  for (int i = 0; i < tvu_update_source_identifier_size; ++i) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", identifier[i]);
    key.append(digits);
  }
}

// A null text is stored as empty. Text that fills the slot is refused, because the slot must also
// hold the terminating zero.
bool copy_text(char* slot, size_t slot_size, const char* text) {
  const size_t length = text ? std::strlen(text) : 0;
  if (length >= slot_size) return false;
  std::memcpy(slot, text ? text : "", length + 1);
  return true;
}

}  // namespace

int tvu_decode_update_source(const unsigned char* block, tvu_update_config* record) {
  ovix_wiping_fixed_string key;
  build_key_text(block, key);
  // The record holds the deciphered bytes whether or not the marker matches.
  ovix_trivial_crypt_block(reinterpret_cast<char*>(record), sizeof *record,
                           reinterpret_cast<const char*>(block + tvu_update_source_identifier_size),
                           sizeof *record, key.text);
  // 1 when the marker matches, else 0.
  return std::memcmp(record->validation_marker, tvu_update_source_marker, sizeof tvu_update_source_marker) == 0;
}

int tvu_encode_update_source(const unsigned char* identifier, const char* server_name, const char* root_path,
                             const char* update_list_file_name, unsigned char* block) {
  tvu_update_config record;
  // Zeroing first makes the bytes after each text and any padding the same on every build.
  std::memset(&record, 0, sizeof record);
  std::memcpy(record.validation_marker, tvu_update_source_marker, sizeof record.validation_marker);
  const bool fits = copy_text(record.server_name, sizeof record.server_name, server_name) &&
                    copy_text(record.root_path, sizeof record.root_path, root_path) &&
                    copy_text(record.update_list_file_name, sizeof record.update_list_file_name,
                              update_list_file_name);
  int ok = 0;
  if (fits) {
    ovix_wiping_fixed_string key;
    build_key_text(identifier, key);
    std::memcpy(block, identifier, tvu_update_source_identifier_size);
    // Success only when the cipher reports the whole record as written.
    ok = ovix_trivial_crypt_block(reinterpret_cast<char*>(block + tvu_update_source_identifier_size),
                                  sizeof record, reinterpret_cast<const char*>(&record), sizeof record,
                                  key.text) == static_cast<int32_t>(sizeof record);
  }
  // Runs whether or not the texts fit, so no plain copy stays on the stack.
  tvu_wipe_update_source(&record);
  return ok;
}

void tvu_wipe_update_source(tvu_update_config* record) {
  // Volatile writes keep the compiler from dropping the clearing of a record that is about to go
  // out of use.
  volatile unsigned char* p = reinterpret_cast<volatile unsigned char*>(record);
  for (size_t i = 0; i < sizeof *record; ++i) p[i] = 0;
}
