// An owning list of manifest entries, linked through their next fields: the
// manifest, the exclude list and the fetched update list each hold one.
#pragma once

#include <memory>

#include "talvex/manifest_line.h"

class tvu_manifest_entry_list {
 public:
  tvu_manifest_entry_list() = default;
  // Frees the entries one by one: a list of millions must not recurse.
  ~tvu_manifest_entry_list() { clear(); }
  tvu_manifest_entry_list(const tvu_manifest_entry_list&) = delete;
  tvu_manifest_entry_list& operator=(const tvu_manifest_entry_list&) = delete;

  // The first entry, or null; the others follow through next.
  tvu_file_manifest_entry* head() const { return head_; }

  // Links entry (one entry, not null, its next null) after the last one.
  void append(std::unique_ptr<tvu_file_manifest_entry> entry);
  // Links entry (one entry, not null) before the first one.
  void prepend(std::unique_ptr<tvu_file_manifest_entry> entry);
  // Calls drop with each entry in list order; an entry it answers true for is
  // unlinked and freed right after the call.
  template <typename Drop>
  void remove_if(Drop&& drop) {
    tvu_file_manifest_entry** link = &head_;
    while (*link) {
      tvu_file_manifest_entry* entry = *link;
      if (!drop(entry)) {
        link = &entry->next;
        continue;
      }
      *link = entry->next;
      if (tail_ == &entry->next) tail_ = link;
      delete entry;
    }
  }
  void clear();

 private:
  tvu_file_manifest_entry* head_ = nullptr;
  tvu_file_manifest_entry** tail_ = &head_;  // the link the next appended entry goes into
};
