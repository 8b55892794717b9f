// The update engine's steps: settings and their checks, loading and pruning
// the manifest with its messages, the exclude list, a failed fetch, the
// periodic manifest save under a test clock, each file's size and SHA-256
// check against a small server on loopback, and the transfers and
// installation of files served from a table in place of a server. Whole runs
// of the program against a real server are the end-to-end scenarios
// (tests/e2e).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "compressed_text.h"
#include "loopback_peer.h"

#include "ovix/log.h"
#include "ovix/void_pointer_array.h"
#include "ovix/words.h"
#include "talvex/sha256_digest.h"
#include "talvex/install_platform.h"
#include "talvex/staging_folder.h"
#include "talvex/staging_journal.h"
#include "talvex/transfer_pool.h"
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
// SHA-256 of "abc", the bytes of every file these manifests record.
const char* const hash = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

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

// The waits before each retry of a fetch, recorded instead of made.
class recorded_waits_platform : public tvu_system_updater_platform {
 public:
  std::vector<int> waits;
  void sleep_milliseconds(int milliseconds) override { waits.push_back(milliseconds); }
};

TEST_F(UpdaterTest, FailedFetchIsResultFourAndTouchesNothing) {
  recorded_waits_platform platform;
  tvu_use_updater_platform(&platform);
  write_file(dir / "m.lst", manifest_header);
  ASSERT_EQ(1, engine.set_download_target_directory(at("").c_str()));
  ASSERT_EQ(1, engine.set_temporary_download_file(at("tmp/update.tmp").c_str()));
  ASSERT_EQ(1, engine.load_manifest_file(at("m.lst").c_str()));
  // Nothing serves this loopback address: the connection is refused (or, if a
  // server listens on every address, the list is not there).
  EXPECT_EQ(tvu_update_list_failed, engine.run_update("127.0.113.7", "/no/such/root", "list.gz"));
  // One line: the old opening words, then the cause and the path asked.
  ASSERT_EQ(1u, messages.size());
  const std::string refused =
      "Error fetching update file 'list.gz' from remote server, aborting update: the connection to 127.0.113.7:80 "
      "was refused for /no/such/root/list.gz.";
  const std::string not_there =
      "Error fetching update file 'list.gz' from remote server, aborting update: the server answered 404 Not Found "
      "for /no/such/root/list.gz.";
  EXPECT_TRUE(messages[0] == refused || messages[0] == not_there) << messages[0];
  // A refused connection is tried again; the server's 404 is final.
  const std::vector<int> waits = messages[0] == refused ? std::vector<int>{1000, 2000, 4000} : std::vector<int>{};
  EXPECT_EQ(waits, platform.waits);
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

std::atomic<int32_t> test_now{0};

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
  engine.progress_callback = [](void* user_data, long long done, long long total) {
    static_cast<std::vector<std::string>*>(user_data)->push_back("progress " + std::to_string(done) + "/" +
                                                                 std::to_string(total));
  };
  engine.stats.expected_download_byte_count = 5000000000LL;
  engine.stats.current_download_byte_count = 3000000000LL;

  tvu_file_manifest_entry installed("a.txt", hash, 3);
  engine.manifest.update_entry(&installed);
  engine.manifest_dirty = 1;
  engine.last_manifest_save_time = 1000;
  const std::string before = read_file(dir / "m.lst");

  test_now = 1010;  // ten seconds: not yet
  engine.progress_step(50);
  EXPECT_EQ(before, read_file(dir / "m.lst"));
  EXPECT_EQ(3000000050LL, engine.stats.downloaded_bytes);
  test_now = 1011;
  engine.progress_step(60);
  EXPECT_NE(std::string::npos, read_file(dir / "m.lst").find(" a.txt\n"));
  EXPECT_EQ(0, engine.manifest_dirty);
  EXPECT_EQ(1011, engine.last_manifest_save_time);
  // While clean, every step moves the save time along.
  test_now = 1100;
  engine.progress_step(10);
  EXPECT_EQ(1100, engine.last_manifest_save_time);
  const std::vector<std::string> expected = {"progress 3000000050/5000000000", "Saving file manifest.",
                                             "progress 3000000060/5000000000", "progress 3000000010/5000000000"};
  EXPECT_EQ(expected, messages);
}

// Serves the files of a table in place of a server, on the transfers'
// threads: writes each body into the file's staged file through the transfer,
// as the HTTP work does. A file may be held back until the engine has settled
// (said "Received ...") a number of files, or cut short. What the engine says
// is recorded; so is whether a file of the table was already installed when a
// held file went ahead.
class table_work : public tvu_transfer_work {
 public:
  struct file {
    std::string body;
    int held_until_settled = 0;  // the body starts after this many files settled
    bool cut_short = false;      // the connection breaks after half the body
  };

  int carry(tvu_transfer& transfer) override {
    const std::string name = transfer.entry()->file_name;
    const file& f = files.at(name);
    {
      std::unique_lock<std::mutex> hold(lock);
      carriers.insert(std::this_thread::get_id());
      carried.insert(name);
      changed.notify_all();
      // A guard against a hang, never reached when the engine is right: the
      // file then goes ahead and the test sees it.
      if (!changed.wait_for(hold, std::chrono::seconds(30), [&] { return settled >= f.held_until_settled; }))
        gave_up = true;
      if (f.held_until_settled > 0) {
        for (const auto& other : files) {
          if (fs::exists(fs::path(installation) / other.first)) installed_while_downloading = true;
        }
      }
    }
    transfer.say(("Starting download of file '" + name + "'.").c_str());
    const long long total = static_cast<long long>(f.body.size());
    const size_t length = f.cut_short ? f.body.size() / 2 : f.body.size();
    if (!transfer.open_staged(0)) return 0;
    bool accepted = true;
    if (length > 0) {
      transfer.chunk_step(0, total);
      accepted = transfer.observe_body(f.body.data(), static_cast<int>(length)) == 1;
      transfer.chunk_step(static_cast<long long>(length), total);
    }
    if (accepted && !f.cut_short) return transfer.finish_file(1);
    transfer.keep_partial_file();
    transfer.end_without_body();
    return 0;
  }

  // The engine's message callback: records the text; a settled file lets held files go.
  static void message(void* self_pointer, const char* text) {
    table_work* self = static_cast<table_work*>(self_pointer);
    std::lock_guard<std::mutex> hold(self->lock);
    self->said.push_back(text);
    if (std::string(text).compare(0, 9, "Received ") == 0) ++self->settled;
    self->changed.notify_all();
  }
  static void dots(void* self_pointer, long long received, long long total) {
    table_work* self = static_cast<table_work*>(self_pointer);
    std::lock_guard<std::mutex> hold(self->lock);
    self->said.push_back("dots " + std::to_string(received) + "/" + std::to_string(total));
  }

  // List entries of these files, in the order given.
  std::vector<std::unique_ptr<tvu_file_manifest_entry>> entries(const std::vector<std::string>& names) const {
    std::vector<std::unique_ptr<tvu_file_manifest_entry>> made;
    for (const std::string& name : names) {
      const std::string& body = files.at(name).body;
      made.emplace_back(new tvu_file_manifest_entry(name.c_str(), sha256_text(body).c_str(),
                                                    static_cast<int32_t>(body.size())));
    }
    return made;
  }

  bool said_line(const std::string& line) {
    std::lock_guard<std::mutex> hold(lock);
    return std::find(said.begin(), said.end(), line) != said.end();
  }

  std::map<std::string, file> files;
  std::string installation;
  std::mutex lock;
  std::condition_variable changed;
  int settled = 0;
  bool gave_up = false;
  bool installed_while_downloading = false;
  std::set<std::thread::id> carriers;
  std::set<std::string> carried;  // files whose carrying began
  std::vector<std::string> said;

  static std::string sha256_text(const std::string& bytes) {
    tvu_sha256_digest digest;
    char hex[tvu_sha256_digest::hex_length + 1];
    if (!digest.begin() || !digest.update(bytes.data(), bytes.size()) || !digest.finish(hex)) return "";
    return hex;
  }
};

// The system's install calls, but for the names given, whose old versions
// are in use: they can be neither replaced nor moved aside. Waits take no time.
class held_files_platform : public tvu_system_install_platform {
 public:
  ovix_move_result replace_file(const char* source, const char* destination) override {
    return held(destination) ? ovix_move_result::refused
                             : tvu_system_install_platform::replace_file(source, destination);
  }
  ovix_move_result move_to_new_name(const char* source, const char* destination) override {
    return held(source) ? ovix_move_result::refused
                        : tvu_system_install_platform::move_to_new_name(source, destination);
  }
  int find_file_holders(const char*, ovix_file_holders* holders) override {
    *holders = ovix_file_holders();
    holders->count = holders->total = 1;
    std::snprintf(holders->holders[0].program, sizeof holders->holders[0].program, "Talvex");
    holders->holders[0].process_id = 4242;
    return 1;
  }
  uint64_t steady_milliseconds() override { return now_ms; }
  void sleep_milliseconds(int milliseconds) override { now_ms += static_cast<uint64_t>(milliseconds); }

  std::set<std::string> held_names;

 private:
  bool held(const char* path) const {
    for (const std::string& name : held_names) {
      const std::string p = path;
      if (p.size() >= name.size() && p.compare(p.size() - name.size(), name.size(), name) == 0) return true;
    }
    return false;
  }
  uint64_t now_ms = 0;
};

class TransferringEngine : public UpdaterTest {
 protected:
  void SetUp() override {
    UpdaterTest::SetUp();
    write_file(dir / "install" / "m.lst", manifest_header);
    ASSERT_EQ(1, engine.set_download_target_directory(at("install").c_str()));
    ASSERT_EQ(1, engine.set_temporary_download_file(at("install/tmp/update.tmp").c_str()));
    ASSERT_EQ(1, engine.load_manifest_file(at("install/m.lst").c_str()));
    engine.verbose = 1;
    engine.parallel_transfers = 4;
    engine.transfer_work = &work;
    engine.message_callback = table_work::message;
    engine.chunk_callback = table_work::dots;
    engine.user_data = &work;
    work.installation = at("install");
  }

  int run(const std::vector<std::string>& names) {
    entries = work.entries(names);
    ovix_void_pointer_array selected;
    for (const auto& entry : entries) selected.add(entry.get());
    tvu_update_server server{};
    return engine.download_selected_files(server, "/root", selected);
  }

  // The names of the files in the order their reports begin.
  std::vector<std::string> report_order() const {
    std::vector<std::string> names;
    const std::string prefix = "Updating file '";
    for (const std::string& line : work.said) {
      if (line.compare(0, prefix.size(), prefix) == 0)
        names.push_back(line.substr(prefix.size(), line.size() - prefix.size() - 2));
    }
    return names;
  }

  // Every file's lines come together: "Updating file", its download's lines
  // and dots, then "Received", before the next file's.
  void expect_whole_reports() const {
    for (size_t i = 0; i < work.said.size(); ++i) {
      if (work.said[i].compare(0, 5, "dots ") == 0) {
        ASSERT_GT(i, 0u);
        EXPECT_TRUE(work.said[i - 1].compare(0, 27, "Starting download of file '") == 0) << work.said[i - 1];
      }
    }
    for (size_t i = 0; i < work.said.size(); ++i) {
      const std::string& line = work.said[i];
      if (line.compare(0, 15, "Updating file '") != 0) continue;
      const std::string name = line.substr(15, line.size() - 17);
      ASSERT_LT(i + 1, work.said.size());
      EXPECT_EQ("Starting download of file '" + name + "'.", work.said[i + 1]) << name;
      size_t j = i + 2;
      while (j < work.said.size() && work.said[j].compare(0, 5, "dots ") == 0) ++j;
      ASSERT_LT(j, work.said.size());
      EXPECT_EQ(0u, work.said[j].find("Received ")) << name << ": " << work.said[j];
    }
  }

  // The names in tmp/, and in the staging folder apart.
  std::vector<std::string> temporary_files() const { return names_in(dir / "install" / "tmp", false); }
  std::vector<std::string> staged_files() const {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(dir / "install" / "tmp")) {
      if (item.path().filename().string().compare(0, 8, "staging-") != 0) continue;
      for (const std::string& name : names_in(item.path(), true)) names.push_back(name);
    }
    return names;
  }
  static std::vector<std::string> names_in(const fs::path& folder, bool staging) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) {
      const std::string name = item.path().filename().string();
      if (!staging && name.compare(0, 8, "staging-") == 0) continue;
      names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The engine's staging folder, made.
  std::string staging_folder() const {
    ovix_fixed_string folder;
    EXPECT_TRUE(tvu_staging_folder_name(engine.temporary_download_file_name, engine.edition, &folder));
    fs::create_directories(folder.text);
    return folder.text;
  }

  table_work work;
  std::vector<std::unique_ptr<tvu_file_manifest_entry>> entries;
};

TEST_F(TransferringEngine, NothingIsInstalledBeforeEveryFileIsStaged) {
  // The first file of the list arrives only after the five behind it were
  // staged: the transfers carry it and the others at once, the others are
  // reported as they arrive, and none of them is installed before the last
  // download ended.
  work.files["first/held.bin"] = {std::string(70000, 'h'), 5, false};
  const std::vector<std::string> others = {"a.txt", "b/b.txt", "c.txt", "d.txt", "e.txt"};
  for (const std::string& name : others) work.files[name] = {"bytes of " + name, 0, false};
  std::vector<std::string> names = {"first/held.bin"};
  names.insert(names.end(), others.begin(), others.end());

  EXPECT_EQ(tvu_update_completed, run(names));
  EXPECT_FALSE(work.gave_up);
  EXPECT_FALSE(work.installed_while_downloading);
  std::vector<std::string> order = report_order();
  ASSERT_EQ(6u, order.size());
  EXPECT_EQ("first/held.bin", order.back());
  order.pop_back();
  std::sort(order.begin(), order.end());
  EXPECT_EQ(others, order);
  expect_whole_reports();
  EXPECT_TRUE(work.said_line("dots 70000/70000"));
  EXPECT_TRUE(work.said_line("Installing 6 staged files."));
  EXPECT_GE(work.carriers.size(), 2u);

  for (const std::string& name : names) EXPECT_EQ(work.files[name].body, read_file(dir / "install" / name)) << name;
  tvu_file_manifest saved;
  ASSERT_EQ(6, saved.load_file(at("install/m.lst").c_str()));
  for (const std::string& name : names) EXPECT_NE(nullptr, saved.find_entry(name.c_str())) << name;
  EXPECT_EQ(6, engine.stats.successfully_saved_file_count);
  long long total = 0;
  for (const std::string& name : names) total += static_cast<long long>(work.files[name].body.size());
  EXPECT_EQ(total, engine.stats.expected_download_byte_count);
  EXPECT_EQ(total, engine.stats.current_download_byte_count);
  EXPECT_EQ(total, engine.stats.downloaded_bytes);
  EXPECT_EQ(total, engine.stats.saved_bytes);
  // The staged files were moved into place and the journal removed; the
  // probe of the temporary file's name stays.
  EXPECT_EQ(std::vector<std::string>{"update.tmp"}, temporary_files());
  EXPECT_EQ(std::vector<std::string>{}, staged_files());
}

TEST_F(TransferringEngine, AFileThatFailsDoesNotStopTheOthers) {
  // "b.txt" breaks off while "a.txt", waiting for it, is still in transfer.
  work.files["a.txt"] = {"alpha", 1, false};
  work.files["b.txt"] = {"beta, cut short", 0, true};
  work.files["c.txt"] = {"gamma", 0, false};
  work.files["d.txt"] = {"delta", 0, false};
  work.files["e.txt"] = {"epsilon", 0, false};
  write_file(dir / "install" / "b.txt", "the old b");
  EXPECT_EQ(tvu_update_completed, run({"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}));
  EXPECT_FALSE(work.gave_up);
  EXPECT_TRUE(work.said_line("Unable to update file 'b.txt' - download failed."));
  EXPECT_TRUE(work.said_line("Installing 4 staged files."));
  expect_whole_reports();
  EXPECT_EQ("the old b", read_file(dir / "install" / "b.txt"));
  for (const char* name : {"a.txt", "c.txt", "d.txt", "e.txt"})
    EXPECT_EQ(work.files[name].body, read_file(dir / "install" / name)) << name;
  tvu_file_manifest saved;
  ASSERT_EQ(4, saved.load_file(at("install/m.lst").c_str()));
  EXPECT_EQ(nullptr, saved.find_entry("b.txt"));
  EXPECT_EQ(4, engine.stats.successfully_saved_file_count);
  EXPECT_EQ(1, engine.stats.failed_download_file_count);
  EXPECT_EQ(0, engine.stats.failed_save_file_count);
  EXPECT_EQ(std::vector<std::string>{"update.tmp"}, temporary_files());
  // Nothing named the version of the broken file: nothing of it is kept.
  EXPECT_EQ(std::vector<std::string>{}, staged_files());
}

TEST_F(TransferringEngine, OneTransferTakesTheFilesInListOrder) {
  const std::vector<std::string> names = {"e.txt", "c.txt", "a.txt", "d.txt", "b.txt"};
  for (const std::string& name : names) work.files[name] = {"bytes of " + name, 0, false};
  engine.parallel_transfers = 1;
  EXPECT_EQ(tvu_update_completed, run(names));
  EXPECT_EQ(names, report_order());
  EXPECT_EQ(1u, work.carriers.size());
  expect_whole_reports();
  EXPECT_EQ(std::vector<std::string>{"update.tmp"}, temporary_files());
}

TEST_F(TransferringEngine, ATransferGoesOnToItsNextFileWhileTheLastIsReported) {
  // One transfer: "a.txt"'s report is printed only once the transfer has
  // begun to carry "b.txt", so the next request crosses the line while the
  // installing thread works. A transfer waiting for the installing thread
  // would hold this line for the 10 s bound.
  work.files["a.txt"] = {"alpha", 0, false};
  work.files["b.txt"] = {"beta", 0, false};
  engine.parallel_transfers = 1;
  static bool b_in_transfer_at_a_report;
  b_in_transfer_at_a_report = false;
  engine.message_callback = [](void* self_pointer, const char* text) {
    table_work* self = static_cast<table_work*>(self_pointer);
    if (std::string(text) == "Updating file 'a.txt'.") {
      std::unique_lock<std::mutex> hold(self->lock);
      b_in_transfer_at_a_report = self->changed.wait_for(hold, std::chrono::seconds(10),
                                                         [&] { return self->carried.count("b.txt") > 0; });
    }
    table_work::message(self_pointer, text);
  };
  EXPECT_EQ(tvu_update_completed, run({"a.txt", "b.txt"}));
  EXPECT_TRUE(b_in_transfer_at_a_report);
  EXPECT_EQ((std::vector<std::string>{"a.txt", "b.txt"}), report_order());
  expect_whole_reports();
  EXPECT_EQ("alpha", read_file(dir / "install" / "a.txt"));
  EXPECT_EQ("beta", read_file(dir / "install" / "b.txt"));
  EXPECT_EQ(std::vector<std::string>{"update.tmp"}, temporary_files());
}

TEST_F(TransferringEngine, AFileStillInUseStaysStagedAndTheNextRunInstallsItWithoutDownloading) {
  work.files["client.exe"] = {"new client", 0, false};
  work.files["a.txt"] = {"alpha", 0, false};
  write_file(dir / "install" / "client.exe", "old client");
  held_files_platform held;
  held.held_names.insert("client.exe");
  engine.install_platform = &held;
  EXPECT_EQ(tvu_update_completed, run({"client.exe", "a.txt"}));
  EXPECT_TRUE(work.said_line("File 'client.exe' is in use by Talvex (process 4242)."));
  EXPECT_EQ("old client", read_file(dir / "install" / "client.exe"));
  EXPECT_EQ("alpha", read_file(dir / "install" / "a.txt"));
  EXPECT_EQ(1, engine.stats.failed_save_file_count);
  EXPECT_EQ(1u, staged_files().size());

  // The game has closed: the next run puts the staged copy in place and asks
  // for nothing.
  tvu_updater next;
  next.message_callback = table_work::message;
  next.user_data = &work;
  next.verbose = 1;
  ASSERT_EQ(1, next.set_download_target_directory(at("install").c_str()));
  ASSERT_EQ(1, next.set_temporary_download_file(at("install/tmp/update.tmp").c_str()));
  ASSERT_EQ(1, next.load_manifest_file(at("install/m.lst").c_str()));
  next.transfer_work = &work;
  work.carried.clear();
  entries = work.entries({"client.exe"});
  ovix_void_pointer_array selected;
  selected.add(entries[0].get());
  tvu_update_server server{};
  EXPECT_EQ(tvu_update_completed, next.download_selected_files(server, "/root", selected));
  EXPECT_TRUE(work.carried.empty());
  EXPECT_EQ("new client", read_file(dir / "install" / "client.exe"));
  EXPECT_EQ(std::vector<std::string>{}, staged_files());
  tvu_file_manifest saved;
  ASSERT_EQ(2, saved.load_file(at("install/m.lst").c_str()));
}

TEST_F(TransferringEngine, AManifestThatCannotBeSavedLeavesTheJournalForTheNextRun) {
  work.files["a.txt"] = {"alpha", 0, false};
  work.files["b.txt"] = {"beta", 0, false};
  const std::string manifest = engine.manifest_file_name;
  std::free(engine.manifest_file_name);
  engine.manifest_file_name = ovix_strdup(at("no such dir/m.lst").c_str());
  EXPECT_EQ(tvu_update_manifest_not_saved, run({"a.txt", "b.txt"}));
  EXPECT_EQ(1, std::count(work.said.begin(), work.said.end(),
                          std::string("Error - unable to save manifest file.  Bailing out.")));
  EXPECT_FALSE(fs::exists(dir / "no such dir"));
  EXPECT_EQ(std::vector<std::string>{"staging_journal.lst"}, staged_files());

  // The next run completes the phase first: both files are in place, and the
  // manifest learns of them.
  tvu_updater next;
  next.message_callback = table_work::message;
  next.user_data = &work;
  ASSERT_EQ(1, next.set_download_target_directory(at("install").c_str()));
  ASSERT_EQ(1, next.set_temporary_download_file(at("install/tmp/update.tmp").c_str()));
  ASSERT_EQ(1, next.load_manifest_file(manifest.c_str()));
  EXPECT_EQ(tvu_update_completed, next.complete_unfinished_install());
  EXPECT_TRUE(work.said_line("Completing the install of 2 files that an earlier run left unfinished."));
  tvu_file_manifest saved;
  ASSERT_EQ(2, saved.load_file(manifest.c_str()));
  EXPECT_EQ(std::vector<std::string>{}, staged_files());
}

TEST_F(TransferringEngine, AJournalIsCompletedFromTheStagedFilesThatStillHoldTheirListedBytes) {
  // A run ended in its install phase: "moved.txt" was already in place,
  // "staged.txt" still staged, "damaged.txt" staged with other bytes since.
  const std::string folder = staging_folder();
  const struct {
    const char* name;
    const char* staged_name;
    const char* staged;     // the staged file's bytes; null: none
    const char* installed;  // the installed file's bytes; null: none
    const char* listed;     // the bytes the list gave
    const char* after;      // the installed file's bytes after the completion
    bool recorded;
  } cases[] = {
      {"moved.txt", "a.staged", nullptr, "moved bytes", "moved bytes", "moved bytes", true},
      {"sub/staged.txt", "b.staged", "staged bytes", "old", "staged bytes", "staged bytes", true},
      {"damaged.txt", "c.staged", "damaged!", "old", "intact b", "old", false},
  };
  tvu_staging_journal journal;
  journal.edition = engine.edition;
  for (const auto& c : cases) {
    tvu_staging_journal_entry entry;
    entry.staged_name = c.staged_name;
    entry.listed_size = static_cast<int64_t>(std::strlen(c.listed));
    entry.hash_text = table_work::sha256_text(c.listed);
    entry.installed_name = c.name;
    if (c.staged) write_file(fs::path(folder) / entry.staged_name, c.staged);
    if (c.installed) write_file(dir / "install" / c.name, c.installed);
    journal.entries.push_back(entry);
  }
  ASSERT_EQ(1, tvu_write_staging_journal((folder + "/staging_journal.lst").c_str(), journal));

  EXPECT_EQ(tvu_update_completed, engine.complete_unfinished_install());
  EXPECT_TRUE(work.said_line("Completing the install of 3 files that an earlier run left unfinished."));
  tvu_file_manifest saved;
  saved.load_file(at("install/m.lst").c_str());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.after, read_file(dir / "install" / c.name));
    EXPECT_EQ(c.recorded, saved.find_entry(c.name) != nullptr);
  }
  EXPECT_FALSE(fs::exists(folder + "/staging_journal.lst"));
}

TEST_F(TransferringEngine, AnotherEditionsJournalIsLeftAlone) {
  tvu_edition_id other = engine.edition;
  other.has_key = true;
  other.key_id[0] = 7;
  // Written where this edition's journal would lie, to show that the edition
  // inside decides, not only the folder.
  const std::string folder = staging_folder();
  tvu_staging_journal journal;
  journal.edition = other;
  tvu_staging_journal_entry entry;
  entry.staged_name = "a.staged";
  entry.listed_size = 5;
  entry.hash_text = table_work::sha256_text("bytes");
  entry.installed_name = "a.txt";
  journal.entries.push_back(entry);
  write_file(fs::path(folder) / "a.staged", "bytes");
  ASSERT_EQ(1, tvu_write_staging_journal((folder + "/staging_journal.lst").c_str(), journal));

  EXPECT_EQ(tvu_update_completed, engine.complete_unfinished_install());
  EXPECT_TRUE(work.said.empty()) << ::testing::PrintToString(work.said);
  EXPECT_FALSE(fs::exists(dir / "install" / "a.txt"));
  EXPECT_TRUE(fs::exists(folder + "/staging_journal.lst"));
  EXPECT_TRUE(fs::exists(folder + "/a.staged"));
}

// Serves GET requests on loopback from a table of paths and bodies (with a
// Content-Length), one request per connection, until it is destroyed.
class file_server {
 public:
  explicit file_server(std::map<std::string, std::string> files)
      : files_(std::move(files)), thread_([this] { serve(); }) {}
  ~file_server() {
    stopping_ = true;
    thread_.join();
  }
  int port() const { return listener_.port(); }

 private:
  void serve() {
    while (!stopping_) {
      loopback::peer connection = listener_.accept(50);
      if (!connection.valid()) continue;
      std::string head;
      while (head.find("\r\n\r\n") == std::string::npos) {
        const std::string piece = connection.receive(1, 2000);
        if (piece.empty()) break;
        head += piece;
      }
      const size_t start = head.find(' ') + 1;
      const auto found = files_.find(head.substr(start, head.find(' ', start) - start));
      const std::string body = found == files_.end() ? std::string("missing") : found->second;
      connection.send_text(std::string(found == files_.end() ? "HTTP/1.1 404 Not Found" : "HTTP/1.1 200 OK") +
                           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    }
  }
  std::map<std::string, std::string> files_;
  loopback::listener listener_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Hash texts written out here, never computed with the engine's own digest.
const char* const good_hash = "d6004ba597d097dfd95ac55076dbf03325b89d41b94fe8366c310a779ae57be5";  // "good bytes"
const char* const evil_hash = "bf0d6d3f14b00453cb97ecac5518862b111129bdad240982948257fb1cc6100c";  // "evil bytes"
const char* const sha1_text = "d0941e68da8f38151ff86a61fc59f7c5cf9fcaa2";

TEST_F(UpdaterTest, EachFileMustHaveItsListedSizeAndSha256) {
  const std::string list = std::string(good_hash) + "         10 good.txt\n" + good_hash + "         10 swapped.txt\n" +
                           good_hash + "         10 longer.txt\n" + sha1_text + "         10 sha1.txt\n";
  file_server server({{"/root/list.gz", gzip_text(list)},
                      {"/root/good.txt", "good bytes"},
                      {"/root/swapped.txt", "evil bytes"},
                      {"/root/longer.txt", "good bytes!"},
                      {"/root/sha1.txt", "any bytes!"}});
  ASSERT_NE(0, server.port());
  const std::string server_text = "127.0.0.1:" + std::to_string(server.port());
  const struct {
    int verify_sha256;
    std::vector<std::string> installed;  // of swapped.txt, sha1.txt, good.txt
  } cases[] = {{1, {"good.txt", "sha1.txt"}}, {0, {"good.txt", "sha1.txt", "swapped.txt"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verify_sha256);
    const fs::path install = dir / ("install" + std::to_string(c.verify_sha256));
    for (const char* name : {"good.txt", "swapped.txt", "longer.txt", "sha1.txt"}) write_file(install / name, "old");
    write_file(install / "m.lst", manifest_header);
    tvu_updater run;
    std::vector<std::string> seen;
    run.message_callback = engine.message_callback;
    run.user_data = &seen;
    run.verify_sha256 = c.verify_sha256;
    ASSERT_EQ(1, run.set_download_target_directory(install.generic_string().c_str()));
    ASSERT_EQ(1, run.set_temporary_download_file((install / "tmp/update.tmp").generic_string().c_str()));
    ASSERT_EQ(1, run.load_manifest_file((install / "m.lst").generic_string().c_str()));
    EXPECT_EQ(tvu_update_completed, run.run_update(server_text.c_str(), "/root", "list.gz"));

    std::vector<std::string> installed;
    for (const char* name : {"good.txt", "longer.txt", "sha1.txt", "swapped.txt"}) {
      const std::string bytes = read_file(install / name);
      if (bytes != "old") installed.push_back(name);
    }
    EXPECT_EQ(c.installed, installed);
    EXPECT_EQ("good bytes", read_file(install / "good.txt"));
    EXPECT_EQ("old", read_file(install / "longer.txt"));
    const auto said = [&seen](const std::string& text) {
      return std::find(seen.begin(), seen.end(), text) != seen.end();
    };
    EXPECT_TRUE(said("File 'longer.txt' does not match the update list: expected 10 bytes " + std::string(good_hash) +
                     ", received 11 bytes (announced; not downloaded)."))
        << ::testing::PrintToString(seen);
    EXPECT_EQ(c.verify_sha256 == 1,
              said("File 'swapped.txt' does not match the update list: expected 10 bytes " + std::string(good_hash) +
                   ", received 10 bytes " + evil_hash + "."))
        << ::testing::PrintToString(seen);
    // Recorded with the list's hash text, of whatever kind.
    const std::string manifest = read_file(install / "m.lst");
    EXPECT_NE(std::string::npos, manifest.find(std::string(sha1_text) + "         10 sha1.txt\n")) << manifest;
    EXPECT_NE(std::string::npos, manifest.find(std::string(good_hash) + "         10 good.txt\n")) << manifest;
  }
}

}  // namespace
