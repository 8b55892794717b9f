// How a transfer fetches a file over HTTP: the request target is the root path
// joined with the entry's name; the transfer's own downloader connects to the
// address resolved once for the run and writes the body into the transfer's
// temporary file; the body is then held against the entry's size and hash.
#pragma once

#include "ovix/network_socket.h"
#include "talvex/transfer_pool.h"

// Where the files of a run come from; the same for every transfer.
struct tvu_download_source {
  const char* host_name;      // the Host field, and the name a TLS server's certificate carries
  ovix_ipv4_address address;  // host_name resolved once for the run
  int resolved;               // 0 when host_name did not resolve: every file fails
  int port;
  int use_tls;
  const char* root_path;
  int verify_sha256;  // check a body against a SHA-256 hash text of its entry
  int verbose;        // the report names the request target
};

class tvu_http_transfer_work : public tvu_transfer_work {
 public:
  explicit tvu_http_transfer_work(const tvu_download_source& source) : source_(source) {}
  int carry(tvu_transfer& transfer) override;

 private:
  const tvu_download_source source_;
};
