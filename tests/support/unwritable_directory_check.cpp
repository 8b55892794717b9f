// Run by private_mount_test.sh with TALVEX_UNWRITABLE_DIR naming an
// existing directory that nobody, root included, can write.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>

#include "ovix/file_system.h"
#include "ovix/fixed_string.h"

namespace {

// Empty when the variable is unset, which each test turns into a failed assertion.
std::string unwritable_directory() {
  const char* dir = std::getenv("TALVEX_UNWRITABLE_DIR");
  return dir ? dir : "";
}

TEST(UnwritableDirectory, ProbeFailsWithTheProbesPath) {
  const std::string dir = unwritable_directory();
  ASSERT_FALSE(dir.empty()) << "TALVEX_UNWRITABLE_DIR is not set";
  // Confirms the directory really is unwritable before relying on the probe's failure.
  ASSERT_FALSE(std::ofstream(dir + "/plain-write-check")) << dir << " is writable; the test set-up failed";

  ovix_fixed_string failed("[");
  // The path that failed is appended after the existing "[" marker.
  EXPECT_EQ(0, ovix_create_and_check_writeable_directory(dir.c_str(), 0700, &failed));
  const std::string reported = failed.text;
  ASSERT_EQ("[" + dir + "/", reported.substr(0, dir.size() + 2));
  // The probe file name is "xx", then six characters from '0'-'9' and 'a'-'v', then ".qqq".
  EXPECT_TRUE(std::regex_match(reported.substr(dir.size() + 2), std::regex("xx[0-9a-v]{6}\\.qqq"))) << reported;
}

TEST(UnwritableDirectory, MissingSubdirectoryCannotBeMade) {
  const std::string dir = unwritable_directory();
  ASSERT_FALSE(dir.empty());
  ovix_fixed_string failed;
  // Creation stops at the first missing level, dir/sub, and reports that path.
  EXPECT_EQ(0, ovix_create_and_check_writeable_directory((dir + "/sub/dir").c_str(), 0700, &failed));
  // The path built so far uses '/' after the given directory.
  std::string expected = dir + "/sub";
  std::string built = failed.text;
  // Backslashes become '/' on both sides, so the comparison holds with either separator.
  for (auto& c : built) c = c == '\\' ? '/' : c;
  for (auto& c : expected) c = c == '\\' ? '/' : c;
  EXPECT_EQ(expected, built);
}

}  // namespace
