/*
 * Checks the growable pointer array. Its first 64 slots live inside the object; the 65th add moves
 * storage out and doubles capacity, and later growth keeps doubling. Out-of-range reads return
 * null. After destroy the array is inline and empty again and still usable.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "ovix/void_pointer_array.h"

namespace {

// Storage counts as inline when its address lies inside the object's own bytes.
bool storage_is_inline(const ovix_void_pointer_array& array) {
  const auto* begin = reinterpret_cast<const unsigned char*>(&array);
  const auto* storage = reinterpret_cast<const unsigned char*>(array.storage());
  return storage >= begin && storage < begin + sizeof array;
}

// Distinct non-null values: i=0 gives 8, i=1 gives 24.
void* pointer(intptr_t i) { return reinterpret_cast<void*>(i * 16 + 8); }

TEST(VoidPointerArray, HoldsSixtyFourInlineThenDoubles) {
  ovix_void_pointer_array array;
  EXPECT_EQ(0, array.count());
  EXPECT_EQ(64, array.capacity());
  EXPECT_EQ(nullptr, array.at(0));

  for (int i = 0; i < 64; ++i) array.add(pointer(i));
  EXPECT_TRUE(storage_is_inline(array));
  EXPECT_EQ(64, array.capacity());

  array.add(pointer(64));
  EXPECT_FALSE(storage_is_inline(array));
  EXPECT_EQ(128, array.capacity());
  EXPECT_EQ(65, array.count());

  for (int i = 65; i < 129; ++i) array.add(pointer(i));
  EXPECT_EQ(256, array.capacity());
  for (int i = 0; i < 129; ++i) ASSERT_EQ(pointer(i), array.at(i)) << i;
  EXPECT_EQ(nullptr, array.at(129));
  EXPECT_EQ(nullptr, array.at(-1));
  // A null entry is stored and counted like any other.
  array.add(nullptr);
  EXPECT_EQ(130, array.count());

  array.destroy();
  EXPECT_TRUE(storage_is_inline(array));
  EXPECT_EQ(0, array.count());
  array.add(pointer(1));
  EXPECT_EQ(pointer(1), array.at(0));
}

}  // namespace
