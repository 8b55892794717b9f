// The update run: one update of the installation in the current directory from
// the edition's built-in update source, through the update engine, with the
// console callbacks; elevates the program when files cannot be written.
#pragma once

#include "talvex/update_stats.h"

struct tvu_edition;

// edition: its built-in configuration block and its update list key.
// manifest_file_name, exclude_file_name, temporary_file_name: relative to the
// current directory. stats: filled on success when not null.
// root_path_suffix: appended to the configured root path when not null.
// Returns 1 on success, 0 on failure (its message printed); may also end the
// process with exit code 1 (hand-over to an elevated copy, manifest not saved).
int tvu_update_run(const tvu_edition& edition, const char* manifest_file_name, const char* exclude_file_name,
                   const char* temporary_file_name, tvu_update_stats* stats, const char* root_path_suffix);
