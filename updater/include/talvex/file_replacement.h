// Putting a staged file in place of the installed one, never by removing the
// old version first: a run killed at any moment leaves the old version or the
// new one at the installed name.
//
// The staged file replaces the old version in one step. When Windows refuses
// because the old version is in use (a running program or a loaded library
// can be renamed though not overwritten: the game client, its libraries, the
// updater itself), the old version is moved aside once, into the folder of
// moved-aside files under a name unique to the run, and the staged file is
// moved into place; if that fails, the old version is moved back. A
// moved-aside file is removed at once when the system lets go of it, else by
// a later run's sweep.
#pragma once

#include <cstdint>

#include "ovix/fixed_string.h"

class tvu_install_platform;

// Names of moved-aside files: "<folder>/moved-aside.<run id>.<n>", where the
// run id is random per run (12 characters of 0-9 and a-v) and n counts the
// files moved aside in the run. Another run's files are leftovers.
class tvu_moved_aside_names {
 public:
  static constexpr int run_id_length = 12;

  // folder: where moved-aside files go ("tmp"), on the installation's volume.
  // run_id: run_id_length characters of 0-9 and a-v; null draws a new one.
  explicit tvu_moved_aside_names(const char* folder, const char* run_id = nullptr);

  const char* folder() const { return folder_.text; }
  const char* run_id() const { return run_id_; }
  // The next name of this run, with the folder.
  void next_path(ovix_fixed_string& path);
  // Whether a name in the folder is a moved-aside file of another run.
  bool is_leftover(const char* name) const;

 private:
  ovix_fixed_string folder_;
  char run_id_[run_id_length + 1];
  uint32_t next_number_ = 0;
};

enum class tvu_replacement_result {
  installed,  // the staged file is at the installed name
  // The old version is in use: it could be neither replaced nor moved aside,
  // or the staged file could not be moved in (and the old version went back).
  // The old version stays; worth waiting for.
  in_use,
  failed,  // another failure; the old version stays
  // The staged file could not be moved in, nor the old version back: nothing
  // is at the installed name, the old version is at aside_path.
  old_version_moved_aside,
};

struct tvu_replacement {
  tvu_replacement_result result = tvu_replacement_result::failed;
  // Set when the old version went aside and is still there: the path, else empty.
  ovix_fixed_string aside_path;
};

// One try at putting staged at target (both paths as the platform takes them);
// once it is there, target's folder is flushed. The staged file must have
// been flushed to the disk before.
void tvu_replace_installed_file(tvu_install_platform& platform, const char* staged, const char* target,
                                tvu_moved_aside_names& names, tvu_replacement* replacement);

struct tvu_sweep_result {
  int removed = 0;
  int still_held = 0;  // refused: the old program still runs, or its file is open
  int failed = 0;      // could not be removed for another reason
};

// The most names of the folder looked at in one sweep.
constexpr int tvu_sweep_max_entries = 100000;

// Removes the moved-aside files of earlier runs from the names' folder,
// skipping any still held (a later run tries again).
tvu_sweep_result tvu_sweep_moved_aside_files(tvu_install_platform& platform, const tvu_moved_aside_names& names);
