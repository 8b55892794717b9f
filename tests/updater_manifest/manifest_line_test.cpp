/*
 * Tests parse_manifest_line and tvu_write_manifest_line: which lines give an entry, which are
 * accepted without one, and which are refused with logged syntax errors, plus the exact bytes
 * written for a hash, a size and a name. Parsing cases check the hash, the 64-bit size and the
 * name left in the new entry, and that accepted lines log nothing. Writing cases gather the pieces
 * handed to the writer callback and show that a failing piece ends the write.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "log_capture.h"
#include "talvex/file_manifest.h"

namespace {

// One accepted line; has_entry is false for a line that parses but gives no entry (blank or
// comment), and then hash, size and name are unused.
struct good_line {
  const char* line;
  bool has_entry;
  const char* hash;
  long long size;
  const char* name;
};

TEST(ManifestLine, AcceptsTheSyntax) {
  // Fields are split by any run of blanks, tabs or newlines; the size takes its leading signed
  // digits (a lone + gives 0, 12abc gives 12); the name is the rest of the line as it stands,
  // inner spaces, trailing blanks, CR and # included; only an empty or all-blank line, or one
  // starting with # after blanks, gives no entry.
  const std::vector<good_line> cases = {
      {"0123456789 12 dir/my file.txt", true, "0123456789", 12, "dir/my file.txt"},
      {"  \t0123456789abcdefABCDEF+x \t 12abc\t name", true, "0123456789abcdefABCDEF+x", 12, "name"},
      {"abcdefabcd + a", true, "abcdefabcd", 0, "a"},
      {"abcdefabcd -5 a", true, "abcdefabcd", -5, "a"},
      {"abcdefabcd -2147483648 negative", true, "abcdefabcd", INT32_MIN, "negative"},
      // Sizes are 64-bit: files of 2 GiB and more, up to the largest 64-bit number.
      {"abcdefabcd 2147483648 two GiB", true, "abcdefabcd", 2147483648LL, "two GiB"},
      {"abcdefabcd 99999999999 eleven digits", true, "abcdefabcd", 99999999999LL, "eleven digits"},
      {"abcdefabcd 9223372036854775807 largest", true, "abcdefabcd", INT64_MAX, "largest"},
      {"abcdefabcd -9223372036854775808 smallest", true, "abcdefabcd", INT64_MIN, "smallest"},
      {"abcdefabcd 0 trailing blanks \t ", true, "abcdefabcd", 0, "trailing blanks \t "},
      {"abcdefabcd 7   inner   spaces", true, "abcdefabcd", 7, "inner   spaces"},
      {"abcdefabcd\n7\nname\r", true, "abcdefabcd", 7, "name\r"},
      {"abcdefabcd 7 #not a comment", true, "abcdefabcd", 7, "#not a comment"},
      {"", false, nullptr, 0, nullptr},
      {" \t ", false, nullptr, 0, nullptr},
      {"# This is an automatically generated file - do not modify", false, nullptr, 0, nullptr},
      {"\t#comment after blanks", false, nullptr, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    log_capture log;
    // Preset to a non-null value so the test shows the parser writes null for a line without an
    // entry, instead of leaving the variable alone.
    tvu_file_manifest_entry* raw = reinterpret_cast<tvu_file_manifest_entry*>(1);
    // A result of 1 means the line is acceptable, entry or not; the error test shows 0 for a
    // syntax error.
    ASSERT_EQ(1, parse_manifest_line("file manifest", c.line, &raw));
    // The caller owns the parsed entry; unique_ptr frees it with delete.
    std::unique_ptr<tvu_file_manifest_entry> entry(raw);
    EXPECT_TRUE(log.messages().empty());
    ASSERT_EQ(c.has_entry, entry != nullptr);
    if (!entry) continue;
    EXPECT_STREQ(c.hash, entry->hash_text);
    EXPECT_EQ(c.size, entry->file_size);
    EXPECT_STREQ(c.name, entry->file_name);
    // A freshly parsed entry is linked to nothing.
    EXPECT_EQ(nullptr, entry->next);
  }
}

// A 7000-character hash is accepted but cut to its first 5999 characters, and the rest of the line
// still parses as size 1 and name n.
TEST(ManifestLine, KeepsAtMost5999HashCharacters) {
  const std::string hash(7000, 'a');
  tvu_file_manifest_entry* raw = nullptr;
  ASSERT_EQ(1, parse_manifest_line("file manifest", (hash + " 1 n").c_str(), &raw));
  std::unique_ptr<tvu_file_manifest_entry> entry(raw);
  EXPECT_EQ(hash.substr(0, 5999), entry->hash_text);
  EXPECT_STREQ("n", entry->file_name);
}

// ending is the text expected after "Syntax error in" and the source name in the first logged
// message.
struct bad_line {
  const char* line;
  const char* ending;
};

TEST(ManifestLine, ReportsEachSyntaxErrorWithTheLine) {
  const char* const hash_error = " - bad or missing hash field for line:";
  const char* const size_error = " - bad or missing file size for line:";
  const char* const name_error = " - missing file name for line:";
  // Hash errors: a leading A, fewer than ten characters before a blank or tab, or a g among the
  // first ten. Size errors: no size, a sign or letter without digits, or a value outside the
  // 64-bit range. Name errors: nothing but blanks or a CR after the size.
  const std::vector<bad_line> cases = {
      {"A123456789 12 name", hash_error},
      {"012345678 12 name", hash_error},
      {"  012345678", hash_error},
      {"0123456g89 12 name", hash_error},
      {"012345678\t9 1 x", hash_error},
      {"0123456789", size_error},
      {"0123456789   ", size_error},
      {"0123456789 -x name", size_error},
      {"0123456789 - name", size_error},
      {"0123456789 x12 name", size_error},
      // A size beyond the 64-bit range is no size (it never saturates into another one).
      {"0123456789 9223372036854775808 name", size_error},
      {"0123456789 -9223372036854775809 name", size_error},
      {"0123456789 99999999999999999999999 name", size_error},
      {"0123456789 12", name_error},
      {" 0123456789 12 \t", name_error},
      {"0123456789 12\r", name_error},
  };
  // Every case runs under two source names to show the name is put into the message as given.
  for (const char* source : {"file manifest", "downloaded data"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.line);
      log_capture log;
      // Preset to non-null so the test shows that a refused line writes null.
      tvu_file_manifest_entry* entry = reinterpret_cast<tvu_file_manifest_entry*>(1);
      EXPECT_EQ(0, parse_manifest_line(source, c.line, &entry));
      EXPECT_EQ(nullptr, entry);
      // Two messages are logged: the heading with the source and the error kind, then the
      // offending line on its own.
      const std::vector<std::string> expected = {std::string("Syntax error in ") + source + c.ending, c.line};
      EXPECT_EQ(expected, log.texts());
      for (const auto& m : log.messages()) {
        // Every message carries class bits 0x010 and module 12.
        EXPECT_EQ(0x010u, m.class_bits);
        EXPECT_EQ(12, m.module);
      }
    }
  }
}

// The written line, compared with the bytes the updater and the publisher have
// always written; each piece goes through the writer in order.
TEST(ManifestLine, WritesTheHashTheSizeInTenCharactersAndTheName) {
  struct written_line {
    const char* hash;
    long long size;
    const char* name;
    const char* line;
  };
  // The size is right-aligned in ten characters after one space, so 12 becomes eight spaces then
  // 12; wider numbers just widen the field. An empty hash still gets its separating space, and the
  // name is written as given, then a newline.
  const std::vector<written_line> cases = {
      {"0123456789abcdef", 12, "dir/my file.txt", "0123456789abcdef         12 dir/my file.txt\n"},
      {"abcdefabcd", 0, "empty", "abcdefabcd          0 empty\n"},
      {"abcdefabcd", 2147483647, "largest", "abcdefabcd 2147483647 largest\n"},
      {"abcdefabcd", -5, "negative", "abcdefabcd         -5 negative\n"},
      {"abcdefabcd", INT32_MIN, "wider", "abcdefabcd -2147483648 wider\n"},
      {"abcdefabcd", 4294967296LL, "four GiB", "abcdefabcd 4294967296 four GiB\n"},
      {"abcdefabcd", INT64_MAX, "widest", "abcdefabcd 9223372036854775807 widest\n"},
      {"", 7, " blanks kept ", "          7  blanks kept \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string line;
    // The callback gets each piece as text and returns whether it was stored; here it appends and
    // always succeeds.
    EXPECT_TRUE(tvu_write_manifest_line(c.hash, c.size, c.name, [&line](const char* text) {
      line += text;
      return true;
    }));
    EXPECT_EQ(c.line, line);
  }
}

TEST(ManifestLine, WritingStopsAtTheFirstFailedPiece) {
  // For failing 0 to 3 the callback fails on call number failing, counted from 0; a call count of
  // failing + 1 shows nothing more is written after that piece, and that the line goes out in at
  // least four pieces.
  for (int failing = 0; failing < 4; ++failing) {
    SCOPED_TRACE(failing);
    int calls = 0;
    EXPECT_FALSE(tvu_write_manifest_line("abcdefabcd", 1, "name", [&calls, failing](const char*) {
      return calls++ != failing;
    }));
    EXPECT_EQ(failing + 1, calls);
  }
}

}  // namespace
