// The transfers of one update run: up to most_transfers threads, each with
// its tvu_transfer, carrying files at once. Only the installing thread (the
// one that made the pool) calls the pool: it hands a file to an idle
// transfer, waits for transfers to finish, installs what they fetched and
// releases them. A transfer writes its temporary file only between being
// handed a file and finishing it, so a file handed over is never touched
// again until the installing thread has taken it and released the transfer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "talvex/transfer.h"

// What a transfer's thread does with the file it is given.
class tvu_transfer_work {
 public:
  virtual ~tvu_transfer_work() = default;
  // Brings transfer.entry()'s file into transfer.temporary_file_name(); 1
  // when it arrived whole and matches the entry. Runs on the transfer's thread.
  virtual int carry(tvu_transfer& transfer) = 0;
};

class tvu_transfer_pool {
 public:
  // The most transfers a run uses; the build's setting is checked against it.
  static constexpr int most_transfers = 8;

  // count transfers (1 to most_transfers), temporary files temporary_base
  // ".1" to "." count. No thread runs before start.
  tvu_transfer_pool(int count, const char* temporary_base, tvu_transfer_work& work);
  // Stops the files in transfer, ends the threads and removes the temporary files.
  ~tvu_transfer_pool();
  tvu_transfer_pool(const tvu_transfer_pool&) = delete;
  tvu_transfer_pool& operator=(const tvu_transfer_pool&) = delete;

  // Starts the threads; the number started (fewer when the system refuses more).
  int start();

  // A started transfer that carries nothing and holds no finished file, or null.
  tvu_transfer* idle();
  // Sets an idle transfer going with the file it was given (begin_file) and
  // the first lines of its report.
  void hand(tvu_transfer& transfer);
  // Waits until a transfer has finished its file, and returns it (transfers in
  // the order they finished), or until a transfer reported progress (null).
  // Returns null at once when no file is in transfer.
  tvu_transfer* wait();
  // The installing thread is done with a finished transfer: it is idle again.
  void release(tvu_transfer& transfer);

  // Files handed and not yet released.
  int in_flight() const { return in_flight_; }
  // Files finished and not yet returned by wait.
  int finished() const;
  // Body bytes of the files handed and not yet released.
  long long in_flight_bytes() const;
  // Makes every file in transfer stop at its next piece; files handed later stop at once.
  void stop();

 private:
  enum class state { idle, carrying, finished };
  struct slot {
    std::unique_ptr<tvu_transfer> transfer;
    std::thread thread;
    state now = state::idle;
    bool started = false;
  };

  void run(slot& s);
  static void progressed(void* pool);

  tvu_transfer_work& work_;
  std::vector<slot> slots_;
  std::atomic<bool> stop_;
  mutable std::mutex lock_;
  std::condition_variable work_arrived_;   // a transfer's file, or the end
  std::condition_variable something_done_;  // a finished file, or progress
  std::deque<tvu_transfer*> finished_;
  bool progress_ = false;
  bool quitting_ = false;
  int in_flight_ = 0;
};
