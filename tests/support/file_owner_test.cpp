// The stream owner: which of its operations close the stream (seen as the
// buffered bytes reaching the file), which hand it over untouched, and what
// close() reports.
#include "ovix/file_owner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "temp_directory.h"

namespace {

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A stream with bytes waiting in its buffer (a file stream is fully
// buffered): they reach the file only when the stream is flushed or closed.
std::FILE* stream_with_pending_bytes(const std::string& path, const char* bytes) {
  std::FILE* stream = std::fopen(path.c_str(), "wb");
  EXPECT_NE(nullptr, stream);
  if (stream) std::fputs(bytes, stream);
  return stream;
}

TEST(FileOwner, ClosesTheStreamWhenItGoes) {
  temp_directory dir("owner");
  const std::string path = dir / "a";
  {
    ovix_file_owner owner(stream_with_pending_bytes(path, "kept"));
    EXPECT_NE(nullptr, owner.get());
    EXPECT_TRUE(owner);
    EXPECT_EQ("", contents(path));  // still buffered
  }
  EXPECT_EQ("kept", contents(path));
  // Closed, not just flushed: Windows refuses to remove a file that is open.
  EXPECT_EQ(0, std::remove(path.c_str()));
}

TEST(FileOwner, CloseReportsTheResultAndLeavesNothingHeld) {
  temp_directory dir("owner");
  const std::string path = dir / "a";
  ovix_file_owner owner(stream_with_pending_bytes(path, "closed"));
  EXPECT_EQ(0, owner.close());
  EXPECT_EQ(nullptr, owner.get());
  EXPECT_FALSE(owner);
  EXPECT_EQ("closed", contents(path));
  EXPECT_EQ(0, owner.close());  // nothing held: nothing to fail
  // A close that fails: file_owner_posix_test.cpp.
}

TEST(FileOwner, ReleaseHandsTheStreamOverOpen) {
  temp_directory dir("owner");
  const std::string path = dir / "a";
  std::FILE* stream = stream_with_pending_bytes(path, "first");
  std::FILE* released = nullptr;
  {
    ovix_file_owner owner(stream);
    released = owner.release();
    EXPECT_EQ(nullptr, owner.get());
  }
  ASSERT_EQ(stream, released);
  EXPECT_EQ("", contents(path));  // not closed, so not flushed either
  std::fputs(" second", released);
  EXPECT_EQ(0, std::fclose(released));
  EXPECT_EQ("first second", contents(path));
}

TEST(FileOwner, ResetClosesTheOldStreamAndHoldsTheNew) {
  temp_directory dir("owner");
  const std::string first = dir / "first";
  const std::string second = dir / "second";
  ovix_file_owner owner(stream_with_pending_bytes(first, "one"));
  std::FILE* next = std::fopen(second.c_str(), "wb");
  ASSERT_NE(nullptr, next);
  std::fputs("two", next);
  owner.reset(next);
  EXPECT_EQ("one", contents(first));
  EXPECT_EQ(next, owner.get());
  owner.reset();
  EXPECT_EQ(nullptr, owner.get());
  EXPECT_EQ("two", contents(second));
}

TEST(FileOwner, MovingPassesTheStreamOnAndClosesTheOneReplaced) {
  temp_directory dir("owner");
  const std::string first = dir / "first";
  const std::string second = dir / "second";
  std::FILE* stream = stream_with_pending_bytes(first, "moved");
  ovix_file_owner source(stream);
  ovix_file_owner moved(std::move(source));
  EXPECT_EQ(nullptr, source.get());
  EXPECT_EQ(stream, moved.get());

  std::FILE* other = std::fopen(second.c_str(), "wb");
  ASSERT_NE(nullptr, other);
  std::fputs("replaced", other);
  ovix_file_owner target(other);
  target = std::move(moved);
  EXPECT_EQ("replaced", contents(second));
  EXPECT_EQ(stream, target.get());
  EXPECT_EQ(nullptr, moved.get());
  EXPECT_EQ("", contents(first));
  target.reset();
  EXPECT_EQ("moved", contents(first));
}

}  // namespace
