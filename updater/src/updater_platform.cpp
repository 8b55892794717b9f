/*
 * Routes the updater's platform calls through one replaceable object: a static system
 * implementation sends admin checks, flushes and file replacement to ovix, and time and sleep to
 * the standard library. tvu_use_updater_platform installs another implementation, and a null
 * pointer restores the system one.
 */
#include "talvex/updater_platform.h"

#include <chrono>
#include <ctime>
#include <thread>

#include "ovix/file_system.h"
#include "ovix/process.h"

namespace {

tvu_system_updater_platform g_system_platform;
tvu_updater_platform* g_platform = &g_system_platform;

}  // namespace

int tvu_system_updater_platform::user_is_admin() { return ovix_user_is_admin(); }

int64_t tvu_system_updater_platform::seconds_since_epoch() { return static_cast<int64_t>(std::time(nullptr)); }

void tvu_system_updater_platform::sleep_milliseconds(int milliseconds) {
  // Zero or negative durations return at once without sleeping.
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

int tvu_system_updater_platform::flush_file_to_disk(FILE* stream) { return ovix_flush_file_to_disk(stream); }

int tvu_system_updater_platform::replace_file(const char* source, const char* destination) {
  return ovix_replace_file(source, destination);
}

int tvu_system_updater_platform::flush_parent_directory(const char* path) { return ovix_flush_parent_directory(path); }

tvu_updater_platform& tvu_current_updater_platform() { return *g_platform; }

void tvu_use_updater_platform(tvu_updater_platform* platform) { g_platform = platform ? platform : &g_system_platform; }
