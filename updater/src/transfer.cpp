#include "talvex/transfer.h"

#include <cstdio>

#include "ovix/log.h"

namespace {

bool same_hash_text(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'F') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'F') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
    if (!x) return true;
  }
}

}  // namespace

tvu_transfer::tvu_transfer(int number, const char* temporary_base, const std::atomic<bool>& stop,
                           void (*progressed)(void* context), void* context)
    : number_(number),
      stop_(stop),
      progressed_(progressed),
      progressed_context_(context),
      entry_(nullptr),
      listed_bytes_(0),
      announced_bytes_(-1),
      received_bytes_(0),
      chunk_seen_(false),
      last_received_(0),
      last_total_(0),
      digest_ok_(false),
      fetched_(0) {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ".%d", number);
  temporary_file_name_.append(temporary_base).append(suffix);
  taken_file_name_.append(temporary_file_name_.text).append(".taken");
}

void tvu_transfer::begin_file(const tvu_file_manifest_entry* entry) {
  entry_ = entry;
  // Either width of the entry's size reads the same.
  listed_bytes_ = entry->file_size;
  announced_bytes_ = -1;
  received_bytes_.store(0, std::memory_order_relaxed);
  chunk_seen_ = false;
  last_received_ = 0;
  last_total_ = 0;
  report_.clear();
  failure_.clear();
  fetched_ = 0;
  digest_ok_ = digest_.begin();
}

int tvu_transfer::observe_body(const char* data, int length) {
  if (stopping()) return 0;
  if (announced_bytes_ >= 0 && announced_bytes_ != listed_bytes_) return 0;
  received_bytes_.store(received_bytes_.load(std::memory_order_relaxed) + length, std::memory_order_relaxed);
  if (digest_ok_) digest_ok_ = digest_.update(data, static_cast<size_t>(length));
  return 1;
}

void tvu_transfer::chunk_step(long long received, long long total) {
  if (received == 0) announced_bytes_ = total;
  chunk_seen_ = true;
  last_received_ = received;
  last_total_ = total;
  if (progressed_) progressed_(progressed_context_);
}

int tvu_transfer::finish_file(int downloaded, int status_code, long long announced_bytes, int check_sha256) {
  if (chunk_seen_) report_.push_back({tvu_transfer_line::dots, std::string(), 0, 0, last_received_, last_total_});
  if (stopping()) return 0;
  // Only a 200 response speaks for the file; the length of an error page is
  // no mismatch.
  if (status_code == 200 && announced_bytes >= 0 && announced_bytes != listed_bytes_) {
    report_mismatch(announced_bytes, nullptr);
    return 0;
  }
  if (!downloaded) return 0;

  char received_hash[tvu_sha256_digest::hex_length + 1] = "";
  const bool hashed = digest_ok_ && digest_.finish(received_hash);
  const bool check_hash = check_sha256 && tvu_is_sha256_hash_text(entry_->hash_text);
  if (check_hash && !hashed) {
    add_log_line("Error in tvu_transfer::finish_file(), the SHA-256 digest failed.", ovix_log_startup,
                 ovix_module_manifest);
    return 0;
  }
  const long long received = received_bytes();
  if (received != listed_bytes_ || (check_hash && !same_hash_text(received_hash, entry_->hash_text))) {
    report_mismatch(received, hashed ? received_hash : "(no hash)");
    return 0;
  }
  return 1;
}

void tvu_transfer::say(const char* text) { report_.push_back({tvu_transfer_line::message, text, 0, 0, 0, 0}); }

void tvu_transfer::add_log_line(const char* text, uint32_t class_bits, int module) {
  report_.push_back({tvu_transfer_line::log, text, class_bits, module, 0, 0});
}

void tvu_transfer::report_mismatch(long long received, const char* received_hash) {
  failure_.clear();  // the mismatch is the cause
  char number[32];
  ovix_fixed_string message("File '");
  message.append(entry_->file_name).append("' does not match the update list: expected ");
  std::snprintf(number, sizeof number, "%lld", listed_bytes_);
  message.append(number).append(" bytes ").append(entry_->hash_text ? entry_->hash_text : "");
  std::snprintf(number, sizeof number, "%lld", received);
  message.append(", received ").append(number).append(" bytes ");
  // A length announced in the header block is refused before the body arrives.
  message.append(received_hash ? received_hash : "(announced; not downloaded)").append(".");
  say(message.text);
}
