/*
 * Passes each file operation of the system install platform unchanged to its ovix file-system
 * counterpart and returns that function's result, with no state of its own in between. Time comes
 * from the steady clock, so intervals measured with steady_milliseconds do not move when the wall
 * clock is set.
 */
#include "talvex/install_platform.h"

#include <chrono>
#include <thread>

#include "ovix/file_system.h"

ovix_move_result tvu_system_install_platform::replace_file(const char* source, const char* destination) {
  return ovix_replace_file_in_one_step(source, destination);
}

ovix_move_result tvu_system_install_platform::move_to_new_name(const char* source, const char* destination) {
  return ovix_move_file_to_new_name(source, destination);
}

ovix_move_result tvu_system_install_platform::remove_file(const char* path) { return ovix_remove_file(path); }

int tvu_system_install_platform::flush_parent_directory(const char* path) { return ovix_flush_parent_directory(path); }

int tvu_system_install_platform::list_folder(const char* folder, int max_entries, ovix_folder_visit visit,
                                             void* context) {
  return ovix_list_folder(folder, max_entries, visit, context);
}

int tvu_system_install_platform::find_file_holders(const char* path, ovix_file_holders* holders) {
  return ovix_find_file_holders(path, holders);
}

uint64_t tvu_system_install_platform::steady_milliseconds() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

void tvu_system_install_platform::sleep_milliseconds(int milliseconds) {
  // A zero or negative duration returns at once without sleeping or yielding the thread.
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
