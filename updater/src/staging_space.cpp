/*
 * Works out how many bytes the staging folder still needs for an update, and builds the two lines
 * that report too little space or a folder on the wrong drive. Each formatter clears the caller's
 * string before filling it.
 */
#include "talvex/staging_space.h"

#include <cinttypes>
#include <cstdio>

uint64_t tvu_required_staging_bytes(uint64_t listed_bytes, uint64_t staged_verified_bytes) {
  // A staged count at or above the listed size needs nothing more. For example, 100 listed and 120
  // staged gives 0 rather than a wrapped value.
  const uint64_t still_needed = staged_verified_bytes < listed_bytes ? listed_bytes - staged_verified_bytes : 0;
  // A sum near 2^64 cannot be a real list; it saturates rather than wrap to a small need.
  return still_needed > UINT64_MAX - tvu_staging_margin_bytes ? UINT64_MAX : still_needed + tvu_staging_margin_bytes;
}

void tvu_format_staging_space_line(const char* folder, uint64_t required_bytes, uint64_t free_bytes,
                                   ovix_fixed_string& line) {
  char figures[96];
  std::snprintf(figures, sizeof figures, "%" PRIu64 " bytes needed, %" PRIu64 " bytes free in '", required_bytes,
                free_bytes);
  line.clear();
  line.append("Not enough free disk space for the update: ").append(figures).append(folder).append("'.");
}

void tvu_format_staging_volume_line(const char* folder, ovix_fixed_string& line) {
  line.clear();
  line.append("Folder '").append(folder).append("' is not on the same drive as the installation, aborting update.");
}
