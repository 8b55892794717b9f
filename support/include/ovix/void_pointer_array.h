// Growable array of pointers it does not own; the first 64 need no allocation.
#pragma once

#include <cstdint>

class ovix_void_pointer_array {
 public:
  static constexpr int32_t inline_capacity = 64;

  ovix_void_pointer_array();
  ~ovix_void_pointer_array();
  ovix_void_pointer_array(const ovix_void_pointer_array&) = delete;
  ovix_void_pointer_array& operator=(const ovix_void_pointer_array&) = delete;

  // Appends the pointer, doubling the storage when it is full. When the
  // larger storage cannot be allocated the pointer is dropped and logged.
  void add(void* pointer);
  int32_t count() const { return count_; }
  int32_t capacity() const { return capacity_; }
  // The pointer at index, or null when index is negative or not below count.
  void* at(int32_t index) const;
  // The slot array in use: the inline slots until more than 64 are held.
  void* const* storage() const { return storage_; }
  // Frees an allocated slot array and empties the array, which is usable again.
  void destroy();

 private:
  void* inline_slots_[inline_capacity];
  void** storage_;
  int32_t capacity_;
  int32_t count_;
};
