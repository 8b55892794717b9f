/*
 * Checks the ovix file-system helpers on a real temporary directory: recursive directory creation,
 * the writeable-directory probe, file information, logging of null arguments, replacing a file and
 * flushing it to disk. The FileSystem fixture makes that directory current, so the relative paths
 * in the tests land inside it. When a helper fails, it appends the path it could not make to an
 * ovix_fixed_string, and the tests compare that text; a success leaves the string as it was.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "log_capture.h"
#include "ovix/file_system.h"
#include "ovix/fixed_string.h"
#include "temp_directory.h"

namespace fs = std::filesystem;

namespace {

// Members are built in declaration order and destroyed in reverse, so the directory exists before
// cwd_ is built from it and outlives cwd_.
class FileSystem : public ::testing::Test {
 protected:
  temp_directory dir_{"fs"};
  current_directory_scope cwd_{dir_.path()};
};

bool is_directory(const std::string& path) { return fs::is_directory(fs::path(path)); }

struct mkdir_case {
  const char* path;
  int result;
  std::vector<std::string> made;     // directories that exist afterwards
  std::vector<std::string> not_made;  // paths that do not exist afterwards
  // The path expected after the "before:" prefix; it is empty when nothing failed.
  const char* failed_path;
};

TEST_F(FileSystem, RecursiveMkdirMakesEveryDirectoryFollowedByASeparator) {
  dir_.write_file("file", "x");
#ifndef _WIN32
  fs::create_directory("D:");  // on POSIX "D:" is an ordinary directory name
#endif
  // The rows run in order in one directory, so later rows see what earlier ones made; the second
  // "a/b/c/" row depends on that. Mixed or repeated separators count as one, a last component with
  // no separator after it is never made, and a failure reports the path built so far with forward
  // slashes, so "\\\\server" gives "//server".
  const std::vector<mkdir_case> cases = {
      {"a/b/c", 1, {"a", "a/b"}, {"a/b/c"}, ""},
      {"a/b/c/", 1, {"a/b/c"}, {}, ""},
      {"e//f/", 1, {"e", "e/f"}, {}, ""},
      {"g\\h\\i", 1, {"g/h"}, {"g/h/i"}, ""},
      {"j/\\k\\/", 1, {"j/k"}, {}, ""},
      {"a/b/c/", 1, {"a/b/c"}, {}, ""},            // existing directories do not stop it
      {"file/", 1, {}, {}, ""},                     // nor does a file of a component's name
      {"file/sub/", 0, {}, {"file/sub"}, "file/sub"},
      {"", 1, {}, {}, ""},
      {"/", 1, {}, {}, ""},
      {"//server", 0, {}, {}, "//server"},
      {"\\\\server", 0, {}, {}, "//server"},
      {"//no-such-server-talvex/share/x/", 0, {}, {}, "//no-such-server-talvex/share"},
      {"m/n/../o/", 1, {"m/n", "m/o"}, {}, ""},
#ifndef _WIN32
      {"D:\\data\\x\\", 1, {"D:/data", "D:/data/x"}, {}, ""},
      {"D:y/", 1, {"D:y"}, {"D:/y"}, ""},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The "before:" prefix shows that a failing path is appended to what the string already holds,
    // not written over it.
    ovix_fixed_string failed("before:");
    log_capture log;
    EXPECT_EQ(c.result, ovix_recursive_mkdir(c.path, 0700, &failed));
    EXPECT_EQ(std::string("before:") + c.failed_path, failed.text);
    EXPECT_TRUE(log.messages().empty());
    for (const auto& made : c.made) EXPECT_TRUE(is_directory(made)) << made;
    for (const auto& absent : c.not_made) EXPECT_FALSE(fs::exists(fs::path(absent))) << absent;
  }
  // A null failed pointer is accepted: the call still returns 0, with nowhere to report the path.
  EXPECT_EQ(0, ovix_recursive_mkdir("file/sub2/", 0700, nullptr));
}

TEST_F(FileSystem, RecursiveMkdirTakesAbsolutePaths) {
  // A drive-letter path with backslashes on Windows, a rooted path elsewhere.
  std::string absolute = fs::absolute(dir_.path()).string();
#ifdef _WIN32
  // Windows form: forward slashes become backslashes, and the second character must be the drive
  // colon.
  for (auto& c : absolute) c = c == '/' ? '\\' : c;
  ASSERT_EQ(':', absolute[1]);
  absolute += "\\data\\x\\";
#else
  absolute += "/data/x/";
#endif
  EXPECT_EQ(1, ovix_recursive_mkdir(absolute.c_str(), 0700, nullptr));
  EXPECT_TRUE(is_directory("data/x"));
}

TEST_F(FileSystem, RecursiveMkdirCutsOverlongComponents) {
  const std::string component(7000, 'c');
  ovix_fixed_string failed;
  // The built path is cut at 5999 characters, which no file system accepts as one name.
  EXPECT_EQ(0, ovix_recursive_mkdir((component + "/").c_str(), 0700, &failed));
  EXPECT_EQ(std::string(5999, 'c'), failed.text);
}

TEST_F(FileSystem, WriteableDirectoryProbeCreatesAndCleansUp) {
  ovix_fixed_string failed;
  EXPECT_EQ(1, ovix_create_and_check_writeable_directory("new/nested", 0700, &failed));
  EXPECT_TRUE(is_directory("new/nested"));
  EXPECT_TRUE(fs::is_empty("new/nested")) << "the probe file is deleted";
  EXPECT_EQ(1, ovix_create_and_check_writeable_directory("new/nested/", 0700, &failed));
  // An empty path succeeds, and the listing below shows that it left no probe file in the current
  // directory.
  EXPECT_EQ(1, ovix_create_and_check_writeable_directory("", 0700, &failed));
  EXPECT_EQ(0, failed.length);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(".")) left.push_back(entry.path().filename().string());
  EXPECT_EQ(std::vector<std::string>{"new"}, left);
}

TEST_F(FileSystem, WriteableDirectoryProbeReportsWhatFailed) {
  dir_.write_file("file", "x");
  ovix_fixed_string failed;
  // Here the directory step fails because "file" is a regular file, and the whole argument is
  // reported.
  EXPECT_EQ(0, ovix_create_and_check_writeable_directory("file/sub", 0700, &failed));
  EXPECT_STREQ("file/sub", failed.text);

  // "file" exists, so the directory step passes; the probe inside a file cannot be made.
  failed.clear();
  EXPECT_EQ(0, ovix_create_and_check_writeable_directory("file", 0700, &failed));
  // The probe name varies, so only its shape inside the given folder is checked.
  EXPECT_TRUE(std::regex_match(failed.text, std::regex("file/xx[0-9a-v]{6}\\.qqq"))) << failed.text;
}

TEST_F(FileSystem, FileInfoReportsTypeSizeAndTime) {
  dir_.write_file("five", "12345");
  fs::create_directory("sub");
  const int64_t now = static_cast<int64_t>(std::time(nullptr));

  ovix_file_info info{};
  ASSERT_EQ(1, ovix_filename_get_file_info("five", &info));
  EXPECT_EQ(0, info.is_directory);
  EXPECT_EQ(1, info.is_regular_file);
  EXPECT_EQ(5, info.size);
  // Allows 300 seconds either way for clock differences and time-stamp resolution.
  EXPECT_NEAR(static_cast<double>(now), static_cast<double>(info.modification_time), 300.0);
  EXPECT_EQ(1, ovix_is_regular_file("five"));

  ASSERT_EQ(1, ovix_filename_get_file_info("sub", &info));
  EXPECT_EQ(1, info.is_directory);
  EXPECT_EQ(0, info.is_regular_file);
  EXPECT_EQ(0, ovix_is_regular_file("sub"));

  // Every field is preset to 7, so the byte comparison proves that a failed lookup writes nothing
  // into dest.
  const ovix_file_info untouched{7, 7, 7, 7};
  info = untouched;
  EXPECT_EQ(0, ovix_filename_get_file_info("missing", &info));
  EXPECT_EQ(0, std::memcmp(&untouched, &info, sizeof info));
  EXPECT_EQ(0, ovix_is_regular_file("missing"));
  EXPECT_EQ(0, ovix_is_regular_file(nullptr));
}

TEST(FileSystemMisuse, NullArgumentsAreLoggedAndRefused) {
  log_capture log;
  EXPECT_EQ(0, ovix_recursive_mkdir(nullptr, 0700, nullptr));
  EXPECT_EQ(0, ovix_create_and_check_writeable_directory(nullptr, 0700, nullptr));
  EXPECT_EQ(0, ovix_filename_get_file_info("x", nullptr));
  const std::vector<std::string> expected = {
      "Error in ovix_recursive_mkdir(), NULL path.",
      "Error in ovix_create_and_check_writeable_directory(), NULL path.",
      "Error in ovix_filename_get_file_info(), NULL dest.",
  };
  // Exactly one message per refused call, in call order.
  EXPECT_EQ(expected, log.texts());
  for (const auto& m : log.messages()) {
    EXPECT_EQ(0x004u, m.class_bits);
    EXPECT_EQ(1, m.module);
  }
}

TEST_F(FileSystem, ReplaceFileSwapsContentInOneStep) {
  dir_.write_file("target", "old");
  dir_.write_file("target.tmp", "new content");
  ASSERT_EQ(1, ovix_replace_file("target.tmp", "target"));
  EXPECT_FALSE(fs::exists("target.tmp"));
  EXPECT_EQ(11u, fs::file_size("target"));
  dir_.write_file("fresh.tmp", "x");
  EXPECT_EQ(1, ovix_replace_file("fresh.tmp", "fresh"));
  // A missing source returns 0 and leaves the target's 11 bytes untouched.
  EXPECT_EQ(0, ovix_replace_file("missing.tmp", "target"));
  EXPECT_EQ(11u, fs::file_size("target"));

  FILE* file = std::fopen("synced", "wb");
  ASSERT_NE(nullptr, file);
  std::fputs("data", file);
  EXPECT_EQ(1, ovix_flush_file_to_disk(file));
  std::fclose(file);
  EXPECT_EQ(4u, fs::file_size("synced"));
}

}  // namespace
