// Transient failures are tried again three times at most, after 1, 2 and
// 4 seconds or what the server asks for up to 30 s; permanent ones never.
#include "talvex/retry_policy.h"

#include <gtest/gtest.h>

namespace {

using f = tvu_fetch_failure;

// The status argument matters only for server_status. Network failures are transient even with 0,
// and the permanent ones stay permanent even with 503.
TEST(retry_policy, tells_transient_from_permanent_failures) {
  for (f failure : {f::name_lookup, f::connect_refused, f::connect_timed_out, f::connect_failed, f::send_timed_out,
                    f::send_failed, f::connection_closed, f::connection_reset, f::low_speed}) {
    EXPECT_TRUE(tvu_is_transient_failure(failure, 0)) << static_cast<int>(failure);
  }
  for (f failure : {f::tls_verification, f::tls_failed, f::protocol, f::misuse, f::out_of_memory,
                    f::too_many_redirects, f::size_mismatch, f::hash_mismatch, f::write_failed}) {
    EXPECT_FALSE(tvu_is_transient_failure(failure, 503)) << static_cast<int>(failure);
  }
  // Among the statuses tested, only 502, 503 and 504 lead to another try; 429 and 500 do not.
  for (int status : {502, 503, 504}) EXPECT_TRUE(tvu_is_transient_failure(f::server_status, status)) << status;
  for (int status : {400, 401, 403, 404, 410, 416, 429, 500, 501, 505}) {
    EXPECT_FALSE(tvu_is_transient_failure(f::server_status, status)) << status;
  }
}

// retries_done counts the tries already repeated. The delay doubles from 1000 ms: 0 gives 1000, 1
// gives 2000 and 2 gives 4000. At 3 there are no more tries.
TEST(retry_policy, backs_off_one_two_four_seconds_then_gives_up) {
  tvu_failed_fetch fetch;
  fetch.failure = f::connection_reset;
  const int expected_delays[] = {1000, 2000, 4000};
  for (int retries_done = 0; retries_done < 3; ++retries_done) {
    const tvu_retry_decision decision = tvu_decide_retry(fetch, retries_done);
    EXPECT_TRUE(decision.retry) << retries_done;
    EXPECT_EQ(expected_delays[retries_done], decision.delay_ms) << retries_done;
  }
  EXPECT_FALSE(tvu_decide_retry(fetch, 3).retry);
  fetch.failure = f::hash_mismatch;
  EXPECT_FALSE(tvu_decide_retry(fetch, 0).retry);
  fetch.failure = f::server_status;
  fetch.status_code = 404;
  EXPECT_FALSE(tvu_decide_retry(fetch, 0).retry);
}

// The delay is the larger of the back-off and Retry-After, and a Retry-After beyond 30 s gives up
// instead of being clamped. For example, "3" after two retries is below the 4000 ms back-off, so
// it waits 4000.
TEST(retry_policy, honours_retry_after_up_to_thirty_seconds) {
  constexpr int64_t now = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
  struct {
    const char* retry_after;
    const char* date;
    int retries_done;
    bool retry;
    int delay_ms;
  } cases[] = {
      {"0", nullptr, 0, true, 1000},  // never sooner than the back-off
      {"5", nullptr, 0, true, 5000},
      {"3", nullptr, 2, true, 4000},
      {"30", nullptr, 0, true, 30000},
      {"31", nullptr, 0, false, 0},
      {"99999999999999999999999", nullptr, 0, false, 0},
      {"Sun, 06 Nov 1994 08:49:57 GMT", nullptr, 0, true, 20000},  // from now
      {"Sun, 06 Nov 1994 08:49:57 GMT", "Sun, 06 Nov 1994 08:49:47 GMT", 0, true, 10000},  // from the server's Date
      {"Sun, 06 Nov 1994 08:50:37 GMT", nullptr, 0, false, 0},
      {"Sun, 06 Nov 1994 08:00:00 GMT", nullptr, 1, true, 2000},  // already past
      {"soon", nullptr, 0, true, 1000},                            // not understood: the back-off
      {"-5", nullptr, 0, true, 1000},
      {"5 ", nullptr, 0, true, 1000},
      {"", nullptr, 0, true, 1000},
  };
  // Date cases count from the server's Date when one is given, otherwise from now. 08:49:57 is 20
  // s after now, but 10 s after a Date of 08:49:47. 08:50:37 is 60 s away, so there is no retry.
  for (const auto& c : cases) {
    tvu_failed_fetch fetch;
    fetch.failure = f::server_status;
    fetch.status_code = 503;
    fetch.retry_after = c.retry_after;
    fetch.date = c.date;
    // now_seconds is fixed, so the date cases do not depend on the clock.
    fetch.now_seconds = now;
    const tvu_retry_decision decision = tvu_decide_retry(fetch, c.retries_done);
    EXPECT_EQ(c.retry, decision.retry) << c.retry_after;
    EXPECT_EQ(c.delay_ms, decision.delay_ms) << c.retry_after;
  }
}

}  // namespace
