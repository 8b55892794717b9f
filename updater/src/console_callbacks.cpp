/*
 * Writes the engine's messages and transfer progress to the console. Time comes from
 * tvu_current_updater_platform, so tests can steer the interval. tvu_mark_progress_start and
 * tvu_print_progress_percentage share g_last_progress_time: marking at the start makes the first
 * percentage wait a full interval.
 */
#include "talvex/console_callbacks.h"

#include <cstdio>

#include "talvex/run_settings.h"
#include "talvex/updater_platform.h"

namespace {

constexpr int64_t progress_interval_seconds = 3;

// Stays 0 until marked, so with a real clock the first percentage call prints at once.
int64_t g_last_progress_time = 0;

int64_t now_seconds() { return tvu_current_updater_platform().seconds_since_epoch(); }

}  // namespace

void tvu_mark_progress_start() { g_last_progress_time = now_seconds(); }

void tvu_print_message(void*, const char* text) {
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
}

void tvu_print_chunk_dot(void*, long long received, long long total) {
  if (!tvu_settings.verbose) return;
  if (received == total) {
    std::fputs(".\n", stdout);
  } else {
    std::fputc('.', stdout);
    std::fflush(nullptr);  // one dot per chunk, shown as it arrives
  }
}

void tvu_print_progress_percentage(void*, long long done, long long total) {
  const int64_t now = now_seconds();
  // Example: marked at 100, a call at 102 returns here; a call at 103 goes on.
  if (now - g_last_progress_time < progress_interval_seconds) return;
  if (!tvu_settings.verbose) {
    // A zero or negative total becomes 1, which avoids division by zero; done 50 of total 200
    // prints " 25.0% complete.".
    if (total <= 0) total = 1;
    std::printf("%5.1f%% complete.\n", static_cast<double>(done) * 100 / static_cast<double>(total));
  }
  // The mark moves even when verbose mode skipped the line, so the next check waits a full
  // interval either way.
  g_last_progress_time = now;
}
