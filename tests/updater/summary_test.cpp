// The summary after a completed update run and the opening of "changelog.txt".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ovix/process.h"
#include "stdout_capture.h"
#include "talvex/entry.h"

namespace {

namespace fs = std::filesystem;

// Every shell_execute call on the recording shell is stored here as "verb file", with a note when
// parameters were passed.
std::vector<std::string> g_shell_calls;

class recording_shell : public ovix_process_platform {
 public:
  intptr_t shell_execute(const char* verb, const char* file, const char* parameters) override {
    g_shell_calls.push_back(std::string(verb) + " " + file + (parameters ? " with parameters" : ""));
    return 42;
  }
};
recording_shell g_shell;

// Runs each test in a directory of its own, with the shell replaced.
class Summary : public testing::Test {
 protected:
  // The directory name combines the fixture's address with the test name. Any leftover directory
  // is removed first. The process moves into it because the cases create "changelog.txt" in the
  // current directory.
  void SetUp() override {
    saved_directory_ = fs::current_path();
    directory_ = fs::temp_directory_path() /
                 ("talvex-summary-" + std::to_string(reinterpret_cast<uintptr_t>(this)) + "-" +
                  testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(directory_);
    fs::create_directories(directory_);
    fs::current_path(directory_);
    g_shell_calls.clear();
    // The recording shell replaces the process platform. TearDown installs nullptr in its place
    // before changing back to the saved directory.
    ovix_use_process_platform(&g_shell);
  }
  void TearDown() override {
    ovix_use_process_platform(nullptr);
    fs::current_path(saved_directory_);
    fs::remove_all(directory_);
  }

  fs::path saved_directory_, directory_;
};

enum changelog_kind { no_changelog, changelog_file, changelog_directory };

TEST_F(Summary, WhatFollowsACompletedRun) {
  const std::string hint =
      "\nDid you forget to close Talvex before updating?\nThis can cause updates to fail.\n\n";
  const std::string opening = "\nOpening changelog for this update.\n";
  // With no expected files, the run reports up to date and opens nothing, even when a changelog
  // exists. Failed downloads alone still open the changelog. Any failed save prints the hint and
  // keeps the changelog closed. A directory named changelog.txt does not count as a changelog.
  const struct {
    const char* name;
    int32_t expected_files, saved_files, failed_downloads, failed_saves;
    changelog_kind changelog;
    std::string expected_output;
    bool opens_changelog;
  } cases[] = {
      {"nothing to do", 0, 0, 0, 0, changelog_file, "Everything appears to be up to date already.\n", false},
      {"all saved, no changelog", 5, 5, 0, 0, no_changelog, "5/5 files successfully updated.\n", false},
      {"all saved, changelog", 5, 5, 0, 0, changelog_file, "5/5 files successfully updated.\n" + opening, true},
      {"every download failed", 4, 0, 4, 0, changelog_file, "0/4 files successfully updated.\n" + opening, true},
      {"a file not put in place", 5, 3, 1, 1, changelog_file, "3/5 files successfully updated.\n" + hint, false},
      {"a directory is no changelog", 2, 2, 0, 0, changelog_directory, "2/2 files successfully updated.\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all clears either a file or a directory left behind by the previous case.
    fs::remove_all("changelog.txt");
    if (c.changelog == changelog_file) std::ofstream("changelog.txt") << "news\n";
    if (c.changelog == changelog_directory) fs::create_directory("changelog.txt");
    g_shell_calls.clear();

    tvu_update_stats stats = {};
    stats.expected_download_file_count = c.expected_files;
    stats.successfully_saved_file_count = c.saved_files;
    stats.failed_download_file_count = c.failed_downloads;
    stats.failed_save_file_count = c.failed_saves;
    // A new capture is made for each case after the changelog is set up, so it holds only what
    // tvu_print_summary writes.
    stdout_capture out;
    tvu_print_summary(stats);
    EXPECT_EQ(c.expected_output, out.text());
    EXPECT_EQ(c.opens_changelog ? std::vector<std::string>{"open changelog.txt"} : std::vector<std::string>{},
              g_shell_calls);
  }
}

}  // namespace
