// How a transfer fetches a file over HTTP: the request target is the root path
// joined with the entry's name; the transfer's own downloader connects to the
// address resolved once for the run (following redirects, each file on its
// own: talvex/redirecting_fetch.h) and writes the body into the file's staged
// file; the whole file is then held against the entry's size and hash.
//
// A transient failure (talvex/retry_policy.h) is tried again up to
// tvu_max_retries times for the file, redirects included, after the policy's
// wait; a try that broke off after some bytes continues from them when the
// server named its version (talvex/transfer_resume.h), and so does the first
// try when an earlier run left part of the file.
#pragma once

#include "ovix/network_socket.h"
#include "talvex/transfer_pool.h"
#include "talvex/update_server.h"

// Where the files of a run come from; the same for every transfer.
struct tvu_download_source {
  tvu_update_server server;   // where every file is asked first (redirects may lead elsewhere)
  ovix_ipv4_address address;  // server's host name resolved once for the run
  int resolved;               // 0 when the name did not resolve: each file looks it up again
  const char* root_path;
  int verify_sha256;  // check a body against a SHA-256 hash text of its entry
  int verbose;        // the report names the request target and each retry
};

class tvu_http_transfer_work : public tvu_transfer_work {
 public:
  explicit tvu_http_transfer_work(const tvu_download_source& source) : source_(source) {}
  int carry(tvu_transfer& transfer) override;
  // A small file is asked for behind the one before it on the same
  // connection; it then waits for that transfer, which costs little for a
  // small file and saves it a round trip.
  // A transfer whose server answered with a redirect asks for nothing ahead
  // any more: the answer ahead would be a redirect to follow elsewhere.
  bool takes_ahead(const tvu_transfer& transfer, const tvu_transfer_job& next) const override;

  // The largest file asked for ahead.
  static constexpr long long most_bytes_ahead = 1 << 20;

 private:
  const tvu_download_source source_;
};
