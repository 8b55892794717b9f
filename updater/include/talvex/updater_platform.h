// The operating-system calls of the updater that tests steer: whether the
// process holds administrator rights (the update run asks before it elevates),
// the calendar clock (the console's progress interval, the engine's periodic
// manifest save, a server's Retry-After date), the wait before a fetch is
// tried again, and the steps that save the manifest and the list
// state file crash-safely (ovix/durable_file.h): the new file's data made
// durable, the new file put in the old one's place, the folder flushed.
#pragma once

#include <cstdint>
#include <cstdio>

#include "ovix/durable_file.h"

class tvu_updater_platform : public ovix_durable_write_steps {
 public:
  // 1 when the process holds administrator rights, else 0.
  virtual int user_is_admin() = 0;
  // Whole seconds since the epoch by the calendar clock.
  virtual int64_t seconds_since_epoch() = 0;
  // Waits that long before a failed fetch is tried again.
  virtual void sleep_milliseconds(int milliseconds) = 0;
};

// The real calls: ovix_user_is_admin, the C library's calendar time, the
// standard library's sleep and the file-system helpers. Public so that a test steering one call can derive
// from it.
class tvu_system_updater_platform : public tvu_updater_platform {
 public:
  int user_is_admin() override;
  int64_t seconds_since_epoch() override;
  void sleep_milliseconds(int milliseconds) override;
  int flush_file_to_disk(FILE* stream) override;
  int replace_file(const char* source, const char* destination) override;
  int flush_parent_directory(const char* path) override;
};

// The platform in use: the installed replacement, else the real one.
tvu_updater_platform& tvu_current_updater_platform();

// Tests replace the whole platform; null restores the real one.
void tvu_use_updater_platform(tvu_updater_platform* platform);
