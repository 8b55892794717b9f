/*
 * Checks the console callbacks that report update progress: the message printer, the per-chunk dot
 * printer and the throttled percentage printer. The fixture installs a platform whose clock
 * returns g_now, so each test sets the time by hand instead of waiting. SetUp and TearDown both
 * zero tvu_settings.verbose, so one test's verbosity cannot leak into the next. The percentage
 * test depends on calling tvu_mark_progress_start before the first print, because the 3-second
 * throttle counts from that mark.
 */
#include "talvex/console_callbacks.h"

#include <gtest/gtest.h>

#include <string>

#include "stdout_capture.h"
#include "talvex/run_settings.h"
#include "talvex/updater_platform.h"

namespace {

// Seconds returned by the test clock; tests assign it before each call that reads the time.
int64_t g_now = 0;

// The clock reads g_now.
class test_clock_platform : public tvu_system_updater_platform {
 public:
  int64_t seconds_since_epoch() override { return g_now; }
};
test_clock_platform g_test_platform;

class ConsoleCallbacks : public testing::Test {
 protected:
  void SetUp() override {
    // Installed before every test so tvu_print_progress_percentage reads g_now instead of the real
    // time.
    tvu_use_updater_platform(&g_test_platform);
    tvu_settings.verbose = 0;
  }
  void TearDown() override {
    tvu_use_updater_platform(nullptr);
    tvu_settings.verbose = 0;
  }
};

TEST_F(ConsoleCallbacks, MessagePrinterAddsALineFeedAndIgnoresUserData) {
  int user_data = 7;
  stdout_capture out;
  tvu_print_message(nullptr, "One file to update.");
  tvu_print_message(&user_data, "Skipping file 'a b.txt'.");
  EXPECT_EQ("One file to update.\nSkipping file 'a b.txt'.\n", out.text());
}

TEST_F(ConsoleCallbacks, DotPrinterShowsEachChunkAtOnceWhenVerbose) {
  tvu_settings.verbose = 1;
  stdout_capture out;
  tvu_print_chunk_dot(nullptr, 4096, 10000);
  EXPECT_EQ(".", out.flushed_text());  // visible without anyone else flushing
  // At 8192 of 10000 another dot appears; at 10000 of 10000 the dot is followed by a line feed.
  // With a total of -1, dots still print (even for 0 bytes done) but no line ends, giving
  // "...\n..".
  tvu_print_chunk_dot(nullptr, 8192, 10000);
  tvu_print_chunk_dot(nullptr, 10000, 10000);
  tvu_print_chunk_dot(nullptr, 0, -1);
  tvu_print_chunk_dot(nullptr, 100, -1);
  EXPECT_EQ("...\n..", out.text());
}

TEST_F(ConsoleCallbacks, DotPrinterIsSilentUnlessVerbose) {
  stdout_capture out;
  tvu_print_chunk_dot(nullptr, 4096, 10000);
  tvu_print_chunk_dot(nullptr, 10000, 10000);
  EXPECT_EQ("", out.text());
}

// Trace: the start is marked at 1000, so 1002 is too early and 1003 prints; the next line needs
// 1006. The total 0 and -1 steps give 5/1 = 500.0%. The verbose call at 1109 prints nothing but
// counts as the last print, so 1111 stays silent and 1112 prints. The 4.5e9 of 6e9 step needs
// 64-bit arithmetic.
TEST_F(ConsoleCallbacks, PercentagePrinterThrottlesToOneLinePer3Seconds) {
  const struct {
    int64_t now;
    int verbose;
    long long done;
    long long total;
    const char* expected;
  } steps[] = {
      {1000, 0, 10, 100, ""},                     // the run has just started
      {1002, 0, 20, 100, ""},
      {1003, 0, 50, 100, " 50.0% complete.\n"},   // 3 seconds since the start
      {1004, 0, 60, 100, ""},
      {1005, 0, 70, 100, ""},
      {1006, 0, 1, 3, " 33.3% complete.\n"},
      {1100, 0, 100, 100, "100.0% complete.\n"},  // a long pause prints at once
      {1103, 0, 5, 0, "500.0% complete.\n"},      // no total counts as 1
      {1106, 0, 5, -1, "500.0% complete.\n"},
      {1109, 1, 50, 100, ""},                     // verbose prints nothing ...
      {1111, 0, 50, 100, ""},                     // ... but restarts the 3 seconds
      {1112, 0, 50, 100, " 50.0% complete.\n"},
      {1115, 0, 4500000000LL, 6000000000LL, " 75.0% complete.\n"},  // counts past 32 bits
      {1110, 0, 50, 100, ""},                     // a clock set back prints nothing
  };
  g_now = 1000;
  tvu_mark_progress_start();
  for (const auto& step : steps) {
    SCOPED_TRACE(step.now);
    g_now = step.now;
    tvu_settings.verbose = step.verbose;
    // A fresh capture on each step, so each expected string covers that one call alone.
    stdout_capture out;
    tvu_print_progress_percentage(nullptr, step.done, step.total);
    EXPECT_EQ(step.expected, out.text());
  }
}

TEST_F(ConsoleCallbacks, VerboseRunsNeverPrintPercentages) {
  tvu_settings.verbose = 1;
  g_now = 5000;
  tvu_mark_progress_start();
  stdout_capture out;
  // Thirty calls, one second apart, reaching 29 seconds: without verbose this would print several
  // times.
  for (int64_t t = 5000; t < 5030; ++t) {
    g_now = t;
    tvu_print_progress_percentage(nullptr, t - 5000, 30);
  }
  EXPECT_EQ("", out.text());
}

}  // namespace
