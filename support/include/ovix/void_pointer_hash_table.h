// Chained hash table of caller-owned objects ("things") indexed by a key that
// the caller defines through three callbacks, and the library's string hash.
// The table owns its chain nodes and never the things.
#pragma once

#include <cstdint>

// 32-bit hash of a NUL-terminated text: a one-at-a-time hash with this
// library's seed and the text's length mixed in before the final avalanche.
uint32_t ovix_string_hash(const char* text);

class ovix_void_pointer_hash_table {
 public:
  using thing_hash_function = uint32_t (*)(const void* thing);
  using key_hash_function = uint32_t (*)(const void* key);
  // Non-zero when the thing has that key.
  using thing_matches_key_function = int (*)(const void* thing, const void* key);

  // An empty table of 256 buckets. If that first allocation fails the table
  // refuses every insertion and finds nothing.
  ovix_void_pointer_hash_table(thing_hash_function thing_hash, key_hash_function key_hash,
                               thing_matches_key_function thing_matches_key);
  ~ovix_void_pointer_hash_table();
  ovix_void_pointer_hash_table(const ovix_void_pointer_hash_table&) = delete;
  ovix_void_pointer_hash_table& operator=(const ovix_void_pointer_hash_table&) = delete;

  // Inserts the thing at the head of its chain, doubling the buckets first
  // when count exceeds half of them. The very same pointer is refused.
  void add(void* thing);
  // The first thing in the key's chain that matches it, or null.
  void* find(const void* key) const;
  // 1 when that very thing was held and is now removed, else 0.
  int remove(const void* thing);
  // Doubles the buckets, moving nodes by their stored hashes. When the new
  // array cannot be allocated the old one stays in use.
  void expand_hash_table();
  // Frees every node and the buckets and zeroes every field, callbacks
  // included; the things are untouched. The table holds nothing afterwards.
  void clear();

  uint32_t capacity() const { return capacity_; }
  uint32_t mask() const { return mask_; }
  uint32_t count() const { return count_; }

 private:
  struct node {
    void* thing;
    node* next;
    uint32_t hash;  // thing_hash of the thing when it was added
  };

  thing_hash_function thing_hash_;
  key_hash_function key_hash_;
  thing_matches_key_function thing_matches_key_;
  node** buckets_;
  uint32_t capacity_;
  uint32_t mask_;
  uint32_t count_;
};
