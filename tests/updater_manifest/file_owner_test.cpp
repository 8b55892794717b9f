// The stream owner: a stream it holds is closed (and so its buffer written)
// when the owner goes, on reset and on close; a released one stays open.
// Removing the file shows it closed on Windows, which refuses to remove an
// open file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "file_owner.h"
#include "temp_directory.h"

namespace {

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A stream with "abc" waiting in its buffer: the file is empty until it is
// flushed or closed.
std::FILE* buffered_stream(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return nullptr;
  std::setvbuf(file, nullptr, _IOFBF, 4096);
  std::fputs("abc", file);
  return file;
}

TEST(FileOwner, ClosesItsStreamWhenItGoes) {
  temp_directory dir("owner");
  const std::string path = dir / "f";
  {
    file_owner file(buffered_stream(path));
    ASSERT_TRUE(file);
    EXPECT_EQ("", contents(path));
  }
  EXPECT_EQ("abc", contents(path));
  EXPECT_EQ(0, std::remove(path.c_str()));
}

TEST(FileOwner, ResetClosesTheStreamItHeld) {
  temp_directory dir("owner");
  const std::string first = dir / "first", second = dir / "second";
  file_owner file(buffered_stream(first));
  file.reset(buffered_stream(second));
  EXPECT_EQ("abc", contents(first));
  EXPECT_EQ(0, std::remove(first.c_str()));
  EXPECT_EQ("", contents(second));
  file.reset();
  EXPECT_FALSE(file);
  EXPECT_EQ("abc", contents(second));
  EXPECT_EQ(0, std::remove(second.c_str()));
}

TEST(FileOwner, CloseReturnsTheResultAndLeavesNothingToClose) {
  temp_directory dir("owner");
  const std::string path = dir / "f";
  file_owner file(buffered_stream(path));
  EXPECT_EQ(0, file.close());
  EXPECT_EQ("abc", contents(path));
  EXPECT_EQ(0, std::remove(path.c_str()));
  EXPECT_EQ(nullptr, file.get());
  EXPECT_EQ(0, file.close()) << "nothing held";
}

TEST(FileOwner, AReleasedStreamStaysOpen) {
  temp_directory dir("owner");
  const std::string path = dir / "f";
  std::FILE* released;
  {
    file_owner file(buffered_stream(path));
    released = file.release();
    EXPECT_EQ(nullptr, file.get());
  }
  ASSERT_NE(nullptr, released);
  EXPECT_EQ("", contents(path));
  EXPECT_EQ(0, std::fclose(released));
  EXPECT_EQ("abc", contents(path));
}

TEST(FileOwner, MovingHandsTheStreamOver) {
  temp_directory dir("owner");
  const std::string path = dir / "f";
  file_owner target;
  {
    file_owner source(buffered_stream(path));
    target = std::move(source);
    EXPECT_FALSE(source);
  }
  EXPECT_EQ("", contents(path)) << "the moved-from owner closed nothing";
  target.reset();
  EXPECT_EQ("abc", contents(path));
}

}  // namespace
