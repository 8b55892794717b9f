// One transfer of the update engine: its own thread carries the files it is
// given one after another, each into the transfer's own temporary file, over
// its own downloader (whose connection may stay open between files). This is
// the transfer's state: the file it carries, what has arrived of it, and the
// lines to print about it, which the installing thread prints whole once the
// file is done.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ovix/fixed_string.h"
#include "ovix/http_downloader.h"
#include "talvex/manifest_line.h"
#include "talvex/sha256_digest.h"

// One line of a file's report: a message of the engine, a diagnostic logged
// on the transfer's thread, or the progress dots of the download.
struct tvu_transfer_line {
  enum kind_type { message, log, dots } kind;
  std::string text;         // message and log
  uint32_t class_bits;      // log
  int module;               // log
  long long received;       // dots: the last counts the downloader told
  long long total;
};

// A fetched file the installing thread took from its transfer, installed
// while the transfer goes on to its next file.
struct tvu_taken_file {
  const tvu_file_manifest_entry* entry = nullptr;
  std::vector<tvu_transfer_line> report;
  int fetched = 0;
  std::string failure;
  std::string file_name;  // the taken file; empty when there is none
};

class tvu_transfer {
 public:
  // number counts from 1; the temporary file is temporary_base + "." + number.
  tvu_transfer(int number, const char* temporary_base, const std::atomic<bool>& stop,
               void (*progressed)(void* context), void* context);
  tvu_transfer(const tvu_transfer&) = delete;
  tvu_transfer& operator=(const tvu_transfer&) = delete;

  int number() const { return number_; }
  const char* temporary_file_name() const { return temporary_file_name_.text; }
  // Where the installing thread moves a fetched file before it releases the
  // transfer, so that the transfer can start its next file while this one
  // is installed: the temporary file's name + ".taken".
  const char* taken_file_name() const { return taken_file_name_.text; }

  // The installing thread, before the transfer's thread takes the file:
  // forgets the last file and its report, and starts the file's digest.
  void begin_file(const tvu_file_manifest_entry* entry);
  const tvu_file_manifest_entry* entry() const { return entry_; }

  // The transfer's thread, while the file arrives.
  // False when the file's SHA-256 digest could not start (out of memory).
  bool digest_started() const { return digest_ok_; }
  // Counts and hashes one piece of the body as it is written; 0 stops the
  // download (another length announced than listed, or the run stopping).
  int observe_body(const char* data, int length);
  // The downloader's counts: before the first piece (received 0, total the
  // announced length or -1) and after every piece.
  void chunk_step(long long received, long long total);
  // After a download that ended, with the response's status code and
  // Content-Length (-1 without): the dots, if any piece arrived, join the
  // report; a 200 response that announced another length than listed is a
  // mismatch; a downloaded body is checked against the entry's size and (with
  // check_sha256 and a SHA-256 hash text) its hash. 1 when it matches; a
  // mismatch is reported.
  int finish_file(int downloaded, int status_code, long long announced_bytes, int check_sha256);
  void say(const char* text);
  void add_log_line(const char* text, uint32_t class_bits, int module);

  // Any thread: whether the run is stopping (the file is then refused).
  bool stopping() const { return stop_.load(std::memory_order_relaxed); }
  // Any thread: the body bytes of the current file so far.
  long long received_bytes() const { return received_bytes_.load(std::memory_order_relaxed); }

  // Read by the installing thread once the file is done.
  const std::vector<tvu_transfer_line>& report() const { return report_; }
  // The installing thread takes the report away with the file.
  std::vector<tvu_transfer_line> take_report() { return std::move(report_); }
  int fetched() const { return fetched_; }
  // Why the download failed (talvex/redirecting_fetch.h); empty when it did
  // not, or when a mismatch with the list was reported instead.
  const std::string& failure() const { return failure_; }
  void set_failure(const std::string& cause) { failure_ = cause; }
  void set_fetched(int fetched) { fetched_ = fetched; }

  // Used by the transfer's thread only.
  ovix_http_downloader downloader;

 private:
  void report_mismatch(long long received, const char* received_hash);

  const int number_;
  ovix_fixed_string temporary_file_name_;
  ovix_fixed_string taken_file_name_;
  const std::atomic<bool>& stop_;
  void (*progressed_)(void* context);
  void* progressed_context_;

  const tvu_file_manifest_entry* entry_;
  long long listed_bytes_;
  long long announced_bytes_;  // the response's Content-Length, -1 without
  std::atomic<long long> received_bytes_;
  bool chunk_seen_;
  long long last_received_;
  long long last_total_;
  bool digest_ok_;
  tvu_sha256_digest digest_;
  std::vector<tvu_transfer_line> report_;
  int fetched_;
  std::string failure_;
};
