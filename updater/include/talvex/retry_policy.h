// Which failed fetches are tried again, and after how long. A fetch is one
// file's (or the list's) whole way to its bytes, redirects included: its
// retries are counted once for all its requests, and the one resend that the
// connection makes by itself on a kept connection is no retry.
#pragma once

#include <cstdint>

// Why a fetch failed. The request API's failures map onto these one to one
// (its "server status" outcome onto server_status with the code); the last
// ones are the engine's own checks of what arrived.
enum class tvu_fetch_failure {
  // Transient: the network or the server may do better in a moment.
  name_lookup,        // the server's name did not resolve
  connect_refused,    // the server refused the connection
  connect_timed_out,  // no connection within the time limit
  connect_failed,     // no connection for another reason (the network unreachable)
  send_timed_out,     // the server took no request within the low-speed window
  send_failed,        // the connection broke while the request went out
  connection_closed,  // the server closed before the response was whole
  connection_reset,   // the connection broke before the response was whole
  low_speed,          // fewer bytes than the low-speed limit in its window
  server_status,      // a status other than success: transient for 502, 503 and 504 only
  // Permanent: trying again would get the same answer.
  tls_verification,   // the server's certificate was not accepted
  tls_failed,         // the TLS handshake failed for another reason
  protocol,           // the response broke HTTP's rules
  misuse,             // the request could not be sent as given
  out_of_memory,
  too_many_redirects,
  size_mismatch,      // the bytes that arrived are not the listed size
  hash_mismatch,      // the bytes that arrived do not have the listed hash
  write_failed,       // the staged file could not be written
};

constexpr int tvu_max_retries = 3;
// The back-off before retry 1, 2 and 3: 1, 2 and 4 seconds.
constexpr int tvu_first_retry_delay_ms = 1000;
// A server's Retry-After is honoured up to this long; one that asks for
// longer is not retried in this run (it fails, and the next run tries).
constexpr int tvu_retry_after_max_seconds = 30;

// status_code matters for server_status only.
bool tvu_is_transient_failure(tvu_fetch_failure failure, int status_code);

struct tvu_failed_fetch {
  tvu_fetch_failure failure;
  int status_code = 0;
  const char* retry_after = nullptr;  // the response's Retry-After value, if any
  const char* date = nullptr;         // the response's Date value, if any
  int64_t now_seconds = 0;            // the calendar clock when the answer came
};

struct tvu_retry_decision {
  bool retry = false;
  int delay_ms = 0;  // the wait before the retry
};

// retries_done: how many retries this fetch had already. A transient failure
// is retried while fewer than tvu_max_retries were made, after the back-off
// (1, 2, 4 s) or the server's Retry-After (delta-seconds, or an HTTP date
// counted from the response's Date, else from now), whichever is longer.
tvu_retry_decision tvu_decide_retry(const tvu_failed_fetch& fetch, int retries_done);

// The wait a Retry-After value asks for, in seconds (0 for a date already
// past); -1 when the value is neither delta-seconds nor an HTTP date. Values
// beyond any sensible wait read as INT32_MAX.
int64_t tvu_retry_after_seconds(const char* retry_after, const char* date, int64_t now_seconds);
