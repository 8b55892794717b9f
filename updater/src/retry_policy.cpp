#include "talvex/retry_policy.h"

#include <cstdint>

#include "ovix/http_date.h"

bool tvu_is_transient_failure(tvu_fetch_failure failure, int status_code) {
  switch (failure) {
    case tvu_fetch_failure::name_lookup:
    case tvu_fetch_failure::connect_refused:
    case tvu_fetch_failure::connect_timed_out:
    case tvu_fetch_failure::connect_failed:
    case tvu_fetch_failure::send_timed_out:
    case tvu_fetch_failure::send_failed:
    case tvu_fetch_failure::connection_closed:
    case tvu_fetch_failure::connection_reset:
    case tvu_fetch_failure::low_speed:
      return true;
    case tvu_fetch_failure::server_status:
      // Bad gateway, unavailable, gateway timeout: a proxy or a server that
      // is restarting. Every other answer, 403 and 404 above all, is the
      // server's considered word.
      return status_code == 502 || status_code == 503 || status_code == 504;
    default:
      return false;
  }
}

int64_t tvu_retry_after_seconds(const char* retry_after, const char* date, int64_t now_seconds) {
  if (!retry_after || !*retry_after) return -1;
  if (*retry_after >= '0' && *retry_after <= '9') {
    // delta-seconds: digits only; a long run of them is simply a long wait.
    int64_t seconds = 0;
    for (const char* p = retry_after; *p; ++p) {
      if (*p < '0' || *p > '9') return -1;
      if (seconds < INT32_MAX) seconds = seconds * 10 + (*p - '0');
    }
    return seconds < INT32_MAX ? seconds : INT32_MAX;
  }
  int64_t until = 0;
  if (!ovix_parse_http_date(retry_after, &until)) return -1;
  // The server's own clock, when it sent one: the two clocks may differ.
  int64_t served = now_seconds;
  int64_t date_seconds = 0;
  if (date && ovix_parse_http_date(date, &date_seconds)) served = date_seconds;
  const int64_t wait = until - served;
  if (wait <= 0) return 0;
  return wait < INT32_MAX ? wait : INT32_MAX;
}

tvu_retry_decision tvu_decide_retry(const tvu_failed_fetch& fetch, int retries_done) {
  tvu_retry_decision decision;
  if (retries_done < 0 || retries_done >= tvu_max_retries ||
      !tvu_is_transient_failure(fetch.failure, fetch.status_code))
    return decision;
  int64_t delay_ms = static_cast<int64_t>(tvu_first_retry_delay_ms) << retries_done;
  const int64_t asked = tvu_retry_after_seconds(fetch.retry_after, fetch.date, fetch.now_seconds);
  if (asked > tvu_retry_after_max_seconds) return decision;
  if (asked * 1000 > delay_ms) delay_ms = asked * 1000;
  decision.retry = true;
  decision.delay_ms = static_cast<int>(delay_ms);
  return decision;
}
