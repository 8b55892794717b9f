// The transfers of a run without a server: a work that waits at a gate per
// file, opened by the test (the installing thread), shows in which order
// finished files come back, that a transfer takes its next file without
// waiting for the installing thread, where a transfer thread's diagnostics
// go, and that ending the pool stops the files in transfer and starts no other.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "log_capture.h"
#include "ovix/log.h"
#include "talvex/transfer_pool.h"

namespace fs = std::filesystem;

namespace {

// Writes the file's name into the file's staged file once its gate is
// open; a file named "endless" is written and then held until the run stops.
// A file whose gate is shut when the run stops fails.
class gate_work : public tvu_transfer_work {
 public:
  int carry(tvu_transfer& transfer) override {
    const std::string name = transfer.entry()->file_name;
    {
      std::unique_lock<std::mutex> hold(lock_);
      ++started_;
      carrier_[name] = transfer.number();
      next_of_[name] = transfer.next_job() ? transfer.next_job()->entry->file_name : "";
      changed_.notify_all();
      // A file whose gate never opens waits for the run to stop (which no
      // one announces: it is looked at every millisecond).
      while (!changed_.wait_for(hold, std::chrono::milliseconds(1), [&] { return open_[name] || name == "endless"; }))
        if (transfer.stopping()) return 0;
    }
    std::FILE* out = std::fopen(transfer.staged_file_name(), "wb");
    if (!out) return 0;
    std::fputs(name.c_str(), out);
    std::fclose(out);
    if (name == "log") ovix_log_message("Warning in gate_work::carry(), a diagnostic.", ovix_log_operation, 11);
    if (name == "endless") {
      while (!transfer.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return 0;
    }
    return 1;
  }

  void open(const std::string& name) {
    std::lock_guard<std::mutex> hold(lock_);
    open_[name] = true;
    changed_.notify_all();
  }
  void wait_until_started(int count) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return started_ >= count; });
  }
  int started() {
    std::lock_guard<std::mutex> hold(lock_);
    return started_;
  }
  // The transfer that carried each file, and the file it held for after it.
  std::map<std::string, int> carriers() {
    std::lock_guard<std::mutex> hold(lock_);
    return carrier_;
  }
  std::map<std::string, std::string> next_files() {
    std::lock_guard<std::mutex> hold(lock_);
    return next_of_;
  }

  bool takes_ahead(const tvu_transfer&, const tvu_transfer_job&) const override { return ahead; }
  bool ahead = false;

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::map<std::string, bool> open_;
  std::map<std::string, int> carrier_;
  std::map<std::string, std::string> next_of_;
  int started_ = 0;
};

class TransferPool : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("tvu-pool-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
           std::to_string(reinterpret_cast<uintptr_t>(this) & 0xffffff));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // The jobs of files named as given, each staged under its own name.
  std::vector<tvu_transfer_job> jobs_of(std::initializer_list<const char*> names) {
    std::vector<tvu_transfer_job> jobs;
    for (const char* name : names) {
      entries.emplace_back(new tvu_file_manifest_entry(name, "", 1));
      tvu_transfer_job job;
      job.entry = entries.back().get();
      job.staged_path = (dir / (std::string(name) + ".staged")).generic_string();
      job.record_path = (dir / (std::string(name) + ".resume")).generic_string();
      jobs.push_back(job);
    }
    return jobs;
  }
  // The next finished file; progress reports are passed over. False when
  // every file has come back.
  static bool next_finished(tvu_transfer_pool& pool, tvu_finished_file* finished) {
    while (!pool.done()) {
      if (pool.wait(finished)) return true;
    }
    return false;
  }
  static std::string text_of(const std::string& path) {
    std::string text;
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return "(none)";
    for (int c; (c = std::fgetc(in)) != EOF;) text += static_cast<char>(c);
    std::fclose(in);
    return text;
  }

  fs::path dir;
  std::vector<std::unique_ptr<tvu_file_manifest_entry>> entries;
  gate_work work;
};

TEST_F(TransferPool, FinishedFilesComeBackInTheOrderTheyFinished) {
  const std::vector<tvu_transfer_job> jobs = jobs_of({"a", "b", "c"});
  tvu_transfer_pool pool(3, jobs, work);
  ASSERT_EQ(3, pool.start());
  work.wait_until_started(3);
  for (const char* name : {"c", "a", "b"}) {
    SCOPED_TRACE(name);
    work.open(name);
    tvu_finished_file finished;
    ASSERT_TRUE(next_finished(pool, &finished));
    EXPECT_EQ(1, finished.fetched);
    EXPECT_STREQ(name, finished.job->entry->file_name);
    EXPECT_EQ(name, text_of(finished.job->staged_path));
  }
  tvu_finished_file none;
  EXPECT_FALSE(next_finished(pool, &none));
  EXPECT_TRUE(pool.done());
}

TEST_F(TransferPool, ATransferTakesItsNextFileWithoutWaitingForTheInstallingThread) {
  const std::vector<tvu_transfer_job> jobs = jobs_of({"a", "b", "c"});
  work.open("a");
  work.open("b");
  tvu_transfer_pool pool(1, jobs, work);
  ASSERT_EQ(1, pool.start());
  // Nobody has collected "a" or "b": the one transfer went on to "c" by itself.
  work.wait_until_started(3);
  work.open("c");
  for (const char* name : {"a", "b", "c"}) {
    tvu_finished_file finished;
    ASSERT_TRUE(next_finished(pool, &finished));
    EXPECT_STREQ(name, finished.job->entry->file_name);
    EXPECT_EQ(name, text_of(finished.job->staged_path));
  }
}

TEST_F(TransferPool, ATransferHoldsItsNextFileWhenTheWorkTakesFilesAhead) {
  work.ahead = true;
  const std::vector<tvu_transfer_job> jobs = jobs_of({"a", "b", "c", "d", "e"});
  tvu_transfer_pool pool(2, jobs, work);
  ASSERT_EQ(2, pool.start());
  work.wait_until_started(2);
  for (const char* name : {"a", "b", "c", "d", "e"}) work.open(name);
  std::vector<std::string> names;
  tvu_finished_file finished;
  while (next_finished(pool, &finished)) names.push_back(finished.job->entry->file_name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::vector<std::string>({"a", "b", "c", "d", "e"}), names);
  // Each transfer took two files at a time and carried both; the last file
  // had none behind it.
  const std::map<std::string, std::string> next = work.next_files();
  const std::map<std::string, int> carrier = work.carriers();
  EXPECT_EQ("b", next.at("a"));
  EXPECT_EQ("d", next.at("c"));
  EXPECT_EQ(carrier.at("a"), carrier.at("b"));
  EXPECT_EQ(carrier.at("c"), carrier.at("d"));
  EXPECT_NE(carrier.at("a"), carrier.at("c"));
  EXPECT_EQ("", next.at("e"));
}

TEST_F(TransferPool, AFileHeldBehindAStalledOneIsTakenByAFreeTransfer) {
  work.ahead = true;
  const std::vector<tvu_transfer_job> jobs = jobs_of({"stalled", "held", "quick"});
  work.open("held");
  work.open("quick");
  tvu_transfer_pool pool(2, jobs, work);
  ASSERT_EQ(2, pool.start());
  // "stalled" never ends by itself: "held", which its transfer took with it,
  // comes from the other transfer once that one is free.
  std::vector<std::string> names;
  tvu_finished_file finished;
  while (names.size() < 2 && next_finished(pool, &finished)) names.push_back(finished.job->entry->file_name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::vector<std::string>({"held", "quick"}), names);
  EXPECT_EQ("held", work.next_files().at("stalled"));
  EXPECT_NE(work.carriers().at("stalled"), work.carriers().at("held"));
  work.open("stalled");
  ASSERT_TRUE(next_finished(pool, &finished));
  EXPECT_STREQ("stalled", finished.job->entry->file_name);
  EXPECT_FALSE(next_finished(pool, &finished));
  EXPECT_EQ(3, work.started());
}

TEST_F(TransferPool, ATransferThreadsDiagnosticsJoinItsFilesReport) {
  log_capture log;
  const std::vector<tvu_transfer_job> jobs = jobs_of({"log"});
  work.open("log");
  tvu_transfer_pool pool(2, jobs, work);
  ASSERT_EQ(2, pool.start());
  tvu_finished_file finished;
  ASSERT_TRUE(next_finished(pool, &finished));
  EXPECT_TRUE(log.messages().empty());
  ASSERT_EQ(1u, finished.report.size());
  const tvu_transfer_line& line = finished.report[0];
  EXPECT_EQ(tvu_transfer_line::log, line.kind);
  EXPECT_EQ("Warning in gate_work::carry(), a diagnostic.", line.text);
  EXPECT_EQ(ovix_log_operation, line.class_bits);
  EXPECT_EQ(11, line.module);
}

TEST_F(TransferPool, EndingThePoolStopsTheFilesInTransferAndStartsNoOther) {
  const std::vector<tvu_transfer_job> jobs = jobs_of({"endless", "waiting", "later"});
  {
    tvu_transfer_pool pool(2, jobs, work);
    ASSERT_EQ(2, pool.start());
    work.wait_until_started(2);  // "waiting" is never opened
  }
  EXPECT_EQ(2, work.started());
}

}  // namespace
