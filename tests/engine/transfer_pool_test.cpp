// The transfers of a run without a server: a work that waits at a gate per
// file, opened by the test (the installing thread), shows in which order
// finished files come back, that a transfer holding a finished file gets no
// other, where a transfer thread's diagnostics go, and what ending the pool
// leaves behind.
#include <gtest/gtest.h>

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

// Writes the file's name into the transfer's temporary file once its gate is
// open; a file named "endless" is written and then held until the run stops.
// A file whose gate is shut when the run stops fails.
class gate_work : public tvu_transfer_work {
 public:
  int carry(tvu_transfer& transfer) override {
    const std::string name = transfer.entry()->file_name;
    {
      std::unique_lock<std::mutex> hold(lock_);
      ++started_;
      changed_.notify_all();
      // A file whose gate never opens waits for the run to stop (which no
      // one announces: it is looked at every millisecond).
      while (!changed_.wait_for(hold, std::chrono::milliseconds(1), [&] { return open_[name] || name == "endless"; }))
        if (transfer.stopping()) return 0;
    }
    std::FILE* out = std::fopen(transfer.temporary_file_name(), "wb");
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

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::map<std::string, bool> open_;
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
    base = (dir / "update.tmp").generic_string();
  }
  void TearDown() override { fs::remove_all(dir); }

  tvu_file_manifest_entry* entry(const char* name) {
    entries.emplace_back(new tvu_file_manifest_entry(name, "", 1));
    return entries.back().get();
  }
  // Hands name to an idle transfer.
  tvu_transfer* hand(tvu_transfer_pool& pool, const char* name) {
    tvu_transfer* idle = pool.idle();
    if (!idle) return nullptr;
    idle->begin_file(entry(name));
    pool.hand(*idle);
    return idle;
  }
  // The next finished transfer; progress reports are passed over.
  static tvu_transfer* next_finished(tvu_transfer_pool& pool) {
    for (;;) {
      if (tvu_transfer* done = pool.wait()) return done;
      if (pool.in_flight() == 0) return nullptr;
    }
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
  std::string base;
  std::vector<std::unique_ptr<tvu_file_manifest_entry>> entries;
  gate_work work;
};

TEST_F(TransferPool, FinishedFilesComeBackInTheOrderTheyFinished) {
  tvu_transfer_pool pool(3, base.c_str(), work);
  ASSERT_EQ(3, pool.start());
  tvu_transfer* a = hand(pool, "a");
  tvu_transfer* b = hand(pool, "b");
  tvu_transfer* c = hand(pool, "c");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(nullptr, pool.idle());
  EXPECT_EQ(3, pool.in_flight());
  // "c" and then "a" finish before the installing thread looks, "b" after.
  work.open("c");
  while (pool.finished() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  work.open("a");
  while (pool.finished() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const struct {
    const char* name;
    tvu_transfer* transfer;
  } order[] = {{"c", c}, {"a", a}, {"b", b}};
  for (const auto& step : order) {
    SCOPED_TRACE(step.name);
    work.open(step.name);
    tvu_transfer* done = next_finished(pool);
    ASSERT_EQ(step.transfer, done);
    EXPECT_EQ(1, done->fetched());
    EXPECT_STREQ(step.name, done->entry()->file_name);
    EXPECT_EQ(step.name, text_of(done->temporary_file_name()));
    pool.release(*done);
  }
  EXPECT_EQ(0, pool.in_flight());
  // Each transfer wrote a temporary file of its own.
  EXPECT_EQ(base + ".1", a->temporary_file_name());
  EXPECT_EQ(base + ".3", c->temporary_file_name());
}

TEST_F(TransferPool, AFinishedFileIsKeptUntilTheInstallingThreadReleasesIt) {
  tvu_transfer_pool pool(2, base.c_str(), work);
  ASSERT_EQ(2, pool.start());
  work.open("a");
  work.open("b");
  tvu_transfer* first = hand(pool, "a");
  ASSERT_EQ(first, next_finished(pool));
  // Finished but not released: the other transfer takes the next file, and
  // then none is idle, so nothing can write over "a" before it is installed.
  tvu_transfer* second = hand(pool, "b");
  ASSERT_NE(nullptr, second);
  EXPECT_NE(first, second);
  EXPECT_EQ(nullptr, pool.idle());
  ASSERT_EQ(second, next_finished(pool));
  EXPECT_EQ(nullptr, pool.idle());
  EXPECT_EQ("a", text_of(first->temporary_file_name()));
  pool.release(*first);
  EXPECT_EQ(first, pool.idle());
  EXPECT_EQ(1, pool.in_flight());
  pool.release(*second);
}

TEST_F(TransferPool, ATransferThreadsDiagnosticsJoinItsFilesReport) {
  log_capture log;
  tvu_transfer_pool pool(2, base.c_str(), work);
  ASSERT_EQ(2, pool.start());
  work.open("log");
  tvu_transfer* transfer = hand(pool, "log");
  ASSERT_EQ(transfer, next_finished(pool));
  EXPECT_TRUE(log.messages().empty());
  ASSERT_EQ(1u, transfer->report().size());
  const tvu_transfer_line& line = transfer->report()[0];
  EXPECT_EQ(tvu_transfer_line::log, line.kind);
  EXPECT_EQ("Warning in gate_work::carry(), a diagnostic.", line.text);
  EXPECT_EQ(ovix_log_operation, line.class_bits);
  EXPECT_EQ(11, line.module);
  pool.release(*transfer);
}

TEST_F(TransferPool, EndingThePoolStopsFilesInTransferAndRemovesEveryTemporaryFile) {
  {
    tvu_transfer_pool pool(4, base.c_str(), work);
    ASSERT_EQ(4, pool.start());
    work.open("done");
    hand(pool, "done");
    ASSERT_NE(nullptr, next_finished(pool));  // finished, never released
    hand(pool, "endless");
    hand(pool, "waiting");  // never opened
    work.wait_until_started(3);
    EXPECT_EQ(3, pool.in_flight());
    EXPECT_TRUE(fs::exists(base + ".1"));
  }
  for (int n = 1; n <= 4; ++n) EXPECT_FALSE(fs::exists(base + "." + std::to_string(n))) << n;
}

}  // namespace
