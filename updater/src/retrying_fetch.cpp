/*
 * Runs a fetch attempt again and again until it completes or the retry policy stops, logging and
 * sleeping between tries, and returns the last result.
 */
#include "talvex/retrying_fetch.h"

#include <cstdio>
#include <string>

#include "ovix/log.h"
#include "talvex/updater_platform.h"

tvu_fetch_result tvu_fetch_with_retries(const tvu_fetch_attempt& attempt) {
  tvu_updater_platform& platform = tvu_current_updater_platform();
  for (int retries_done = 0;; ++retries_done) {
    tvu_fetch_result result = attempt();
    if (result.complete) return result;
    const tvu_retry_decision decision = tvu_decide_fetch_retry(result, retries_done, platform.seconds_since_epoch());
    if (!decision.retry) return result;
    // Every wait the policy makes is whole seconds.
    char seconds[32];
    // Rounds up, so 1500 ms is logged as 2 s.
    std::snprintf(seconds, sizeof seconds, "%d", (decision.delay_ms + 999) / 1000);
    std::string line = std::string("Trying again in ") + seconds + " s";
    if (!result.cause.empty()) line += ": " + result.cause;
    line += ".";
    ovix_log_message(line.c_str(), ovix_log_operation, ovix_module_downloader);
    platform.sleep_milliseconds(decision.delay_ms);
  }
}
