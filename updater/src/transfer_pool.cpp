/*
 * Runs a bounded number of transfer threads over a shared job list. Each thread takes a job under
 * lock_, may claim the following job to request ahead, carries the file through work_, and queues
 * the outcome in finished_. The caller calls start, then wait repeatedly to collect finished files
 * and progress wake-ups, and may call stop to end early; the destructor stops and joins. lock_
 * guards next_job_, each slot's next, carrying and began, finished_, running_ and progress_.
 */
#include "talvex/transfer_pool.h"

#include <system_error>

#include "ovix/log.h"

namespace {

// A transfer thread's diagnostics join the report of the file it carries.
void keep_with_the_file(const char* text, uint32_t class_bits, int module, void* transfer) {
  static_cast<tvu_transfer*>(transfer)->add_log_line(text, class_bits, module);
}

}  // namespace

tvu_transfer_pool::tvu_transfer_pool(int count, const std::vector<tvu_transfer_job>& jobs, tvu_transfer_work& work)
    : jobs_(jobs), work_(work), stop_(false) {
  // The count is kept between 1 and most_transfers; for example, 0 becomes 1.
  if (count < 1) count = 1;
  if (count > most_transfers) count = most_transfers;
  slots_.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    slots_[static_cast<size_t>(i)].transfer.reset(new tvu_transfer(i + 1, stop_, progressed, this));
  }
}

tvu_transfer_pool::~tvu_transfer_pool() {
  stop();
  for (slot& s : slots_) {
    if (s.thread.joinable()) s.thread.join();
  }
}

int tvu_transfer_pool::start() {
  int started = 0;
  for (slot& s : slots_) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      // running_ rises before the thread exists, so wait cannot see zero while threads are still
      // starting. It is lowered again if the thread cannot be created.
      ++running_;
    }
    try {
      s.thread = std::thread(&tvu_transfer_pool::run, this, std::ref(s));
    } catch (const std::system_error&) {
      std::lock_guard<std::mutex> hold(lock_);
      --running_;
      break;  // the transfers started so far carry every file
    }
    ++started;
  }
  return started;
}

bool tvu_transfer_pool::wait(tvu_finished_file* finished) {
  std::unique_lock<std::mutex> hold(lock_);
  // Wakes on a finished file, a progress tick, or the last thread ending. It returns false for a
  // tick or for the end, and done tells these two apart.
  something_done_.wait(hold, [this] { return !finished_.empty() || progress_ || running_ == 0; });
  progress_ = false;
  if (finished_.empty()) return false;
  *finished = std::move(finished_.front());
  finished_.pop_front();
  return true;
}

bool tvu_transfer_pool::done() const {
  std::lock_guard<std::mutex> hold(lock_);
  return running_ == 0 && finished_.empty();
}

long long tvu_transfer_pool::in_flight_bytes() const {
  std::lock_guard<std::mutex> hold(lock_);
  long long bytes = 0;
  for (const slot& s : slots_) {
    if (s.carrying) bytes += s.transfer->received_bytes();
  }
  return bytes;
}

void tvu_transfer_pool::stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Set under lock_ so a thread between its check in take_job and its wait cannot miss the
    // notify that follows.
    stop_.store(true, std::memory_order_relaxed);
  }
  file_taken_.notify_all();
}

// Must be called with lock_ held through hold. It prefers the slot's own claimed job, then the
// shared list. It returns null on stop, or when no other carrying transfer holds a claimed job.
const tvu_transfer_job* tvu_transfer_pool::take_job(slot& s, std::unique_lock<std::mutex>& hold) {
  for (;;) {
    if (stop_.load(std::memory_order_relaxed)) return nullptr;
    const tvu_transfer_job* job = s.next;
    s.next = nullptr;
    if (!job && next_job_ < jobs_.size()) job = &jobs_[next_job_++];
    if (job) return job;
    // Nothing left to take: a file that another transfer holds for later
    // waits behind the file it carries, which may take long (a stalled
    // server, a large file). Past most_wait_behind_ms, this transfer takes
    // it; the other one's request for it goes unread.
    const clock_type::time_point now = clock_type::now();
    clock_type::time_point earliest = clock_type::time_point::max();
    for (slot& other : slots_) {
      if (&other == &s || !other.next || !other.carrying) continue;
      const clock_type::time_point due = other.began + std::chrono::milliseconds(most_wait_behind_ms);
      if (due <= now) {
        job = other.next;
        other.next = nullptr;
        return job;
      }
      if (due < earliest) earliest = due;
    }
    if (earliest == clock_type::time_point::max()) return nullptr;
    // Sleeps until the earliest held job may be taken. A finished file or stop wakes it sooner
    // through file_taken_.
    file_taken_.wait_until(hold, earliest);
  }
}

void tvu_transfer_pool::progressed(void* pool) {
  tvu_transfer_pool* self = static_cast<tvu_transfer_pool*>(pool);
  {
    std::lock_guard<std::mutex> hold(self->lock_);
    self->progress_ = true;
  }
  self->something_done_.notify_one();
}

void tvu_transfer_pool::run(slot& s) {
  tvu_transfer& transfer = *s.transfer;
  ovix_set_thread_log_sink(keep_with_the_file, &transfer);
  for (;;) {
    const tvu_transfer_job* job = nullptr;
    {
      std::unique_lock<std::mutex> hold(lock_);
      job = take_job(s, hold);
      if (!job) break;
      // The transfer's next file may be its own already: its request can go
      // out while this one's response arrives.
      s.next = next_job_ < jobs_.size() && work_.takes_ahead(transfer, jobs_[next_job_]) ? &jobs_[next_job_++] : nullptr;
      transfer.begin_file(*job, s.next);
      s.carrying = true;
      s.began = clock_type::now();
    }
    // Carried outside the lock, so other threads can take jobs and wait can report progress
    // meanwhile.
    const int fetched = transfer.stopping() ? 0 : work_.carry(transfer);
    {
      std::lock_guard<std::mutex> hold(lock_);
      tvu_finished_file finished;
      finished.job = job;
      finished.report = transfer.take_report();
      finished.fetched = fetched;
      finished.failure = transfer.failure();
      finished_.push_back(std::move(finished));
      s.carrying = false;
    }
    something_done_.notify_one();
    // Wakes threads waiting in take_job: this slot's held job is gone or its wait has ended.
    file_taken_.notify_all();
  }
  ovix_set_thread_log_sink(nullptr, nullptr);
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Once running_ reaches zero, wait returns false on an empty queue.
    --running_;
  }
  something_done_.notify_one();
  file_taken_.notify_all();
}
