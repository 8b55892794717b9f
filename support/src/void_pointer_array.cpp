/*
 * Keeps pointers in inline_slots_ until they are full, then in a heap block that doubles each time
 * it fills. Only the array's own storage is freed, never the pointees.
 */
#include "ovix/void_pointer_array.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ovix/log.h"

ovix_void_pointer_array::ovix_void_pointer_array()
    : storage_(inline_slots_), capacity_(inline_capacity), count_(0) {}

ovix_void_pointer_array::~ovix_void_pointer_array() { destroy(); }

void ovix_void_pointer_array::add(void* pointer) {
  if (count_ == capacity_) {
    const int32_t grown_capacity = capacity_ * 2;
    void** grown = grown_capacity > capacity_
                       ? static_cast<void**>(std::malloc(sizeof(void*) * static_cast<size_t>(grown_capacity)))
                       : nullptr;
    // On failure the pointer is dropped and the array stays as it was.
    if (!grown) {
      char message[128];
      std::snprintf(message, sizeof message, "Error in ovix_void_pointer_array::add(), unable to grow to %d slots.",
                    static_cast<int>(grown_capacity));
      ovix_log_message(message, ovix_log_startup, ovix_module_support);
      return;
    }
    std::memcpy(grown, storage_, sizeof(void*) * static_cast<size_t>(count_));
    // Only a heap block is freed; the inline slots belong to the object.
    if (storage_ != inline_slots_) std::free(storage_);
    storage_ = grown;
    capacity_ = grown_capacity;
  }
  storage_[count_++] = pointer;
}

void* ovix_void_pointer_array::at(int32_t index) const {
  // A stored null also comes back as null, so a null return does not prove the index was out of
  // range.
  return (index < 0 || index >= count_) ? nullptr : storage_[index];
}

void ovix_void_pointer_array::destroy() {
  if (storage_ != inline_slots_) std::free(storage_);
  storage_ = inline_slots_;
  capacity_ = inline_capacity;
  count_ = 0;
}
