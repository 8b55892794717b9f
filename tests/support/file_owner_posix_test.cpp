// The stream owner's close when the buffered bytes cannot be written: a
// device that takes no bytes (/dev/full) makes fclose fail, and close says so.
#include "ovix/file_owner.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

TEST(FileOwner, CloseReportsBytesThatCouldNotBeWritten) {
  std::FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(nullptr, full);
  ovix_file_owner owner(full);
  std::fputs("lost", full);  // buffered: the failure comes at the close
  EXPECT_EQ(EOF, owner.close());
  EXPECT_EQ(nullptr, owner.get());
}

}  // namespace
