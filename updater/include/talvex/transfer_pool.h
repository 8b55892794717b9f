// The transfers of one update run: up to most_transfers threads, each with
// its tvu_transfer, carrying the run's files at once. The installing thread
// (the one that made the pool) gives the pool every file to fetch; each
// transfer takes the next one itself as soon as it is done with the last, so
// that no file waits for the installing thread between two requests. When
// the work says so, a transfer holds the file it takes next while it carries
// one, so that the next request can go out before this response is in. The
// installing thread waits for finished files and prints their lines; files
// finish in the order they finish, each with its report.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "talvex/transfer.h"

// What a transfer's thread does with the file it takes.
class tvu_transfer_work {
 public:
  virtual ~tvu_transfer_work() = default;
  // Brings transfer.entry()'s file into transfer.staged_file_name(); 1 when
  // it arrived whole, matches the entry and was flushed to the disk. Runs on
  // the transfer's thread.
  virtual int carry(tvu_transfer& transfer) = 0;
  // Whether a transfer that takes a file also takes next, the file after it,
  // at once, so that carry can ask for next before this file is in. next
  // then waits for that transfer even when another one is free first.
  virtual bool takes_ahead(const tvu_transfer& transfer, const tvu_transfer_job& next) const {
    (void)transfer;
    (void)next;
    return false;
  }
};

class tvu_transfer_pool {
 public:
  // The most transfers a run uses; the build's setting is checked against it.
  static constexpr int most_transfers = 8;
  // How long a file held for a transfer waits behind the file that transfer
  // carries, once no other file is left, before a free transfer takes it.
  static constexpr int most_wait_behind_ms = 1000;

  // count transfers (1 to most_transfers) for the jobs, which must outlive
  // the pool. No thread runs before start.
  tvu_transfer_pool(int count, const std::vector<tvu_transfer_job>& jobs, tvu_transfer_work& work);
  // Stops the files in transfer and ends the threads.
  ~tvu_transfer_pool();
  tvu_transfer_pool(const tvu_transfer_pool&) = delete;
  tvu_transfer_pool& operator=(const tvu_transfer_pool&) = delete;

  // Starts the threads; the number started (fewer when the system refuses
  // more; with none, no file is carried).
  int start();

  // Waits until a file has finished and moves it into *finished (true), or
  // until a transfer reported progress (false). Returns false at once when
  // every file has been returned, or no transfer runs.
  bool wait(tvu_finished_file* finished);
  // Whether every file that will ever finish has been returned by wait.
  bool done() const;
  // Body bytes of the files in transfer now.
  long long in_flight_bytes() const;
  // Makes every file in transfer stop at its next piece; files not yet taken stay untaken.
  void stop();

 private:
  using clock_type = std::chrono::steady_clock;

  struct slot {
    std::unique_ptr<tvu_transfer> transfer;
    std::thread thread;
    bool carrying = false;
    clock_type::time_point began;            // of the file it carries
    const tvu_transfer_job* next = nullptr;  // the file it takes after this one
  };

  void run(slot& s);
  // The next file for s: its own held one, the next untaken one, or another
  // transfer's held one that waited too long; null when none is left or the
  // run stops.
  const tvu_transfer_job* take_job(slot& s, std::unique_lock<std::mutex>& hold);
  static void progressed(void* pool);

  const std::vector<tvu_transfer_job>& jobs_;
  tvu_transfer_work& work_;
  std::vector<slot> slots_;
  std::atomic<bool> stop_;
  mutable std::mutex lock_;
  std::condition_variable something_done_;  // a finished file, progress, or a thread's end
  std::condition_variable file_taken_;      // a file ended, a thread ended, or the run stops
  std::deque<tvu_finished_file> finished_;
  size_t next_job_ = 0;
  int running_ = 0;  // threads not yet ended
  bool progress_ = false;
};
