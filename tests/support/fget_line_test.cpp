/*
 * Reads whole files through fget_line with a chosen buffer size and checks each call: it returns
 * one more than the length of the text it stored, returns 0 at end of input, and treats a line
 * feed, a carriage return or a NUL byte as the end of a line. A line that fills the buffer is cut,
 * warned about in two messages, and the rest of it is skipped.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "log_capture.h"
#include "ovix/file_system.h"
#include "temp_directory.h"

namespace {

using line = std::pair<int, std::string>;  // result of fget_line, text stored

std::vector<line> read_all(const std::string& path, int size) {
  FILE* file = std::fopen(path.c_str(), "rb");
  EXPECT_NE(nullptr, file);
  std::vector<line> lines;
  if (!file) return lines;
  // The 16 spare bytes are filled with '#', so a missing terminator shows up as stray '#'
  // characters in the length check below.
  std::vector<char> buffer(static_cast<size_t>(size) + 16, '#');
  for (;;) {
    const int result = fget_line(file, buffer.data(), size);
    if (result == 0) break;
    lines.emplace_back(result, std::string(buffer.data()));
    EXPECT_EQ(static_cast<size_t>(result - 1), lines.back().second.size());
    // Bounds the loop so that a reader that never returns 0 fails the test instead of hanging it.
    if (lines.size() > 100) break;
  }
  // The end of input stays the end of input.
  EXPECT_EQ(0, fget_line(file, buffer.data(), size));
  std::fclose(file);
  return lines;
}

struct line_case {
  const char* name;
  std::string bytes;
  int size;
  std::vector<line> expected;
};

TEST(FgetLine, SplitsLinesAtEveryTerminator) {
  const std::vector<line_case> cases = {
      {"empty file", "", 16, {}},
      {"last line without line feed", "first\nlast", 16, {{6, "first"}, {5, "last"}}},
      {"CR LF gives an extra empty line", "a\r\nbc\r\n", 16, {{2, "a"}, {1, ""}, {3, "bc"}, {1, ""}}},
      {"lone carriage return", "a\rb", 16, {{2, "a"}, {2, "b"}}},
      {"embedded NUL ends a line", std::string("ab\0cd\n", 6), 16, {{3, "ab"}, {3, "cd"}}},
      {"empty lines", "\n\nx\n", 16, {{1, ""}, {1, ""}, {2, "x"}}},
      {"one short of full", "abcdef\n", 8, {{7, "abcdef"}}},
      {"high bytes are ordinary", "\xe9t\xe9\xff\n", 8, {{5, "\xe9t\xe9\xff"}}},
  };
  temp_directory dir("fget");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_capture log;
    EXPECT_EQ(c.expected, read_all(dir.write_file("input.txt", c.bytes), c.size));
    EXPECT_TRUE(log.messages().empty());
  }
}

TEST(FgetLine, OverlongLineIsCutWarnedAndSkipped) {
  temp_directory dir("fget");
  std::string long_line;
  for (int i = 0; i < 1500; ++i) long_line += static_cast<char>('a' + i % 26);
  const std::string path = dir.write_file("input.txt", long_line + "\nnext line\r\n");

  log_capture log;
  // With size 1024 at most 1023 characters are stored and the call returns 1024. The other 477
  // characters of that line are dropped, so the next call starts at "next line", and its CR LF
  // still yields a trailing empty line.
  const std::vector<line> expected = {{1024, long_line.substr(0, 1023)}, {10, "next line"}, {1, ""}};
  EXPECT_EQ(expected, read_all(path, 1024));
  ASSERT_EQ(2u, log.messages().size());
  EXPECT_EQ("Warning in fget_line(), string overflow.  String was:", log.messages()[0].text);
  EXPECT_EQ(long_line.substr(0, 1023), log.messages()[1].text);
  for (const auto& m : log.messages()) {
    EXPECT_EQ(0x002u, m.class_bits);
    EXPECT_EQ(1, m.module);
  }
}

TEST(FgetLine, LineThatExactlyFillsTheBufferIsWarned) {
  temp_directory dir("fget");
  // 1023 characters plus a line feed fill a 1024 buffer exactly, and that counts as an overflow.
  // The last 1022 characters, with no line feed, return 1023 without a warning.
  const std::string path = dir.write_file("input.txt", std::string(1023, 'x') + "\n" + std::string(1022, 'y'));
  log_capture log;
  const std::vector<line> expected = {{1024, std::string(1023, 'x')}, {1023, std::string(1022, 'y')}};
  EXPECT_EQ(expected, read_all(path, 1024));
  EXPECT_EQ(2u, log.messages().size());
}

}  // namespace
