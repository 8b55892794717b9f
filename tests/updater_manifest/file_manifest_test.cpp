/*
 * Tests tvu_file_manifest, the saved list of hash, size and name for each installed file. A
 * manifest is filled by load_file or update_entry, trimmed by prune_missing_files and written by
 * save_file, which goes through a ".tmp" file beside the target. fields_of flattens the linked
 * entries into values, so a whole list can be compared in one check. log_capture collects what the
 * manifest logs, so the text, class bits and module of each message can be checked.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "log_capture.h"
#include "talvex/file_manifest.h"
#include "temp_directory.h"

namespace fs = std::filesystem;

namespace {

// The comment block that save_file writes, byte for byte, ahead of the entries; loading skips it.
const char* const header =
    "# This is an automatically generated file - do not modify\n"
    "# It contains a list of the files currently managed by the\n"
    "# updater.  Changing or deleting it may cause your next\n"
    "# update to download far more things than it needs.\n"
    "\n";

struct entry_fields {
  std::string name;
  std::string hash;
  long long size;
  // Equality and the printer below let gtest compare whole vectors of entries and show readable
  // mismatches.
  bool operator==(const entry_fields& o) const { return name == o.name && hash == o.hash && size == o.size; }
};

std::ostream& operator<<(std::ostream& out, const entry_fields& e) {
  return out << "{'" << e.name << "', '" << e.hash << "', " << e.size << "}";
}

std::vector<entry_fields> fields_of(const tvu_file_manifest& manifest) {
  std::vector<entry_fields> result;
  // Walks the list from the head through next, so the result keeps the manifest's own order.
  for (const auto* e = manifest.entries(); e; e = e->next) result.push_back({e->file_name, e->hash_text, e->file_size});
  return result;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

class FileManifest : public ::testing::Test {
 protected:
  temp_directory dir_{"manifest"};
  std::string path_ = dir_ / "update_manifest.lst";

  // Fills a manifest by update_entry, which inserts at the head: the list ends
  // up in the reverse order of the calls.
  void record(tvu_file_manifest& manifest, const std::vector<entry_fields>& installed) {
    for (const auto& e : installed) {
      const tvu_file_manifest_entry remote(e.name.c_str(), e.hash.c_str(), e.size);
      manifest.update_entry(&remote);
    }
  }
};

const std::string hash40 = "0123456789abcdef0123456789abcdef01234567";

TEST_F(FileManifest, SavesTheExactFormatAndLoadsItBack) {
  const std::vector<entry_fields> installed = {
      {"plain.txt", hash40, 5},
      {"dir/inner   spaces.wav", hash40, 1234567890},
      {"trailing blanks \t ", hash40, 0},
      {"negative", "abcdefabcdabcdefabcd", INT32_MIN},
      {"#looks like a comment", hash40, -5},
  };
  tvu_file_manifest manifest;
  record(manifest, installed);
  log_capture log;
  // save_file returns 1 on success, logs nothing and leaves no .tmp file behind.
  ASSERT_EQ(1, manifest.save_file(path_.c_str()));
  EXPECT_TRUE(log.messages().empty());
  EXPECT_FALSE(fs::exists(path_ + ".tmp"));

  // Each line is the hash, a blank, the size right-aligned in 10 characters, a blank and the name
  // as stored, trailing tab and blanks included, so -5 gets eight spaces and -2147483648 runs one
  // character past the width. Lines come in reverse order of the record calls because update_entry
  // inserts at the head.
  const std::string expected = std::string(header) + hash40 + "         -5 #looks like a comment\n" +
                               "abcdefabcdabcdefabcd -2147483648 negative\n" + hash40 +
                               "          0 trailing blanks \t \n" + hash40 + " 1234567890 dir/inner   spaces.wav\n" +
                               hash40 + "          5 plain.txt\n";
  EXPECT_EQ(expected, read_file(path_));

  tvu_file_manifest loaded;
  // The name starting with # loads as an entry, because its line starts with the hash, so only
  // whole lines that start with # are skipped.
  EXPECT_EQ(5, loaded.load_file(path_.c_str()));
  EXPECT_EQ(fields_of(manifest), fields_of(loaded));
  EXPECT_TRUE(log.messages().empty());
}

// Hashes under 20 characters are still saved and loaded as they are, but each one logs one error
// with class bits 0x020 from module 12, while twenty characters pass without a message.
TEST_F(FileManifest, WarnsAboutHashesShorterThanTwentyCharacters) {
  tvu_file_manifest manifest;
  record(manifest, {{"twenty", std::string(20, 'a'), 1}, {"nineteen", std::string(19, 'b'), 2}});
  log_capture log;
  ASSERT_EQ(1, manifest.save_file(path_.c_str()));
  ASSERT_EQ(1u, log.messages().size());
  EXPECT_EQ("Error in tvu_file_manifest::save_file(), file 'nineteen' had short hash len of 19.\n",
            log.messages()[0].text);
  EXPECT_EQ(0x020u, log.messages()[0].class_bits);
  EXPECT_EQ(12, log.messages()[0].module);
  tvu_file_manifest loaded;
  EXPECT_EQ(2, loaded.load_file(path_.c_str()));
  EXPECT_EQ(std::string(19, 'b'), loaded.find_entry("nineteen")->hash_text);
}

TEST_F(FileManifest, ReadsHandWrittenVariants) {
  struct file_case {
    const char* name;
    std::string content;
    int32_t loaded;
    std::vector<entry_fields> entries;
  };
  const std::vector<file_case> cases = {
      {"header only", header, 0, {}},
      {"empty file", "", 0, {}},
      {"CR LF lines", std::string(header) + "0123456789 12 a b\r\n\r\n0123456789 3 c\r\n", 2,
       {{"a b", "0123456789", 12}, {"c", "0123456789", 3}}},
      {"last line without line feed", "0123456789 1 x", 1, {{"x", "0123456789", 1}}},
      {"duplicates kept", "0123456789 1 same\nabcdefabcd 2 same\n", 2,
       {{"same", "0123456789", 1}, {"same", "abcdefabcd", 2}}},
      {"over-long line cut at 1023 characters", "0123456789 1 " + std::string(2000, 'n') + "\n0123456789 2 y\n", 2,
       {{std::string(1010, 'n'), "0123456789", 1}, {"y", "0123456789", 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir_.write_file("update_manifest.lst", c.content);
    tvu_file_manifest manifest;
    // The return value equals count(). A line longer than 1023 characters is cut there: the
    // 13-character "0123456789 1 " prefix leaves 1010 letters of name, and the rest of that line
    // is dropped instead of being read as a new line.
    EXPECT_EQ(c.loaded, manifest.load_file(path_.c_str()));
    EXPECT_EQ(c.entries, fields_of(manifest));
    EXPECT_EQ(c.loaded, manifest.count());
  }
}

// find_entry returns one of the two duplicates, and save_file writes both back in their loaded
// order.
TEST_F(FileManifest, DuplicateNamesAreAllWrittenBack) {
  dir_.write_file("update_manifest.lst", std::string(header) + hash40 + " 1 same\n" + hash40 + " 2 same\n");
  tvu_file_manifest manifest;
  ASSERT_EQ(2, manifest.load_file(path_.c_str()));
  const tvu_file_manifest_entry* found = manifest.find_entry("same");
  ASSERT_NE(nullptr, found);
  EXPECT_STREQ("same", found->file_name);
  ASSERT_EQ(1, manifest.save_file(path_.c_str()));
  EXPECT_EQ(std::string(header) + hash40 + "          1 same\n" + hash40 + "          2 same\n", read_file(path_));
}

// A line with a hash and a size but no name fails the whole load with -1 and logs the message and
// the bad line as two texts; a missing file also gives -1.
TEST_F(FileManifest, OneBadLineMakesTheFileUnusable) {
  dir_.write_file("update_manifest.lst", std::string(header) + "0123456789 1 good\n0123456789 12\n0123456789 3 x\n");
  tvu_file_manifest manifest;
  log_capture log;
  EXPECT_EQ(-1, manifest.load_file(path_.c_str()));
  const std::vector<std::string> expected = {"Syntax error in file manifest - missing file name for line:",
                                             "0123456789 12"};
  EXPECT_EQ(expected, log.texts());

  EXPECT_EQ(-1, manifest.load_file((dir_ / "missing.lst").c_str()));
}

// update_entry replaces the hash and size of an entry with the same name where it stands, so b
// stays last with its new values, while each new name goes to the head.
TEST_F(FileManifest, UpdateEntryReplacesOrInsertsAtTheHead) {
  dir_.write_file("update_manifest.lst", std::string(header) + "0123456789 1 a\n0123456789 2 b\n");
  tvu_file_manifest manifest;
  ASSERT_EQ(2, manifest.load_file(path_.c_str()));
  record(manifest, {{"new1", "aaaaaaaaaa", 10}, {"b", "bbbbbbbbbb", 20}, {"new2", "cccccccccc", 30}});
  const std::vector<entry_fields> expected = {{"new2", "cccccccccc", 30},
                                              {"new1", "aaaaaaaaaa", 10},
                                              {"a", "0123456789", 1},
                                              {"b", "bbbbbbbbbb", 20}};
  EXPECT_EQ(expected, fields_of(manifest));
  EXPECT_EQ(4, manifest.count());
  EXPECT_EQ(manifest.entries(), manifest.find_entry("new2"));
  EXPECT_EQ(nullptr, manifest.find_entry("B")) << "names are compared case-sensitively";
  EXPECT_EQ(nullptr, manifest.find_entry(nullptr));
}

TEST_F(FileManifest, PrunesAgainstTheFilesOnDisk) {
  dir_.write_file("base/kept", "12345");
  dir_.write_file("base/sub/same size other content", "abcde");
  dir_.write_file("base/grew", "123456");
  fs::create_directories(dir_.path() / "base" / "now a directory");
  const std::string lines = std::string(header) + "0123456789 5 kept\n" + "0123456789 5 missing\n" +
                            "0123456789 5 sub/same size other content\n" + "0123456789 5 grew\n" +
                            "0123456789 5 now a directory\n" + "0123456789 5 kept\n";
  dir_.write_file("update_manifest.lst", lines);

  tvu_file_manifest manifest;
  ASSERT_EQ(6, manifest.load_file(path_.c_str()));
  // An entry survives only if its file under the base exists as a regular file of the listed size;
  // the contents are not read, so the same-size file stays, and both "kept" lines stay. The call
  // returns the number left, 3 of 6.
  EXPECT_EQ(3, manifest.prune_missing_files((dir_ / "base").c_str()));
  const std::vector<entry_fields> expected = {{"kept", "0123456789", 5},
                                              {"sub/same size other content", "0123456789", 5},
                                              {"kept", "0123456789", 5}};
  EXPECT_EQ(expected, fields_of(manifest));
  EXPECT_EQ(3, manifest.count());
  EXPECT_EQ(nullptr, manifest.find_entry("grew"));
  EXPECT_NE(nullptr, manifest.find_entry("kept"));

  // Without a base directory the names are relative to the current directory.
  current_directory_scope cwd(dir_.path() / "base");
  // An empty base and a null base both resolve names against the current directory; once kept is
  // deleted, both of its entries go, leaving 1.
  EXPECT_EQ(3, manifest.prune_missing_files(""));
  fs::remove(dir_.path() / "base" / "kept");
  EXPECT_EQ(1, manifest.prune_missing_files(nullptr));
  EXPECT_STREQ("sub/same size other content", manifest.entries()->file_name);
  EXPECT_EQ(nullptr, manifest.find_entry("kept"));
}

TEST_F(FileManifest, SaveReplacesTheOldManifestOrFailsWithoutTouchingIt) {
  dir_.write_file("update_manifest.lst", "old content\n");
  tvu_file_manifest manifest;
  record(manifest, {{"f", hash40, 1}});
  // A stale temporary file from an interrupted run is simply overwritten.
  dir_.write_file("update_manifest.lst.tmp", "stale partial line 0123");
  // On success the old target is replaced whole and the stale temporary file is gone.
  ASSERT_EQ(1, manifest.save_file(path_.c_str()));
  EXPECT_EQ(std::string(header) + hash40 + "          1 f\n", read_file(path_));
  EXPECT_FALSE(fs::exists(path_ + ".tmp"));

  struct failure_case {
    const char* name;
    std::string path;
  };
  fs::create_directories(dir_.path() / "manifest is a directory");
  fs::create_directories(dir_.path() / "temporary is a directory.lst.tmp");
  dir_.write_file("temporary is a directory.lst", "untouched");
  const std::vector<failure_case> failures = {
      {"missing directory", dir_ / "no such dir/update_manifest.lst"},
      {"target is a directory", dir_ / "manifest is a directory"},
      {"temporary name taken by a directory", dir_ / "temporary is a directory.lst"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    log_capture log;
    // Each failure returns 0 and logs one message with class bits 0x010 from module 12, so it is
    // told apart from the 0x020 short-hash warning.
    EXPECT_EQ(0, manifest.save_file(f.path.c_str()));
    const std::vector<std::string> expected = {"Error in tvu_file_manifest::save_file() - unable to save file '" +
                                               f.path + "'."};
    EXPECT_EQ(expected, log.texts());
    ASSERT_EQ(1u, log.messages().size());
    EXPECT_EQ(0x010u, log.messages()[0].class_bits);
    EXPECT_EQ(12, log.messages()[0].module);
  }
  // The failures left the directory in the target's place still empty, and the real file beside
  // the directory-named temporary kept its content.
  EXPECT_TRUE(fs::is_directory(dir_.path() / "manifest is a directory"));
  EXPECT_TRUE(fs::is_empty(dir_.path() / "manifest is a directory"));
  EXPECT_FALSE(fs::exists(dir_.path() / "manifest is a directory.tmp")) << "a failed replace removes its temporary file";
  EXPECT_EQ("untouched", read_file(dir_ / "temporary is a directory.lst"));
}

}  // namespace
