/*
 * Stages the files of one transfer, one at a time. begin_file resets the per-file state.
 * plan_resume and open_staged decide whether bytes left by an earlier run can be continued.
 * observe_head and observe_body judge the response and append its body while hashing it.
 * finish_file or keep_partial_file then ends the file. A resume record beside the staged file
 * holds the flushed count and the validator, so a later run can ask for only the rest. Messages
 * and log lines are gathered in report_ rather than printed, so each file's report travels with
 * it.
 */
#include "talvex/transfer.h"

#include <cstdio>
#include <memory>
#include <new>

#include "ovix/file_system.h"
#include "ovix/log.h"

namespace {

// An empty header field becomes null, so tvu_choose_validator treats it as absent.
const char* text_or_null(const char* field) { return field[0] ? field : nullptr; }

}  // namespace

tvu_transfer::tvu_transfer(int number, const std::atomic<bool>& stop, void (*progressed)(void* context),
                           void* context)
    : number_(number),
      stop_(stop),
      progressed_(progressed),
      progressed_context_(context),
      job_(nullptr),
      next_job_(nullptr),
      asks_ahead_(true),
      listed_bytes_(0),
      received_bytes_(0),
      chunk_seen_(false),
      last_received_(0),
      last_total_(0),
      digest_ok_(false),
      kept_bytes_(0),
      staged_bytes_(0),
      recorded_bytes_(0),
      whole_file_wanted_(false),
      write_failed_(false),
      size_exceeded_(false),
      announced_mismatch_(false) {}

// job and next are held by pointer, so they must outlive this file's transfer. The validator is
// cleared here and is set again only by plan_resume or a full answer in observe_head.
void tvu_transfer::begin_file(const tvu_transfer_job& job, const tvu_transfer_job* next) {
  close_staged();
  job_ = &job;
  next_job_ = next;
  // Either width of the entry's size reads the same.
  listed_bytes_ = job.entry->file_size;
  received_bytes_.store(0, std::memory_order_relaxed);
  chunk_seen_ = false;
  last_received_ = 0;
  last_total_ = 0;
  report_.clear();
  failure_.clear();
  kept_bytes_ = 0;
  staged_bytes_ = 0;
  recorded_bytes_ = 0;
  validator_ = tvu_validator();
}

// A missing or non-regular staged file counts as size -1. That is below any positive flushed
// count, so it never yields a resume plan. Only a resume plan adopts the record's validator; any
// other plan deletes an existing record.
tvu_resume_plan tvu_transfer::plan_resume() {
  const char* record_path = job_->record_path.c_str();
  tvu_resume_record record;
  const bool has_record = tvu_read_resume_record(record_path, &record);
  ovix_file_info info;
  const int64_t staged_size =
      ovix_filename_get_file_info(staged_file_name(), &info) && info.is_regular_file ? info.size : -1;
  const tvu_wanted_file wanted{entry()->file_name, listed_bytes_, entry()->hash_text ? entry()->hash_text : "",
                               job_->hash_checked};
  const tvu_resume_plan plan = tvu_plan_resume(has_record ? &record : nullptr, wanted, staged_size);
  if (plan.kind == tvu_resume_plan_kind::resume) {
    validator_ = record.validator;
  } else if (has_record) {
    std::remove(record_path);
  }
  return plan;
}

void tvu_transfer::restart_digest() { digest_ok_ = digest_.begin(); }

// Returns true with the staged file open for appending after kept bytes, or open anew and empty.
// It returns false only when even a fresh file cannot be created, and that also sets
// write_failed_.
bool tvu_transfer::open_staged(int64_t kept) {
  close_staged();
  whole_file_wanted_ = false;
  write_failed_ = false;
  size_exceeded_ = false;
  announced_mismatch_ = false;
  restart_digest();
  if (kept > 0) {
    // The bytes kept are hashed again: the digest of the whole file decides.
    bool prefix_read = ovix_truncate_file(staged_file_name(), kept) != 0;
    // Truncation drops any bytes past the flushed count, which the record does not count.
    if (prefix_read) {
      ovix_file_owner prefix(std::fopen(staged_file_name(), "rb"));
      std::unique_ptr<char[]> block(new (std::nothrow) char[1 << 16]);
      int64_t read = 0;
      while (prefix && block && read < kept) {
        // The prefix is read in 64 KiB blocks. For example, kept 70000 reads 65536 bytes, then
        // 4464.
        const size_t want = static_cast<size_t>(kept - read < (1 << 16) ? kept - read : (1 << 16));
        const size_t got = std::fread(block.get(), 1, want, prefix.get());
        if (got == 0) break;
        if (digest_ok_) digest_ok_ = digest_.update(block.get(), got);
        read += static_cast<int64_t>(got);
      }
      // A short read or a failed digest step throws the kept bytes away, rather than leaving a
      // digest that covers only part of them.
      prefix_read = read == kept && digest_ok_;
    }
    if (prefix_read) staged_.reset(std::fopen(staged_file_name(), "ab"));
    if (staged_) {
      kept_bytes_ = kept;
      staged_bytes_ = kept;
      recorded_bytes_ = kept;
      received_bytes_.store(kept, std::memory_order_relaxed);
      return true;
    }
    // What was kept cannot be continued: the whole file comes again.
    restart_digest();
  }
  // The record counts bytes of a version that is no longer in the staged
  // file: a run ended while the file comes anew must not continue from them.
  std::remove(job_->record_path.c_str());
  kept_bytes_ = 0;
  staged_bytes_ = 0;
  recorded_bytes_ = 0;
  validator_ = tvu_validator();
  received_bytes_.store(0, std::memory_order_relaxed);
  staged_.reset(std::fopen(staged_file_name(), "wb"));
  if (!staged_) write_failed_ = true;
  return static_cast<bool>(staged_);
}

// Returns 1 to take the body and 0 to refuse it. A 206 is taken only when tvu_judge_resumed_answer
// says it continues exactly at kept_bytes_. Any other 206 sets whole_file_wanted_, so carry asks
// again for the whole file.
int tvu_transfer::observe_head(const ovix_http_response& response) {
  if (stopping()) return 0;
  if (response.status_code == 206) {
    if (tvu_judge_resumed_answer(206, response.content_range, response.etag, response.last_modified, validator_,
                                 kept_bytes_, listed_bytes_) == tvu_resumed_answer::append)
      return 1;
    whole_file_wanted_ = true;
    return 0;
  }
  // A 200: the whole file, whatever was asked for.
  if (response.content_length >= 0 && response.content_length != listed_bytes_) {
    announced_mismatch_ = true;
    report_mismatch(response.content_length, nullptr);
    return 0;
  }
  // A full answer to a range request: the kept bytes are dropped and the file starts empty.
  if (kept_bytes_ > 0 || staged_bytes_ > 0) {
    if (!open_staged(0)) return 0;
  }
  // A validator is kept only when the hash is checked, because keep_partial_file keeps no other
  // file.
  validator_ = job_->hash_checked ? tvu_choose_validator(text_or_null(response.etag),
                                                         text_or_null(response.last_modified),
                                                         text_or_null(response.date))
                                  : tvu_validator();
  return staged_ ? 1 : 0;
}

int tvu_transfer::observe_body(const char* data, int length) {
  if (stopping() || !staged_) return 0;
  // For example, 900 staged plus a 200-byte chunk against 1000 listed is refused.
  if (staged_bytes_ + length > listed_bytes_) {
    size_exceeded_ = true;
    return 0;
  }
  if (std::fwrite(data, 1, static_cast<size_t>(length), staged_.get()) != static_cast<size_t>(length)) {
    write_failed_ = true;
    return 0;
  }
  if (digest_ok_) digest_ok_ = digest_.update(data, static_cast<size_t>(length));
  staged_bytes_ += length;
  received_bytes_.store(staged_bytes_, std::memory_order_relaxed);
  // A record is written roughly every checkpoint_bytes, and only after a successful flush, so it
  // never counts bytes that are not on disk.
  if (validator_.kind != tvu_validator_kind::none && staged_bytes_ - recorded_bytes_ >= checkpoint_bytes) {
    // A record that cannot be written leaves the last one, which counts fewer bytes.
    if (ovix_flush_file_to_disk(staged_.get())) write_resume_record();
  }
  return 1;
}

// Only the latest counts are kept; end_without_body turns them into a single dots line.
void tvu_transfer::chunk_step(long long received, long long total) {
  chunk_seen_ = true;
  last_received_ = received;
  last_total_ = total;
  if (progressed_) progressed_(progressed_context_);
}

// Keeps the bytes for a later run only if they can be continued: hash checked, a validator known,
// something written, and no write, size or announced-length fault. Returns the count kept;
// otherwise it deletes the file and its record and returns 0.
int64_t tvu_transfer::keep_partial_file() {
  const bool worth_keeping = staged_ && job_->hash_checked && validator_.kind != tvu_validator_kind::none &&
                             staged_bytes_ > 0 && !write_failed_ && !size_exceeded_ && !announced_mismatch_;
  if (worth_keeping && ovix_flush_file_to_disk(staged_.get()) && write_resume_record()) {
    close_staged();
    return staged_bytes_;
  }
  remove_staged();
  return 0;
}

// Returns 1 only when the staged size equals the listed size and, when a check is asked for and
// the entry has SHA-256 text, the digest matches it.
int tvu_transfer::finish_file(int check_sha256) {
  end_without_body();
  if (stopping() || !staged_) {
    keep_partial_file();
    return 0;
  }
  // The install phase moves this file over an installed one: its data must be
  // on the disk first.
  if (!ovix_flush_file_to_disk(staged_.get())) {
    write_failed_ = true;
    remove_staged();
    return 0;
  }
  close_staged();

  char received_hash[tvu_sha256_digest::hex_length + 1] = "";
  // digest_ok_ is false once any earlier digest step failed, and then no hash text is produced.
  const bool hashed = digest_ok_ && digest_.finish(received_hash);
  const bool check_hash = check_sha256 && tvu_is_sha256_hash_text(entry()->hash_text);
  if (check_hash && !hashed) {
    add_log_line("Error in tvu_transfer::finish_file(), the SHA-256 digest failed.", ovix_log_startup,
                 ovix_module_manifest);
    remove_staged();
    return 0;
  }
  if (staged_bytes_ != listed_bytes_ || (check_hash && !tvu_same_hash_text(received_hash, entry()->hash_text))) {
    report_mismatch(staged_bytes_, hashed ? received_hash : "(no hash)");
    remove_staged();
    return 0;
  }
  // The complete file no longer needs its record.
  std::remove(job_->record_path.c_str());
  return 1;
}

void tvu_transfer::end_without_body() {
  if (chunk_seen_) report_.push_back({tvu_transfer_line::dots, std::string(), 0, 0, last_received_, last_total_});
  chunk_seen_ = false;
}

void tvu_transfer::say(const char* text) { report_.push_back({tvu_transfer_line::message, text, 0, 0, 0, 0}); }

void tvu_transfer::add_log_line(const char* text, uint32_t class_bits, int module) {
  report_.push_back({tvu_transfer_line::log, text, class_bits, module, 0, 0});
}

// Drops the log lines added since mark and compacts the others in place, in their order. For
// example, [message, log, dots] after mark becomes [message, dots].
void tvu_transfer::drop_log_lines_after(size_t mark) {
  size_t kept = mark;
  for (size_t i = mark; i < report_.size(); ++i) {
    if (report_[i].kind != tvu_transfer_line::log) report_[kept++] = std::move(report_[i]);
  }
  report_.resize(kept);
}

// Stores staged_bytes_, so callers flush first. recorded_bytes_ advances only when the write
// succeeds, which keeps the checkpoint interval measured from the last good record.
bool tvu_transfer::write_resume_record() {
  tvu_resume_record record;
  record.installed_name = entry()->file_name;
  record.listed_size = listed_bytes_;
  record.hash_text = entry()->hash_text ? entry()->hash_text : "";
  record.validator = validator_;
  record.flushed_bytes = staged_bytes_;
  if (!tvu_write_resume_record(job_->record_path.c_str(), record)) return false;
  recorded_bytes_ = staged_bytes_;
  return true;
}

void tvu_transfer::close_staged() { staged_.reset(); }

// Closes staged_ as well, so a later keep_partial_file finds nothing to keep.
void tvu_transfer::remove_staged() {
  close_staged();
  std::remove(staged_file_name());
  std::remove(job_->record_path.c_str());
  staged_bytes_ = 0;
  kept_bytes_ = 0;
  recorded_bytes_ = 0;
  validator_ = tvu_validator();
}

void tvu_transfer::report_mismatch(long long received, const char* received_hash) {
  failure_.clear();  // the mismatch is the cause
  char number[32];
  ovix_fixed_string message("File '");
  message.append(entry()->file_name).append("' does not match the update list: expected ");
  // The same buffer serves both counts; each snprintf overwrites it before its text is appended.
  std::snprintf(number, sizeof number, "%lld", listed_bytes_);
  message.append(number).append(" bytes ").append(entry()->hash_text ? entry()->hash_text : "");
  std::snprintf(number, sizeof number, "%lld", received);
  message.append(", received ").append(number).append(" bytes ");
  // A length announced in the header block is refused before the body arrives.
  message.append(received_hash ? received_hash : "(announced; not downloaded)").append(".");
  say(message.text);
}
