#include "ovix/low_speed_window.h"

#include <climits>

void ovix_low_speed_window::start(int minimum_bytes, int window_ms, clock::time_point now) {
  minimum = window_ms > 0 ? minimum_bytes : 0;
  window = std::chrono::milliseconds(window_ms > 0 ? window_ms : 0);
  started = now;
  latest.clear();
  latest_bytes = 0;
}

void ovix_low_speed_window::add(int bytes, clock::time_point now) {
  if (minimum <= 0 || bytes <= 0) return;
  latest.push_back({now, bytes});
  latest_bytes += bytes;
  // Older arrivals are not needed while the newer ones reach the minimum alone.
  while (latest_bytes - latest.front().bytes >= minimum) {
    latest_bytes -= latest.front().bytes;
    latest.pop_front();
  }
}

int ovix_low_speed_window::time_left(clock::time_point now) const {
  if (minimum <= 0) return INT_MAX;
  // Every window that ends before `deadline` holds the minimum: a window
  // starting at `started` before enough bytes arrived, or one holding the
  // latest arrivals that reach it.
  const clock::time_point deadline = (latest_bytes >= minimum ? latest.front().time : started) + window;
  if (now >= deadline) return 0;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
  return left >= INT_MAX ? INT_MAX : left > 0 ? static_cast<int>(left) : 1;
}
