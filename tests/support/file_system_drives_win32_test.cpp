// Windows path forms on real Windows paths; under Wine drive Z: is the Linux root.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ovix/file_system.h"
#include "ovix/fixed_string.h"
#include "temp_directory.h"

namespace fs = std::filesystem;

namespace {

// Bit 0 of the mask is drive A, so for letter Z the mask is shifted by 25.
bool drive_exists(char letter) { return (::GetLogicalDrives() >> (letter - 'A')) & 1u; }

// A fresh directory on drive Z: (the Linux /tmp under Wine), current while it lives.
class ZDrive : public ::testing::Test {
 protected:
  // Counts up from the process id until CreateDirectoryA makes a new directory, so runs that share
  // Z:\tmp each get their own. The directory is made current so that a drive-relative path such as
  // "Z:x" resolves inside it.
  void SetUp() override {
    if (!drive_exists('Z') || !fs::is_directory("Z:\\tmp")) GTEST_SKIP() << "drive Z: is not mapped";
    unsigned n = ::GetCurrentProcessId();
    for (;; ++n) {
      path_ = "Z:\\tmp\\talvex-drive-" + std::to_string(n);
      if (::CreateDirectoryA(path_.c_str(), nullptr)) break;
    }
    saved_ = fs::current_path();
    fs::current_path(path_);
  }
  void TearDown() override {
    // path_ is empty when SetUp skipped the test, and then the current directory was never
    // changed.
    if (path_.empty()) return;
    fs::current_path(saved_);
    std::error_code error;
    fs::remove_all(path_, error);
  }
  std::string path_;
  fs::path saved_;
};

TEST_F(ZDrive, DriveRelativePrefixCreatesInTheDrivesCurrentDirectory) {
  ovix_fixed_string failed;
  EXPECT_EQ(1, ovix_recursive_mkdir("Z:x/", 0700, &failed));
  EXPECT_TRUE(fs::is_directory(path_ + "\\x"));
  // Only components followed by a separator are made, so z is not created; failed stays empty
  // across both successes.
  EXPECT_EQ(1, ovix_recursive_mkdir("Z:x\\y\\z", 0700, &failed));
  EXPECT_TRUE(fs::is_directory(path_ + "\\x\\y"));
  EXPECT_FALSE(fs::exists(path_ + "\\x\\y\\z"));
  EXPECT_EQ(0, failed.length);
}

TEST_F(ZDrive, DriveRootPrefixWithEitherSeparator) {
  // The drive-rooted paths below reach the fixture's directory through its path under the root.
  const std::string tail = path_.substr(3);  // below "Z:\"
  EXPECT_EQ(1, ovix_recursive_mkdir(("Z:/" + tail + "/r/s/").c_str(), 0700, nullptr));
  EXPECT_TRUE(fs::is_directory(path_ + "\\r\\s"));
  EXPECT_EQ(1, ovix_recursive_mkdir(("Z:\\" + tail + "\\t\\u\\").c_str(), 0700, nullptr));
  EXPECT_TRUE(fs::is_directory(path_ + "\\t\\u"));
  EXPECT_EQ(1, ovix_create_and_check_writeable_directory(("Z:\\" + tail + "\\t\\v").c_str(), 0700, nullptr));
  EXPECT_TRUE(fs::is_directory(path_ + "\\t\\v"));
}

TEST(Drives, MissingDriveFailsWithItsPrefix) {
  ASSERT_FALSE(drive_exists('Q')) << "the test needs drive Q: to be absent";
  ovix_fixed_string failed;
  EXPECT_EQ(0, ovix_recursive_mkdir("Q:x/", 0700, &failed));
  EXPECT_STREQ("Q:x", failed.text);
  failed.clear();
  // The reported prefix ends at the first component that could not be made and is written with
  // forward slashes, although the input used backslashes.
  EXPECT_EQ(0, ovix_recursive_mkdir("Q:\\data\\x\\", 0700, &failed));
  EXPECT_STREQ("Q:/data", failed.text);
  failed.clear();
  EXPECT_EQ(0, ovix_create_and_check_writeable_directory("Q:\\data", 0700, &failed));
  EXPECT_STREQ("Q:/data", failed.text);
}

TEST(Drives, NetworkPathWithoutShareFails) {
  ovix_fixed_string failed;
  EXPECT_EQ(0, ovix_recursive_mkdir("\\\\server", 0700, &failed));
  EXPECT_STREQ("//server", failed.text);
}

}  // namespace
