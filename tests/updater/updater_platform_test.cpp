// Installing a replacement platform and going back to the real one.
#include "talvex/updater_platform.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

// A stub platform whose answers are constant and whose actions do nothing, so its clock reading of
// 42 shows which platform is in use.
class fixed_platform : public tvu_updater_platform {
 public:
  int user_is_admin() override { return 1; }
  int64_t seconds_since_epoch() override { return 42; }
  void sleep_milliseconds(int) override {}
  int flush_file_to_disk(FILE*) override { return 0; }
  int replace_file(const char*, const char*) override { return 0; }
  int flush_parent_directory(const char*) override { return 0; }
};

TEST(UpdaterPlatform, ReplacementIsUsedUntilNullRestoresTheCalendarClock) {
  fixed_platform fixed;
  tvu_use_updater_platform(&fixed);
  // The installed object itself is returned, not a copy, so the addresses match.
  EXPECT_EQ(&fixed, &tvu_current_updater_platform());
  EXPECT_EQ(42, tvu_current_updater_platform().seconds_since_epoch());
  EXPECT_EQ(1, tvu_current_updater_platform().user_is_admin());

  // Passing null restores the built-in platform; its clock is checked by bracketing it between two
  // std::time calls, so the check holds even when the second ticks over.
  tvu_use_updater_platform(nullptr);
  EXPECT_NE(&fixed, &tvu_current_updater_platform());
  const int64_t before = static_cast<int64_t>(std::time(nullptr));
  const int64_t now = tvu_current_updater_platform().seconds_since_epoch();
  const int64_t after = static_cast<int64_t>(std::time(nullptr));
  EXPECT_LE(before, now);
  EXPECT_GE(after, now);
}

}  // namespace
