// A file in use is waited for about ten seconds, and only a file in use; the
// line that gives up on it names its holders.
#include "talvex/file_in_use.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "fake_install_platform.h"

namespace {

using hold = fake_install_platform::hold;

// The installed data.pak is held open without delete sharing, so the fake refuses both replacing
// and renaming it; only waiting can help. The names are built with a fixed run id.
struct held_file : testing::Test {
  held_file() {
    platform.files["tmp/staged.1"] = "new";
    platform.files["data.pak"] = "old";
    platform.holds["data.pak"] = hold::open_unshared;
  }
  tvu_replacement replace() {
    tvu_replacement replacement;
    // The waiting variant retries the replacement between sleeps, as long as the result is in use.
    tvu_replace_installed_file_waiting(platform, "tmp/staged.1", "data.pak", names, &replacement);
    return replacement;
  }
  // Sum of the requested pauses; the fake clock moves only by these and by per-call cost.
  int slept() const { return std::accumulate(platform.sleeps.begin(), platform.sleeps.end(), 0); }

  fake_install_platform platform;
  tvu_moved_aside_names names{"tmp", "0123456789ab"};
};

TEST_F(held_file, waits_ten_seconds_in_growing_pauses_then_gives_up) {
  EXPECT_EQ(tvu_replacement_result::in_use, replace().result);
  // 250+500+1000+2000*4 = 9750 ms, so the last pause is cut to 250 to end at exactly 10000.
  EXPECT_EQ((std::vector<int>{250, 500, 1000, 2000, 2000, 2000, 2000, 250}), platform.sleeps);
  EXPECT_EQ(10000, slept());
  EXPECT_EQ("old", platform.files["data.pak"]);
  EXPECT_EQ("new", platform.files["tmp/staged.1"]);
}

TEST_F(held_file, is_installed_as_soon_as_it_is_let_go) {
  // Pauses of 250, 500 and 1000 bring the clock to 1750, the first reading at or past 1500, so the
  // next try succeeds after 1750 ms of sleep.
  platform.after_sleep = [this] {
    if (platform.now_ms >= 1500) platform.holds.clear();
  };
  EXPECT_EQ(tvu_replacement_result::installed, replace().result);
  EXPECT_EQ(1750, slept());
  EXPECT_EQ("new", platform.files["data.pak"]);
}

TEST_F(held_file, counts_the_time_the_tries_take) {
  // Each call takes a second: the wait still ends about ten seconds after the first try.
  platform.cost_per_call_ms = 1000;
  EXPECT_EQ(tvu_replacement_result::in_use, replace().result);
  // The try after the last pause may still take one or two calls' cost beyond the ten seconds.
  EXPECT_LE(platform.now_ms, 10000u + 2 * 1000u);
  EXPECT_GE(platform.now_ms, 10000u);
}

TEST_F(held_file, other_failures_are_not_waited_for) {
  // With no hold, a failing destination makes the replace return failed rather than refused, which
  // ends the wait at once.
  platform.holds.clear();
  platform.failing_destinations.insert("data.pak");
  EXPECT_EQ(tvu_replacement_result::failed, replace().result);
  EXPECT_TRUE(platform.sleeps.empty());
}

TEST_F(held_file, a_running_program_is_moved_aside_without_waiting) {
  // Replace is refused, but a running program can be renamed aside, so no wait is needed.
  platform.holds["data.pak"] = hold::running_program;
  EXPECT_EQ(tvu_replacement_result::installed, replace().result);
  EXPECT_TRUE(platform.sleeps.empty());
}

// Builds a holder list from named entries; the total may exceed the count to stand for holders
// whose names were not given.
ovix_file_holders holders_of(std::initializer_list<std::pair<uint32_t, const char*>> named, int total) {
  ovix_file_holders holders;
  for (const auto& h : named) {
    holders.holders[holders.count].process_id = h.first;
    std::strcpy(holders.holders[holders.count].program, h.second);
    ++holders.count;
  }
  holders.total = total;
  return holders;
}

// Expected wording: one name; two joined by "and"; three with commas and "and"; unnamed holders as
// "N other program(s)"; no names but a total as "N programs"; a zero total as "another program";
// an empty name as "a program without a name".
TEST(in_use_line, names_the_holders) {
  struct {
    ovix_file_holders holders;
    const char* line;
  } cases[] = {
      {holders_of({{4242, "Talvex"}}, 1), "File 'client.exe' is in use by Talvex (process 4242)."},
      {holders_of({{1, "Talvex"}, {2, "Scanner"}}, 2),
       "File 'client.exe' is in use by Talvex (process 1) and Scanner (process 2)."},
      {holders_of({{1, "A"}, {2, "B"}, {3, "C"}}, 3),
       "File 'client.exe' is in use by A (process 1), B (process 2) and C (process 3)."},
      {holders_of({{1, "A"}, {2, "B"}}, 3),
       "File 'client.exe' is in use by A (process 1), B (process 2) and 1 other program."},
      {holders_of({{1, "A"}}, 5), "File 'client.exe' is in use by A (process 1) and 4 other programs."},
      {holders_of({}, 300), "File 'client.exe' is in use by 300 programs."},
      {holders_of({}, 0), "File 'client.exe' is in use by another program."},
      {holders_of({{7, ""}}, 1), "File 'client.exe' is in use by a program without a name (process 7)."},
  };
  for (const auto& c : cases) {
    ovix_fixed_string line;
    tvu_format_in_use_line("client.exe", c.holders, line);
    EXPECT_STREQ(c.line, line.text);
  }
}

}  // namespace
