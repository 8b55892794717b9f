// How much space the staged files need, in 64-bit arithmetic, and the line
// that says there is too little.
#include "talvex/staging_space.h"

#include <gtest/gtest.h>

namespace {

constexpr uint64_t MiB = 1u << 20;
constexpr uint64_t GiB = 1u << 30;

TEST(staging_space, needs_the_listed_sizes_less_what_is_staged_plus_one_mebibyte) {
  struct {
    uint64_t listed, staged, required;
  } cases[] = {
      {0, 0, MiB},
      {10, 0, 10 + MiB},
      {100 * MiB, 40 * MiB, 60 * MiB + MiB},
      {100, 100, MiB},
      {100, 250, MiB},                        // staged bytes of files no longer listed count for nothing
      {5 * GiB, 1 * GiB, 4 * GiB + MiB},      // beyond 32 bits
      {UINT64_MAX, 0, UINT64_MAX},            // saturates instead of wrapping
      {UINT64_MAX - MiB, 0, UINT64_MAX},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.required, tvu_required_staging_bytes(c.listed, c.staged)) << c.listed << " - " << c.staged;
  }
}

TEST(staging_space, the_line_gives_both_figures) {
  ovix_fixed_string line;
  tvu_format_staging_space_line("tmp/", 6 * GiB + MiB, 1048576, line);
  EXPECT_STREQ("Not enough free disk space for the update: 6443499520 bytes needed, 1048576 bytes free in 'tmp/'.",
               line.text);
  tvu_format_staging_volume_line("tmp/", line);
  EXPECT_STREQ("Folder 'tmp/' is not on the same drive as the installation, aborting update.", line.text);
}

}  // namespace
