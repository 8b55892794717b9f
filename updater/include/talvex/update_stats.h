// The counters of one update run: filled by the update engine, read by the
// summary and the verbose report. The field order is fixed; byte totals are
// 64-bit, so that files of 2 GiB and more count.
#pragma once

#include <cstddef>
#include <cstdint>

struct tvu_update_stats {
  int32_t local_manifest_initial_entry_count;  // entries read from the manifest file
  int32_t local_manifest_pruned_entry_count;   // entries left after pruning
  int32_t remote_manifest_entry_count;         // entries in the update list (its name is printed in the report)
  int32_t exclude_manifest_file_count;         // remote entries skipped as excluded
  int32_t expected_download_file_count;        // remote entries selected for download
  int32_t successfully_saved_file_count;       // files downloaded and put in place
  int32_t failed_download_file_count;          // downloads that failed
  int32_t failed_save_file_count;              // files downloaded but not put in place
  long long expected_download_byte_count;      // sizes of the selected entries
  long long current_download_byte_count;       // sizes of the entries attempted so far
  long long downloaded_bytes;                  // the figure reported as progress
  long long saved_bytes;                       // sizes of the files put in place
};

static_assert(offsetof(tvu_update_stats, failed_save_file_count) == 7 * sizeof(int32_t),
              "eight 32-bit counts come first");
static_assert(offsetof(tvu_update_stats, expected_download_byte_count) == 8 * sizeof(int32_t),
              "the byte totals follow the counts");
static_assert(sizeof(tvu_update_stats) == 8 * sizeof(int32_t) + 4 * sizeof(long long), "no other fields");
