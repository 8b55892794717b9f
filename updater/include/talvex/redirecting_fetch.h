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
// kept connection stays for the files that come from the starting server.
// Each host name is resolved at most once per fetch.
//
// A failed fetch leaves one line's cause: what happened and the address asked,
// e.g. "the server answered 403 Forbidden for /files/a~".
#pragma once

#include <string>

#include "ovix/http_downloader.h"
#include "ovix/network_socket.h"
#include "talvex/update_server.h"

constexpr int tvu_most_redirects = 5;

struct tvu_fetch_request {
  const tvu_update_server* server;    // where the fetch starts
  const ovix_ipv4_address* resolved;  // server's address resolved before; null: resolved now
  const char* target;                 // the request target there (already encoded)
  const char* destination_file;       // file mode; null: the downloader's data callback
};

struct tvu_fetch_result {
  int complete = 0;              // a 200 arrived whole at the end
  int status_code = 0;           // of the last response; 0 without one
  long long announced_bytes = -1;  // the last response's Content-Length; -1 without
  std::string cause;             // why a fetch failed, without a final '.'
};

tvu_fetch_result tvu_fetch_following_redirects(ovix_http_downloader& downloader, const tvu_fetch_request& request);

// The cause for a fetch that could not start because the server's name did
// not resolve.
std::string tvu_unresolved_cause(const char* host_name, const char* target);
