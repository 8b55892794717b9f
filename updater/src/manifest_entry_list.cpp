/*
 * Holds a singly linked list of owned manifest entries; tail_ points at the last entry's next
 * field, or at head_ when empty, so append takes constant time.
 */
#include "talvex/manifest_entry_list.h"

void tvu_manifest_entry_list::append(std::unique_ptr<tvu_file_manifest_entry> entry) {
  *tail_ = entry.release();
  tail_ = &(*tail_)->next;
}

void tvu_manifest_entry_list::prepend(std::unique_ptr<tvu_file_manifest_entry> entry) {
  entry->next = head_;
  if (!head_) tail_ = &entry->next;
  head_ = entry.release();
}

void tvu_manifest_entry_list::clear() {
  while (head_) {
    tvu_file_manifest_entry* next = head_->next;
    delete head_;
    head_ = next;
  }
  tail_ = &head_;
}
