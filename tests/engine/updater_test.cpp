// The update engine's steps: settings and their checks, loading and pruning
// the manifest with its messages, the exclude list, a failed fetch, the
// periodic manifest save under a test clock, and each file's size and SHA-256
// check against a small server on loopback. Whole runs of the program against
// a real server are the end-to-end scenarios (tests/e2e).
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "loopback_peer.h"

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

std::string gzip_text(const std::string& text) {
  z_stream s{};
  deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&s, text.size()) + 32, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  s.avail_in = static_cast<uInt>(text.size());
  s.next_out = reinterpret_cast<Bytef*>(&out[0]);
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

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
