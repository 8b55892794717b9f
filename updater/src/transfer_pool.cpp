#include "talvex/transfer_pool.h"

#include <cstdio>
#include <system_error>

#include "ovix/log.h"

namespace {

// A transfer thread's diagnostics join the report of the file it carries.
void keep_with_the_file(const char* text, uint32_t class_bits, int module, void* transfer) {
  static_cast<tvu_transfer*>(transfer)->add_log_line(text, class_bits, module);
}

}  // namespace

tvu_transfer_pool::tvu_transfer_pool(int count, const char* temporary_base, tvu_transfer_work& work)
    : work_(work), stop_(false) {
  if (count < 1) count = 1;
  if (count > most_transfers) count = most_transfers;
  slots_.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    slots_[static_cast<size_t>(i)].transfer.reset(new tvu_transfer(i + 1, temporary_base, stop_, progressed, this));
  }
}

tvu_transfer_pool::~tvu_transfer_pool() {
  stop();
  {
    std::lock_guard<std::mutex> hold(lock_);
    quitting_ = true;
  }
  work_arrived_.notify_all();
  for (slot& s : slots_) {
    if (s.thread.joinable()) s.thread.join();
  }
  // What is left of a file that was not installed is no use to the next run.
  for (slot& s : slots_) {
    std::remove(s.transfer->temporary_file_name());
    std::remove(s.transfer->taken_file_name());
  }
}

int tvu_transfer_pool::start() {
  int started = 0;
  for (slot& s : slots_) {
    try {
      s.thread = std::thread(&tvu_transfer_pool::run, this, std::ref(s));
    } catch (const std::system_error&) {
      break;  // the transfers started so far carry every file
    }
    s.started = true;
    ++started;
  }
  return started;
}

tvu_transfer* tvu_transfer_pool::idle() {
  std::lock_guard<std::mutex> hold(lock_);
  for (slot& s : slots_) {
    if (s.started && s.now == state::idle) return s.transfer.get();
  }
  return nullptr;
}

void tvu_transfer_pool::hand(tvu_transfer& transfer) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    slots_[static_cast<size_t>(transfer.number() - 1)].now = state::carrying;
    ++in_flight_;
  }
  work_arrived_.notify_all();
}

tvu_transfer* tvu_transfer_pool::wait() {
  std::unique_lock<std::mutex> hold(lock_);
  something_done_.wait(hold, [this] {
    return !finished_.empty() || progress_ || in_flight_ == 0;
  });
  progress_ = false;
  if (finished_.empty()) return nullptr;
  tvu_transfer* done = finished_.front();
  finished_.pop_front();
  return done;
}

void tvu_transfer_pool::release(tvu_transfer& transfer) {
  std::lock_guard<std::mutex> hold(lock_);
  slots_[static_cast<size_t>(transfer.number() - 1)].now = state::idle;
  --in_flight_;
}

int tvu_transfer_pool::finished() const {
  std::lock_guard<std::mutex> hold(lock_);
  return static_cast<int>(finished_.size());
}

long long tvu_transfer_pool::in_flight_bytes() const {
  std::lock_guard<std::mutex> hold(lock_);
  long long bytes = 0;
  for (const slot& s : slots_) {
    if (s.now != state::idle) bytes += s.transfer->received_bytes();
  }
  return bytes;
}

void tvu_transfer_pool::stop() { stop_.store(true, std::memory_order_relaxed); }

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
    {
      std::unique_lock<std::mutex> hold(lock_);
      work_arrived_.wait(hold, [&] { return quitting_ || s.now == state::carrying; });
      if (s.now != state::carrying) break;
    }
    const int fetched = transfer.stopping() ? 0 : work_.carry(transfer);
    {
      std::lock_guard<std::mutex> hold(lock_);
      transfer.set_fetched(fetched);
      s.now = state::finished;
      finished_.push_back(&transfer);
    }
    something_done_.notify_one();
  }
  ovix_set_thread_log_sink(nullptr, nullptr);
}
