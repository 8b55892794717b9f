// The operating-system calls of the updater that tests steer: whether the
// process holds administrator rights (the update run asks before it elevates),
// the calendar clock (the console's progress interval and the engine's
// periodic manifest save), and the two steps that save the manifest and the
// list state file crash-safely: the new file's data made durable, then the
// new file put in the old one's place.
#pragma once

#include <cstdint>
#include <cstdio>

class tvu_updater_platform {
 public:
  virtual ~tvu_updater_platform() = default;

  // 1 when the process holds administrator rights, else 0.
  virtual int user_is_admin() = 0;
  // Whole seconds since the epoch by the calendar clock.
  virtual int64_t seconds_since_epoch() = 0;
  // ovix_flush_file_to_disk: the stream's buffers and the file's data on the
  // storage device. 1 on success.
  virtual int flush_file_to_disk(FILE* stream) = 0;
  // ovix_replace_file: destination replaced by source in one step. 1 on success.
  virtual int replace_file(const char* source, const char* destination) = 0;
};

// The real calls: ovix_user_is_admin and the C library's calendar time.
// Public so that a test steering one call can derive from it.
class tvu_system_updater_platform : public tvu_updater_platform {
 public:
  int user_is_admin() override;
  int64_t seconds_since_epoch() override;
  int flush_file_to_disk(FILE* stream) override;
  int replace_file(const char* source, const char* destination) override;
};

// The platform in use: the installed replacement, else the real one.
tvu_updater_platform& tvu_current_updater_platform();

// Tests replace the whole platform; null restores the real one.
void tvu_use_updater_platform(tvu_updater_platform* platform);
