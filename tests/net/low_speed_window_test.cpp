#include "ovix/low_speed_window.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

using clock_type = ovix_low_speed_window::clock;
using std::chrono::milliseconds;

struct arrival {
  int at_ms;
  int bytes;
};

struct window_case {
  const char* name;
  int minimum;
  int window_ms;
  std::vector<arrival> arrivals;
  int asked_at_ms;
  int expected_left_ms;
};

// Times are milliseconds after the start; the window is 1000 ms unless said.
const window_case cases[] = {
    {"nothing yet", 100, 1000, {}, 0, 1000},
    {"nothing for the whole window", 100, 1000, {}, 1000, 0},
    {"too little in the first window", 100, 1000, {{100, 50}, {900, 49}}, 1000, 0},
    {"the minimum reached moves the end", 100, 1000, {{100, 50}, {300, 50}}, 1000, 100},
    {"one large arrival", 100, 1000, {{600, 5000}}, 1000, 600},
    {"a drip of small arrivals never reaches it", 100, 1000,
     {{100, 1}, {200, 1}, {300, 1}, {400, 1}, {500, 1}, {600, 1}, {700, 1}, {800, 1}, {900, 1}}, 1000, 0},
    {"only the latest arrivals count", 100, 1000, {{0, 1000}, {900, 10}, {1500, 10}}, 1500, 0},
    {"the latest arrivals that reach the minimum", 100, 1000, {{0, 1000}, {900, 60}, {1500, 60}}, 1500, 400},
    {"no limit without a minimum", 0, 1000, {}, 5000, INT_MAX},
    {"no limit without a window", 100, 0, {}, 5000, INT_MAX},
};

TEST(LowSpeedWindow, TimeLeft) {
  const clock_type::time_point start{};  // any fixed point will do
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ovix_low_speed_window w;
    w.start(c.minimum, c.window_ms, start);
    for (const auto& a : c.arrivals) w.add(a.bytes, start + milliseconds(a.at_ms));
    EXPECT_EQ(w.time_left(start + milliseconds(c.asked_at_ms)), c.expected_left_ms);
  }
}

TEST(LowSpeedWindow, LongFastTransferAnswersFromTheLatestArrivals) {
  // A long fast transfer keeps its memory small: a million arrivals of 10
  // bytes each still leave the window answering from the latest ten.
  const clock_type::time_point start{};
  ovix_low_speed_window w;
  w.start(100, 1000, start);
  for (int i = 0; i < 1000000; ++i) w.add(10, start + std::chrono::microseconds(i));
  const auto last = start + std::chrono::microseconds(999999);
  // The ten latest arrivals began 9 microseconds before the last one.
  EXPECT_EQ(w.time_left(last), 999);
  EXPECT_EQ(w.time_left(last + milliseconds(1000)), 0);
}

}  // namespace
