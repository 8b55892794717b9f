// The operating-system calls of the install phase, in one class so that tests
// can steer them: moving staged files into place (and old versions aside),
// removing what earlier runs left, asking who holds a file, and the clock and
// sleep of the wait for a file in use. Passed by reference to what uses it.
#pragma once

#include <cstdint>

#include "ovix/file_holders.h"
#include "ovix/file_move.h"
#include "ovix/folder_listing.h"

class tvu_install_platform {
 public:
  virtual ~tvu_install_platform() = default;

  // ovix_replace_file_in_one_step: destination replaced by source in one step.
  virtual ovix_move_result replace_file(const char* source, const char* destination) = 0;
  // ovix_move_file_to_new_name: never overwrites an existing destination.
  virtual ovix_move_result move_to_new_name(const char* source, const char* destination) = 0;
  virtual ovix_move_result remove_file(const char* path) = 0;
  // ovix_flush_parent_directory: the folder's entries made durable after a move.
  virtual int flush_parent_directory(const char* path) = 0;
  // ovix_list_folder: the names in folder, at most max_entries; -1 when it cannot be read.
  virtual int list_folder(const char* folder, int max_entries, ovix_folder_visit visit, void* context) = 0;
  // ovix_find_file_holders: 1 when the system said who holds path.
  virtual int find_file_holders(const char* path, ovix_file_holders* holders) = 0;
  // Milliseconds from a clock that never runs backwards.
  virtual uint64_t steady_milliseconds() = 0;
  virtual void sleep_milliseconds(int milliseconds) = 0;
};

// The real calls. Public so that a test steering one call can derive from it.
class tvu_system_install_platform : public tvu_install_platform {
 public:
  ovix_move_result replace_file(const char* source, const char* destination) override;
  ovix_move_result move_to_new_name(const char* source, const char* destination) override;
  ovix_move_result remove_file(const char* path) override;
  int flush_parent_directory(const char* path) override;
  int list_folder(const char* folder, int max_entries, ovix_folder_visit visit, void* context) override;
  int find_file_holders(const char* path, ovix_file_holders* holders) override;
  uint64_t steady_milliseconds() override;
  void sleep_milliseconds(int milliseconds) override;
};
