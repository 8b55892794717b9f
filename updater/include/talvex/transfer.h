// One transfer of the update engine: its own thread carries the files it
// takes one after another, each into the file's staged file in the staging
// folder (talvex/staging_folder.h), over its own downloader (whose connection
// may stay open between files). This is the transfer's state: the file it
// carries, its staged file and what has arrived of it, and the lines to print
// about it, which the installing thread prints whole once the file is done.
//
// A staged file that was only partly downloaded is kept with its resume
// record when the server named the version it sent (a strong entity tag, or
// an old enough Last-Modified) and the file's SHA-256 is checked at the end:
// the next try, in this run or a later one, asks only for the rest.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ovix/file_owner.h"
#include "ovix/fixed_string.h"
#include "ovix/http_downloader.h"
#include "talvex/manifest_line.h"
#include "talvex/resume_record.h"
#include "talvex/sha256_digest.h"
#include "talvex/transfer_resume.h"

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

// A file the run wants a transfer to bring into its staged file.
struct tvu_transfer_job {
  const tvu_file_manifest_entry* entry = nullptr;
  std::string staged_path;  // the staged file
  std::string record_path;  // its resume record
  // The file's SHA-256 is checked at the end: only then may a partial file be
  // continued (the whole file is hashed, whatever part came when).
  bool hash_checked = false;
};

// A file whose transfer ended, as the installing thread takes it.
struct tvu_finished_file {
  const tvu_transfer_job* job = nullptr;
  std::vector<tvu_transfer_line> report;
  int fetched = 0;       // staged whole, verified and flushed to the disk
  std::string failure;   // why not, when known (talvex/redirecting_fetch.h)
};

class tvu_transfer {
 public:
  // The bytes written between two resume records of a file in transfer: a
  // run killed in a large file loses at most this much of it.
  static constexpr int64_t checkpoint_bytes = int64_t{8} << 20;

  // number counts from 1.
  tvu_transfer(int number, const std::atomic<bool>& stop, void (*progressed)(void* context), void* context);
  tvu_transfer(const tvu_transfer&) = delete;
  tvu_transfer& operator=(const tvu_transfer&) = delete;

  int number() const { return number_; }

  // The transfer's thread, as it takes the file: forgets the last file and
  // its report. next is the file it takes after this one (null: none).
  void begin_file(const tvu_transfer_job& job, const tvu_transfer_job* next = nullptr);
  const tvu_transfer_job& job() const { return *job_; }
  const tvu_transfer_job* next_job() const { return next_job_; }
  // Whether the transfer still asks for its next file ahead (its work decides).
  bool asks_ahead() const { return asks_ahead_; }
  void stop_asking_ahead() { asks_ahead_ = false; }
  const tvu_file_manifest_entry* entry() const { return job_->entry; }
  const char* staged_file_name() const { return job_->staged_path.c_str(); }

  // The transfer's thread, while the file arrives.
  // What an earlier try left of the file: the bytes kept to continue from
  // and the validator to send with the request for the rest (kept 0: the
  // whole file is asked for). Reads the resume record; a record that does not
  // fit is removed.
  tvu_resume_plan plan_resume();
  // Opens the staged file for a try: continued after kept bytes (which are
  // hashed again; the request for the rest sends validator()) or written
  // anew (kept 0, or kept bytes that cannot be read back), which removes the
  // resume record. False when it cannot be opened.
  bool open_staged(int64_t kept);
  // The validator of the version in the staged file; none when it is not to
  // be continued.
  const tvu_validator& validator() const { return validator_; }
  // The head of a response whose body is taken: a 200 starts the staged file
  // anew (or is refused when it announces another length than listed); a 206
  // continues it when it is the rest of the version kept, else it is refused
  // and whole_file_wanted() says so. 0 stops the download.
  int observe_head(const ovix_http_response& response);
  // Writes, counts and hashes one piece of the body; 0 stops the download
  // (the run stopping, a write that failed, more bytes than listed).
  int observe_body(const char* data, int length);
  // The downloader's counts: before the first piece (received 0, total the
  // announced length or -1) and after every piece.
  void chunk_step(long long received, long long total);
  // A try that failed: keeps what arrived (flushed, with its resume record)
  // when it can be continued, else removes the staged file. The bytes kept.
  int64_t keep_partial_file();
  // A try whose body arrived whole: the dots join the report; the staged file
  // is flushed to the disk and checked against the entry's size and (with
  // check_sha256 and a SHA-256 hash text) its hash. 1 when it matches; a
  // mismatch is reported and the staged file removed.
  int finish_file(int check_sha256);
  // A try that ended without a body: the dots join the report.
  void end_without_body();
  void say(const char* text);
  void add_log_line(const char* text, uint32_t class_bits, int module);
  // The lines of the report so far, and dropping the diagnostics logged
  // after such a mark (those of a try that is made again).
  size_t report_lines() const { return report_.size(); }
  void drop_log_lines_after(size_t mark);

  // Whether the last head asked for the whole file again (a 206 that was not
  // the rest of the version kept).
  bool whole_file_wanted() const { return whole_file_wanted_; }
  bool write_failed() const { return write_failed_; }
  bool size_exceeded() const { return size_exceeded_; }
  bool announced_mismatch() const { return announced_mismatch_; }
  // The bytes of the staged file now (kept and arrived).
  int64_t staged_bytes() const { return staged_bytes_; }

  // Any thread: whether the run is stopping (the file is then refused).
  bool stopping() const { return stop_.load(std::memory_order_relaxed); }
  // Any thread: the body bytes of the current file so far, kept ones included.
  long long received_bytes() const { return received_bytes_.load(std::memory_order_relaxed); }

  // The transfer's thread hands these over when the file is done.
  std::vector<tvu_transfer_line> take_report() { return std::move(report_); }
  const std::string& failure() const { return failure_; }
  void set_failure(const std::string& cause) { failure_ = cause; }

  // Used by the transfer's thread only.
  ovix_http_downloader downloader;

 private:
  void report_mismatch(long long received, const char* received_hash);
  void restart_digest();
  bool write_resume_record();
  void close_staged();
  void remove_staged();

  const int number_;
  const std::atomic<bool>& stop_;
  void (*progressed_)(void* context);
  void* progressed_context_;

  const tvu_transfer_job* job_;
  const tvu_transfer_job* next_job_;
  bool asks_ahead_;
  long long listed_bytes_;
  std::atomic<long long> received_bytes_;
  bool chunk_seen_;
  long long last_received_;
  long long last_total_;
  bool digest_ok_;
  tvu_sha256_digest digest_;
  std::vector<tvu_transfer_line> report_;
  std::string failure_;

  // The staged file of the current try.
  ovix_file_owner staged_;
  int64_t kept_bytes_;    // the bytes the try continues after
  int64_t staged_bytes_;  // the bytes in the staged file now
  int64_t recorded_bytes_;  // the bytes the resume record counts as flushed
  tvu_validator validator_;  // of the version in the staged file; none: not to be continued
  bool whole_file_wanted_;
  bool write_failed_;
  bool size_exceeded_;
  bool announced_mismatch_;
};
