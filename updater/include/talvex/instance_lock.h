// The single-instance lock of the updater: a named lock shared by every
// process of the system (Windows: a named mutex; elsewhere: flock on a file
// of that name in the temporary directory, $TMPDIR or /tmp). The system
// frees it when its holder ends, so a dead updater leaves no stale lock.
#pragma once

#include <cstdint>

class tvu_instance_lock {
 public:
  enum status {
    held,         // this process holds the lock now
    busy,         // another holder has it
    unavailable,  // the lock could not be made at all
  };

  tvu_instance_lock() = default;
  ~tvu_instance_lock() { release(); }
  tvu_instance_lock(const tvu_instance_lock&) = delete;
  tvu_instance_lock& operator=(const tvu_instance_lock&) = delete;

  // Creates the lock called name, owned from creation, or finds it taken.
  status acquire(const char* name);
  // Gives the lock up if this process holds it.
  void release();
  bool is_held() const { return held_; }

 private:
  bool held_ = false;
  intptr_t handle_ = 0;  // the mutex handle or the file descriptor
};
