// Watches a transfer's speed: it is too slow once fewer than a minimum of
// bytes arrived in some sliding window of time since it started. A peer that
// sends one byte now and then, so that the connection never falls silent,
// fails as surely as one that sends nothing.
#pragma once

#include <chrono>
#include <deque>

class ovix_low_speed_window {
 public:
  using clock = std::chrono::steady_clock;

  // A minimum of 0 or less, or a window of 0 or less, sets no limit.
  void start(int minimum_bytes, int window_ms, clock::time_point now);
  void add(int bytes, clock::time_point now);
  // Milliseconds left before the transfer counts as too slow, unless more
  // bytes arrive; 0 when it already does; INT_MAX without a limit.
  int time_left(clock::time_point now) const;

 private:
  struct arrival {
    clock::time_point time;
    int bytes;
  };

  int minimum = 0;
  clock::duration window{};
  clock::time_point started{};
  // The latest arrivals, as few as together reach the minimum (all of them
  // while they do not): the oldest of them says when the last window holding
  // the minimum ends. At most `minimum` entries.
  std::deque<arrival> latest;
  long long latest_bytes = 0;
};
