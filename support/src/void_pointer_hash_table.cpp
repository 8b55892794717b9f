/*
 * Keeps caller-owned pointers in a chained hash table whose bucket count is a power of two, so
 * mask_ picks a bucket from a hash. The caller supplies thing_hash for stored things, key_hash for
 * lookup keys and thing_matches_key to compare them. find searches only the key's bucket, so a key
 * must hash like the thing it matches. Each node stores its thing's hash, so expansion moves nodes
 * without calling back. remove and clear free nodes, never the things.
 */
#include "ovix/void_pointer_hash_table.h"

#include <cstdio>
#include <cstdlib>

#include "ovix/log.h"

namespace {

constexpr uint32_t initial_capacity = 256;
constexpr int long_chain = 50;

inline uint32_t mix_byte(uint32_t h, uint32_t byte) {
  h += byte;
  h += h << 10;
  h ^= h >> 6;
  return h;
}

}  // namespace

uint32_t ovix_string_hash(const char* text) {
  uint32_t h = 0x5D3B915Du;
  uint32_t n = 0;
  // Each byte is mixed in, then the byte count as four bytes, and a final shift-and-add pass
  // spreads the bits; an empty string still mixes four zero bytes.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p, ++n) h = mix_byte(h, *p);
  h = mix_byte(h, n & 0xFF);
  h = mix_byte(h, (n >> 8) & 0xFF);
  h = mix_byte(h, (n >> 16) & 0xFF);
  h = mix_byte(h, n >> 24);
  h += h << 3;
  h ^= h >> 11;
  h += h << 15;
  return h;
}

ovix_void_pointer_hash_table::ovix_void_pointer_hash_table(thing_hash_function thing_hash, key_hash_function key_hash,
                                                           thing_matches_key_function thing_matches_key)
    : thing_hash_(nullptr),
      key_hash_(nullptr),
      thing_matches_key_(nullptr),
      buckets_(static_cast<node**>(std::calloc(initial_capacity, sizeof(node*)))),
      capacity_(initial_capacity),
      mask_(initial_capacity - 1),
      count_(0) {
  // With no buckets the callbacks stay null, which add, find and remove take as an empty, unusable
  // table.
  if (!buckets_) {
    ovix_log_message("Error in ovix_void_pointer_hash_table(), initial table alloc failed.", ovix_log_startup,
                     ovix_module_support);
    capacity_ = 0;
    mask_ = 0;
    return;
  }
  thing_hash_ = thing_hash;
  key_hash_ = key_hash;
  thing_matches_key_ = thing_matches_key;
}

ovix_void_pointer_hash_table::~ovix_void_pointer_hash_table() { clear(); }

void ovix_void_pointer_hash_table::add(void* thing) {
  // A table without buckets or callbacks (failed creation, or cleared) holds nothing.
  if (!buckets_ || !thing_hash_) {
    ovix_log_message("Error in ovix_void_pointer_hash_table::add(), table has no buckets.", ovix_log_misuse,
                     ovix_module_support);
    return;
  }
  // Grows before inserting once count passes half the capacity: with 256 buckets the add made at
  // count 129 doubles the table to 512.
  if (count_ > capacity_ / 2) expand_hash_table();

  const uint32_t h = thing_hash_(thing);
  const uint32_t bucket = h & mask_;
  int walked = 0;
  for (const node* n = buckets_[bucket]; n; n = n->next, ++walked) {
    // Duplicates are found by pointer identity within the thing's bucket; thing_matches_key is not
    // used here.
    if (n->thing == thing) {
      ovix_log_message("Error in ovix_void_pointer_hash_table::add(), attempt to add duplicate thing.",
                       ovix_log_misuse, ovix_module_support);
      return;
    }
  }
  // A long chain is only logged; the thing is still added.
  if (walked > long_chain) {
    char message[128];
    std::snprintf(message, sizeof message,
                  "Error in ovix_void_pointer_hash_table::add(), found %d things in bucket %d.", walked,
                  static_cast<int>(bucket));
    ovix_log_message(message, ovix_log_hash_chain, ovix_module_support);
  }

  node* added = static_cast<node*>(std::malloc(sizeof(node)));
  if (!added) {
    ovix_log_message("Error in ovix_void_pointer_hash_table::add(), node alloc failed.", ovix_log_startup,
                     ovix_module_support);
    return;
  }
  added->thing = thing;
  added->hash = h;
  // New nodes go at the head of their chain, so among matching things find returns the latest.
  added->next = buckets_[bucket];
  buckets_[bucket] = added;
  ++count_;
}

void* ovix_void_pointer_hash_table::find(const void* key) const {
  if (!buckets_ || !key_hash_) return nullptr;
  for (const node* n = buckets_[key_hash_(key) & mask_]; n; n = n->next) {
    if (thing_matches_key_(n->thing, key)) return n->thing;
  }
  return nullptr;
}

int ovix_void_pointer_hash_table::remove(const void* thing) {
  if (!buckets_ || !thing_hash_) return 0;
  // Walking the address of each link lets the head and inner nodes be unlinked the same way.
  for (node** link = &buckets_[thing_hash_(thing) & mask_]; *link; link = &(*link)->next) {
    node* n = *link;
    if (n->thing == thing) {
      *link = n->next;
      std::free(n);
      --count_;
      return 1;
    }
  }
  return 0;
}

void ovix_void_pointer_hash_table::expand_hash_table() {
  if (!buckets_) return;
  const uint32_t old_capacity = capacity_;
  const uint32_t new_capacity = old_capacity * 2;
  // A doubling that wraps to a smaller value is refused like a failed allocation, and the old
  // table stays in use.
  node** grown = new_capacity > old_capacity
                     ? static_cast<node**>(std::calloc(new_capacity, sizeof(node*)))
                     : nullptr;
  if (!grown) {
    char message[160];
    std::snprintf(message, sizeof message,
                  "Error in ovix_void_pointer_hash_table::expand_hash_table(), unable to allocate table of size "
                  "%d.  Using old table.",
                  static_cast<int>(new_capacity));
    ovix_log_message(message, ovix_log_operation, ovix_module_support);
    return;
  }
  const uint32_t new_mask = new_capacity - 1;
  for (uint32_t i = 0; i < old_capacity; ++i) {
    node* n = buckets_[i];
    while (n) {
      node* next = n->next;
      // The stored hash picks the new bucket: going from 256 to 512 buckets, a node in bucket 5
      // stays at 5 or moves to 261.
      node** head = &grown[n->hash & new_mask];
      n->next = *head;
      *head = n;
      n = next;
    }
  }
  std::free(buckets_);
  buckets_ = grown;
  capacity_ = new_capacity;
  mask_ = new_mask;
}

void ovix_void_pointer_hash_table::clear() {
  if (buckets_) {
    for (uint32_t i = 0; i < capacity_; ++i) {
      node* n = buckets_[i];
      while (n) {
        node* next = n->next;
        std::free(n);
        n = next;
      }
    }
    std::free(buckets_);
  }
  // After clear the callbacks are null, so the table stays empty and add logs misuse.
  thing_hash_ = nullptr;
  key_hash_ = nullptr;
  thing_matches_key_ = nullptr;
  buckets_ = nullptr;
  capacity_ = 0;
  mask_ = 0;
  count_ = 0;
}
