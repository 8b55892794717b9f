// One fetch of the updater (the list, its signature, a file): a GET that
// follows up to tvu_most_redirects redirects (301, 302, 303, 307, 308) to
// wherever their Location leads, never from https to plain http, never to a
// scheme other than those two, and never back to an address already asked.
// Nothing is remembered between fetches: each one starts again at the address
// it was given.
//
// The downloader given carries the fetch's settings (its sink, callbacks and
// limits) and the kept connection to the starting server; a hop to another
// server goes over a second downloader with the same settings, so that the
// kept connection stays for the files that come from the starting server;
// so does every hop after a first request that had the next fetch's request
// sent behind it (target_ahead), whose answer the kept connection owes.
// Each host name is resolved at most once per fetch.
//
// A failed fetch leaves one line's cause: what happened and the address asked,
// e.g. "the server answered 403 Forbidden for /files/a~".
#pragma once

#include <string>

#include "ovix/http_downloader.h"
#include "ovix/network_socket.h"
#include "talvex/retry_policy.h"
#include "talvex/update_server.h"

constexpr int tvu_most_redirects = 5;

struct tvu_fetch_request {
  const tvu_update_server* server;    // where the fetch starts
  const ovix_ipv4_address* resolved;  // server's address resolved before; null: resolved now
  const char* target;                 // the request target there (already encoded)
  const char* destination_file;       // file mode; null: the downloader's data callback
  // Further header lines of every request of the fetch, each ended by CR LF
  // (a range of a file: talvex/transfer_resume.h); null for none.
  const char* extra_header_lines = nullptr;
  // A 206 answer's body is taken like a 200's.
  int partial_content_wanted = 0;
  // The target the caller fetches next from the same server, a plain GET:
  // sent right behind this fetch's first request when the connection allows
  // (ovix_http_downloader::path_ahead). Null for none.
  const char* target_ahead = nullptr;
};

struct tvu_fetch_result {
  int complete = 0;              // a 200 (or a wanted 206) arrived whole at the end
  int status_code = 0;           // of the last response; 0 without one
  int redirected = 0;            // a server answered with a redirect
  long long announced_bytes = -1;  // the last response's Content-Length; -1 without
  long long received_bytes = 0;    // body bytes of the last response passed to the sink
  std::string cause;             // why a fetch failed, without a final '.'
  // What kind of failure it was (talvex/retry_policy.h); meaningless when complete.
  tvu_fetch_failure failure = tvu_fetch_failure::protocol;
  // Fields of the last response ("" when absent) that the retry and resume
  // rules read.
  std::string etag;
  std::string last_modified;
  std::string date;
  std::string retry_after;
  std::string content_range;
};

// The kind of failure a response record tells (its outcome not complete).
tvu_fetch_failure tvu_fetch_failure_of(const ovix_http_response& response);

// Whether a failed fetch is tried again after retries_done retries, and the
// wait before (talvex/retry_policy.h); now_seconds is the calendar clock.
tvu_retry_decision tvu_decide_fetch_retry(const tvu_fetch_result& result, int retries_done, int64_t now_seconds);

tvu_fetch_result tvu_fetch_following_redirects(ovix_http_downloader& downloader, const tvu_fetch_request& request);

// The cause for a fetch that could not start because the server's name did
// not resolve.
std::string tvu_unresolved_cause(const char* host_name, const char* target);
