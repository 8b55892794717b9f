// The update run: one update of the installation in the current directory from
// the edition's built-in update source, through the update engine, with the
// console callbacks; elevates the program when files cannot be written.
#pragma once

#include "talvex/update_stats.h"

// update_source: the edition's built-in update source, enciphered (1024 bytes).
// manifest_file_name, exclude_file_name, temporary_file_name: relative to the
// current directory. stats: filled on success when not null.
// root_path_suffix: appended to the configured root path when not null.
// Returns one of the outcomes below; every message is printed by then, and the
// deciphered update source is wiped on every path.
enum : int {
  tvu_run_failed = 0,     // summary skipped; pause; exit code 1
  tvu_run_succeeded = 1,  // summary, pause, exit code 0
  // The process is to end at once with exit code 1, without summary or pause:
  // an elevated copy was started, or the manifest could not be saved.
  tvu_run_ended = 2,
};
int tvu_update_run(const unsigned char* update_source, const char* manifest_file_name, const char* exclude_file_name,
                   const char* temporary_file_name, tvu_update_stats* stats, const char* root_path_suffix);
