// A fetch that is tried again after a transient failure, as the retry policy
// says (talvex/retry_policy.h): up to tvu_max_retries times, after 1, 2 and
// 4 seconds or the server's Retry-After. One attempt is the whole fetch,
// redirects included, from the address the fetch was given; so a fetch's
// redirects never count as its retries.
//
// The wait and the calendar clock that a Retry-After date is counted from
// are the updater platform's (talvex/updater_platform.h). Each retry says so
// in one verbose line: "Trying again in 2 s: <cause>."
#pragma once

#include <functional>

#include "talvex/redirecting_fetch.h"

// Makes one attempt at the whole fetch. It starts from nothing: whatever an
// earlier attempt left (bytes collected, a parser's state, a running hash)
// is the attempt's own to forget.
using tvu_fetch_attempt = std::function<tvu_fetch_result()>;

// The result of the last attempt: complete, failed for good, or failed once
// more than the policy retries.
tvu_fetch_result tvu_fetch_with_retries(const tvu_fetch_attempt& attempt);
