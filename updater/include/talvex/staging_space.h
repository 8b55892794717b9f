// The space the staged files need before any download starts: a run that
// fills the disk halfway would leave nothing usable, so it does not start.
#pragma once

#include <cstdint>

#include "ovix/fixed_string.h"

// Room left beside the staged files for the journal, the manifest's new copy
// and the file system's own bookkeeping.
constexpr uint64_t tvu_staging_margin_bytes = 1u << 20;

// required = the listed sizes of the selected files, less the bytes already
// staged and verified for them, plus the margin. Staged bytes beyond the
// listed ones count for nothing (never below the margin). Sizes are 64-bit:
// a sum of many large files fits where 32 bits would wrap.
uint64_t tvu_required_staging_bytes(uint64_t listed_bytes, uint64_t staged_verified_bytes);

// The line that stops a run for want of space, naming both figures:
//   "Not enough free disk space for the update: <required> bytes needed, <free> bytes free in '<folder>'."
void tvu_format_staging_space_line(const char* folder, uint64_t required_bytes, uint64_t free_bytes,
                                   ovix_fixed_string& line);

// The line that stops a run whose staging folder lies on another volume than
// the installation (a move from there would have to copy):
//   "Folder '<folder>' is not on the same drive as the installation, aborting update."
void tvu_format_staging_volume_line(const char* folder, ovix_fixed_string& line);
