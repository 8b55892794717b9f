// The update engine's steps that need no server: settings and their checks,
// loading and pruning the manifest with its messages, the exclude list, a
// failed fetch, and the periodic manifest save under a test clock. Whole runs
// against a real server are the end-to-end scenarios (tests/e2e).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ovix/log.h"
#include "ovix/words.h"
#include "talvex/updater.h"
#include "talvex/updater_platform.h"

namespace fs = std::filesystem;

namespace {

const char* const manifest_header =
    "# This is an automatically generated file - do not modify\n"
    "# It contains a list of the files currently managed by the\n"
    "# updater.  Changing or deleting it may cause your next\n"
    "# update to download far more things than it needs.\n"
    "\n";
const char* const hash = "0123456789abcdef0123456789abcdef";

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("tvu-engine-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
           std::to_string(reinterpret_cast<uintptr_t>(this) & 0xffffff));
    fs::remove_all(dir);
    fs::create_directories(dir);
    engine.message_callback = [](void* user_data, const char* text) {
      static_cast<std::vector<std::string>*>(user_data)->push_back(text);
    };
    engine.user_data = &messages;
    ovix_set_log_sink([](const char*, uint32_t, int, void*) {}, nullptr);
  }
  void TearDown() override {
    tvu_use_updater_platform(nullptr);
    ovix_set_log_sink(nullptr, nullptr);
    fs::remove_all(dir);
  }
  std::string at(const char* name) const { return (dir / name).generic_string(); }

  fs::path dir;
  tvu_updater engine;
  std::vector<std::string> messages;
};

TEST_F(UpdaterTest, MissingSettingsAreReportedInOrder) {
  write_file(dir / "m.lst", manifest_header);
  EXPECT_EQ(tvu_update_no_manifest_file, engine.run_update("127.0.0.1", "/root", "list.gz"));
  ASSERT_EQ(1, engine.load_manifest_file(at("m.lst").c_str()));
  EXPECT_EQ(tvu_update_no_temporary_file, engine.run_update("127.0.0.1", "/root", "list.gz"));
  ASSERT_EQ(1, engine.set_temporary_download_file(at("tmp/update.tmp").c_str()));
  EXPECT_EQ(tvu_update_no_target_directory, engine.run_update("127.0.0.1", "/root", "list.gz"));
  const std::vector<std::string> expected = {"No manifest filename set.", "No temporary download filename set.",
                                             "No destination path set to store downloaded files."};
  EXPECT_EQ(expected, messages);
}

TEST_F(UpdaterTest, TemporaryFileAndTargetDirectoryAreCreated) {
  write_file(dir / "tmp" / "deep" / "update.tmp", "old bytes");
  EXPECT_EQ(1, engine.set_temporary_download_file(at("tmp/deep/update.tmp").c_str()));
  EXPECT_EQ(0u, fs::file_size(dir / "tmp" / "deep" / "update.tmp"));  // proven writable, and emptied
  EXPECT_EQ(1, engine.set_temporary_download_file(at("new/dirs/update.tmp").c_str()));
  EXPECT_TRUE(fs::is_regular_file(dir / "new" / "dirs" / "update.tmp"));
  EXPECT_STREQ(at("new/dirs/update.tmp").c_str(), engine.temporary_download_file_name);

  EXPECT_EQ(1, engine.set_download_target_directory(at("target/sub").c_str()));
  EXPECT_TRUE(fs::is_directory(dir / "target" / "sub"));
  EXPECT_STREQ(at("target/sub").c_str(), engine.download_target_directory);
  EXPECT_EQ(1, engine.set_download_target_directory(""));  // the current directory
  EXPECT_STREQ("", engine.download_target_directory);
}

TEST_F(UpdaterTest, LoadingPrunesAndReports) {
  // 101 entries; the files of 99 exist with the recorded size, one is missing
  // and one has another size.
  std::string manifest = manifest_header;
  for (int i = 0; i < 101; ++i) {
    const std::string name = "files/f " + std::to_string(i);
    manifest += std::string(hash) + " " + std::to_string(3) + " " + name + "\n";
    if (i == 7) continue;
    write_file(dir / "install" / name, i == 8 ? "four" : "abc");
  }
  write_file(dir / "install" / "m.lst", manifest);
  write_file(dir / "install" / "x.lst", "# excluded\nfiles/f 1\n\n  files/f 2 \n");
  const struct {
    int verbose;
    std::vector<std::string> messages;
  } cases[] = {
      {0, {"Checking 101 files for updates..."}},
      {1,
       {"Loaded 101 entries from current manifest file '" + at("install/m.lst") + "'.",
        "Checking 101 files for updates...", "Some files were deleted.  Only 99 entries remain.",
        "Loaded 2 entries from current exclude manifest file '" + at("install/x.lst") + "'."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verbose);
    tvu_updater fresh;
    std::vector<std::string> seen;
    fresh.message_callback = engine.message_callback;
    fresh.user_data = &seen;
    fresh.verbose = c.verbose;
    ASSERT_EQ(1, fresh.set_download_target_directory(at("install").c_str()));
    ASSERT_EQ(1, fresh.load_manifest_file(at("install/m.lst").c_str()));
    EXPECT_EQ(1, fresh.load_exclude_manifest_file(at("install/x.lst").c_str()));
    EXPECT_EQ(c.messages, seen);
    EXPECT_EQ(101, fresh.stats.local_manifest_initial_entry_count);
    EXPECT_EQ(99, fresh.stats.local_manifest_pruned_entry_count);
    EXPECT_EQ(nullptr, fresh.manifest.find_entry("files/f 7"));
    EXPECT_EQ(nullptr, fresh.manifest.find_entry("files/f 8"));
    EXPECT_NE(nullptr, fresh.manifest.find_entry("files/f 9"));
    EXPECT_TRUE(fresh.exclude_list.is_excluded("files/f 1"));
    EXPECT_FALSE(fresh.exclude_list.is_excluded("files/f 2"));  // leading blanks go, trailing ones stay
    EXPECT_TRUE(fresh.exclude_list.is_excluded("files/f 2 "));
  }
}

TEST_F(UpdaterTest, MissingFilesFailWithoutMessages) {
  engine.verbose = 1;
  EXPECT_EQ(1, engine.set_download_target_directory(at("").c_str()));
  EXPECT_EQ(0, engine.load_manifest_file(at("absent.lst").c_str()));
  EXPECT_EQ(0, engine.load_exclude_manifest_file(at("absent.lst").c_str()));
  EXPECT_TRUE(messages.empty());
  write_file(dir / "torn.lst", std::string(manifest_header) + hash + " 12\n");
  EXPECT_EQ(0, engine.load_manifest_file(at("torn.lst").c_str()));
}

TEST_F(UpdaterTest, FailedFetchIsResultFourAndTouchesNothing) {
  write_file(dir / "m.lst", manifest_header);
  ASSERT_EQ(1, engine.set_download_target_directory(at("").c_str()));
  ASSERT_EQ(1, engine.set_temporary_download_file(at("tmp/update.tmp").c_str()));
  ASSERT_EQ(1, engine.load_manifest_file(at("m.lst").c_str()));
  // Nothing serves this loopback address: the connection is refused (or, if a
  // server listens on every address, the list is not there).
  EXPECT_EQ(tvu_update_list_failed, engine.run_update("127.0.113.7", "/no/such/root", "list.gz"));
  EXPECT_EQ(std::vector<std::string>{"Error fetching update file 'list.gz' from remote server, aborting update."},
            messages);
  EXPECT_EQ(manifest_header, read_file(dir / "m.lst"));
}

TEST_F(UpdaterTest, AServerTextThatCannotBeReadStopsTheRun) {
  write_file(dir / "m.lst", manifest_header);
  ASSERT_EQ(1, engine.set_download_target_directory(at("").c_str()));
  ASSERT_EQ(1, engine.set_temporary_download_file(at("tmp/update.tmp").c_str()));
  ASSERT_EQ(1, engine.load_manifest_file(at("m.lst").c_str()));
  EXPECT_EQ(tvu_update_list_failed, engine.run_update("ftp://127.0.0.1", "/root", "list.gz"));
  EXPECT_EQ(std::vector<std::string>{"Update server 'ftp://127.0.0.1' cannot be used: a scheme other than http:// or "
                                     "https://, aborting update."},
            messages);
  EXPECT_EQ(manifest_header, read_file(dir / "m.lst"));
}

int32_t test_now = 0;

// The clock reads test_now.
class test_clock_platform : public tvu_system_updater_platform {
 public:
  int64_t seconds_since_epoch() override { return test_now; }
};
test_clock_platform test_platform;

TEST_F(UpdaterTest, ManifestIsSavedOnlyMoreThanTenSecondsAfterTheLastSave) {
  write_file(dir / "m.lst", manifest_header);
  ASSERT_EQ(1, engine.set_download_target_directory(at("").c_str()));
  ASSERT_EQ(1, engine.load_manifest_file(at("m.lst").c_str()));
  engine.verbose = 1;
  tvu_use_updater_platform(&test_platform);
  engine.progress_callback = [](void* user_data, double done, double total) {
    static_cast<std::vector<std::string>*>(user_data)->push_back("progress " + std::to_string(static_cast<int>(done)) +
                                                                 "/" + std::to_string(static_cast<int>(total)));
  };
  engine.stats.expected_download_byte_count = 1000;
  engine.stats.current_download_byte_count = 300;

  tvu_file_manifest_entry installed("a.txt", hash, 3);
  engine.manifest.update_entry(&installed);
  engine.manifest_dirty = 1;
  engine.last_manifest_save_time = 1000;
  const std::string before = read_file(dir / "m.lst");

  test_now = 1010;  // ten seconds: not yet
  engine.chunk_step(50, 100);
  EXPECT_EQ(before, read_file(dir / "m.lst"));
  EXPECT_EQ(350, engine.stats.downloaded_bytes);
  test_now = 1011;
  engine.chunk_step(60, 100);
  EXPECT_NE(std::string::npos, read_file(dir / "m.lst").find(" a.txt\n"));
  EXPECT_EQ(0, engine.manifest_dirty);
  EXPECT_EQ(1011, engine.last_manifest_save_time);
  // The last piece of a file only resets the count of the file in transfer.
  test_now = 1100;
  engine.chunk_step(100, 100);
  EXPECT_EQ(0, engine.current_file_received_bytes);
  EXPECT_EQ(1011, engine.last_manifest_save_time);
  // While clean, every check moves the save time along.
  engine.chunk_step(10, 100);
  EXPECT_EQ(1100, engine.last_manifest_save_time);
  const std::vector<std::string> expected = {"progress 350/1000", "Saving file manifest.", "progress 360/1000",
                                             "progress 310/1000"};
  EXPECT_EQ(expected, messages);
}

TEST_F(UpdaterTest, ManifestThatCannotBeSavedStopsTheTransferAndIsNotRetried) {
  write_file(dir / "m.lst", manifest_header);
  ASSERT_EQ(1, engine.set_download_target_directory(at("").c_str()));
  ASSERT_EQ(1, engine.load_manifest_file(at("m.lst").c_str()));
  fs::remove(dir / "m.lst");
  std::free(engine.manifest_file_name);
  engine.manifest_file_name = ovix_strdup(at("no such dir/m.lst").c_str());
  tvu_use_updater_platform(&test_platform);
  engine.manifest_dirty = 1;
  engine.last_manifest_save_time = 0;
  test_now = 100;
  // The save falls due inside a transfer: the message is sent, the process
  // goes on, and the next piece of the body stops the transfer.
  EXPECT_EQ(1, engine.observe_body("ab", 2));
  engine.chunk_step(1, 2);
  EXPECT_EQ(std::vector<std::string>{"Error - unable to save manifest file.  Bailing out."}, messages);
  EXPECT_EQ(0, engine.observe_body("cd", 2));
  test_now = 200;
  engine.chunk_step(1, 2);
  EXPECT_EQ(1u, messages.size());  // never tried again
  EXPECT_FALSE(fs::exists(dir / "no such dir"));
}

}  // namespace
