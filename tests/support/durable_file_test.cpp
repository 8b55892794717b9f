// A durable write leaves the new file, flushed, put in place in one step and
// its folder flushed after; or, when any step before the replacement fails,
// the old file as it was and no new copy beside it.
#include "ovix/durable_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "temp_directory.h"

namespace fs = std::filesystem;

namespace {

// Reads in binary so that new_text's embedded zero byte compares intact. A missing file reads as
// empty.
std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

enum class failing { none, flush, replace, folder_flush };

// The real steps, each one recorded, and one of them failing on request
// without touching anything.
class recorded_steps : public ovix_durable_write_steps {
 public:
  explicit recorded_steps(failing failure) : failure_(failure) {}
  std::vector<std::string> steps;

  // Each step is logged before it decides, so a failed step still shows in steps. A failing step
  // returns 0 without calling the system step, so the disk stays as it was.
  int flush_file_to_disk(FILE* stream) override {
    steps.push_back("flush");
    if (failure_ == failing::flush) return 0;
    return ovix_system_durable_write_steps().flush_file_to_disk(stream);
  }
  int replace_file(const char* source, const char* destination) override {
    steps.push_back(std::string("replace ") + source + " " + destination);
    if (failure_ == failing::replace) return 0;
    return ovix_system_durable_write_steps().replace_file(source, destination);
  }
  int flush_parent_directory(const char* path) override {
    steps.push_back(std::string("flush folder of ") + path);
    if (failure_ == failing::folder_flush) return 0;
    return ovix_system_durable_write_steps().flush_parent_directory(path);
  }

 private:
  failing failure_;
};

// A content writer that reports failure at once without writing.
bool write_nothing_but_fail(FILE*, void*) { return false; }

TEST(DurableFile, EachFailureBeforeTheReplacementLeavesTheOldFileAndNoNewCopy) {
  const std::string old_text = "old content\n";
  // Twelve bytes including a zero byte, so the write must go by the given size rather than stop at
  // the zero.
  const std::string new_text = std::string("new\0content\n", 12);
  const struct {
    const char* what;
    failing failure;
    bool written;
    // The logged steps must be the first step_count entries of the full order. A failed flush
    // leaves only "flush", since nothing after it runs.
    int step_count;  // of the recorded steps
  } cases[] = {
      {"every step succeeds", failing::none, true, 3},
      {"the flush fails", failing::flush, false, 1},
      {"the replacement fails", failing::replace, false, 2},
      // The replacement cannot be undone: the new file is there.
      {"the folder's flush fails", failing::folder_flush, true, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    temp_directory dir("durable");
    const std::string path = dir.write_file("state.lst", old_text);
    recorded_steps steps(c.failure);
    EXPECT_EQ(c.written ? 1 : 0,
              ovix_write_file_durably(path.c_str(), ".tmp", new_text.data(), new_text.size(), steps));
    EXPECT_EQ(c.written ? new_text : old_text, file_text(path));
    // The temporary copy is gone in every case, even after a failed flush or replacement.
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    // The replacement moves path plus ".tmp" onto path.
    const std::vector<std::string> all = {"flush", "replace " + path + ".tmp " + path, "flush folder of " + path};
    EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + c.step_count), steps.steps);
  }
}

TEST(DurableFile, MakesAMissingFileAndFailsWithoutItsFolder) {
  temp_directory dir("durable");
  const std::string path = dir / "fresh";
  EXPECT_EQ(1, ovix_write_file_durably(path.c_str(), ".new", "abc", 3));
  EXPECT_EQ("abc", file_text(path));
  // A zero-length write still succeeds and leaves an existing, empty file.
  EXPECT_EQ(1, ovix_write_file_durably(path.c_str(), ".new", "", 0));
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ("", file_text(path));
  EXPECT_FALSE(fs::exists(path + ".new"));

  const std::string nowhere = dir / "no such folder/file";
  // Fails when the folder is missing, and does not create it.
  EXPECT_EQ(0, ovix_write_file_durably(nowhere.c_str(), ".new", "abc", 3));
  EXPECT_FALSE(fs::exists(dir / "no such folder"));
}

TEST(DurableFile, AContentWriterThatFailsWritesNothing) {
  temp_directory dir("durable");
  const std::string path = dir.write_file("manifest", "old");
  recorded_steps steps(failing::none);
  EXPECT_EQ(0, ovix_write_file_durably(path.c_str(), ".tmp", write_nothing_but_fail, nullptr, steps));
  EXPECT_EQ("old", file_text(path));
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  // The writer fails before any durable step, so none is reached.
  EXPECT_EQ(std::vector<std::string>{}, steps.steps);
}

}  // namespace
