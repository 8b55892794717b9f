#include "talvex/update_list_fetcher.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "ovix/http_downloader.h"
#include "ovix/log.h"
#include "talvex/file_manifest.h"
#include "talvex/list_signature.h"
#include "talvex/redirecting_fetch.h"
#include "talvex/retrying_fetch.h"
#include "talvex/unsafe_file_name.h"
#include "talvex/update_server.h"

namespace {

int data_trampoline(void* user_data, const char* bytes, int length) {
  return static_cast<http_fetch_remote_manifest_data*>(user_data)->download_data_callback(bytes, length);
}

void progress_trampoline(void* user_data, long long received, long long total) {
  static_cast<http_fetch_remote_manifest_data*>(user_data)->completion_handler(static_cast<int>(received),
                                                                               static_cast<int>(total));
}

// 15 + 32: a 32 KiB window, zlib or gzip wrapper detected from the header.
constexpr int any_wrapper_window_bits = 15 + 32;
// 15 + 16: a gzip member only; what may follow a gzip member.
constexpr int gzip_window_bits = 15 + 16;

void log_out_of_memory() {
  ovix_log_message("Out of memory while reading the update list, aborting update.", ovix_log_startup,
                   ovix_module_manifest);
}

// "256 MiB" for whole mebibytes, else the number.
void describe_limit(int64_t limit, char* text, size_t size) {
  if (limit > 0 && limit % (int64_t{1} << 20) == 0) {
    std::snprintf(text, size, "%lld MiB", static_cast<long long>(limit >> 20));
  } else {
    std::snprintf(text, size, "%lld", static_cast<long long>(limit));
  }
}

}  // namespace

http_fetch_remote_manifest_data::http_fetch_remote_manifest_data()
    : record_count(0),
      inflate_stream(),
      chained_user_data(nullptr),
      chained_progress(nullptr),
      signature_check(nullptr),
      maximum_compressed_bytes(default_maximum_compressed_bytes),
      maximum_inflated_bytes(default_maximum_inflated_bytes),
      maximum_entries(default_maximum_entries),
      inflate_active_(0),
      failed_(0),
      stream_position_(before_stream),
      gzip_wrapper_(0),
      compressed_bytes_(0),
      inflated_bytes_(0),
      transfer_completed_(0) {}

http_fetch_remote_manifest_data::~http_fetch_remote_manifest_data() {
  if (inflate_active_) inflateEnd(&inflate_stream);
  free_entries();
}

void http_fetch_remote_manifest_data::free_entries() {
  entries.clear();
  record_count = 0;
}

int http_fetch_remote_manifest_data::fail() {
  free_entries();
  line_buffer.clear();
  failed_ = 1;
  return 0;
}

int http_fetch_remote_manifest_data::fail_too_large(const char* what, const char* limit) {
  ovix_fixed_string message("Update list is too large (");
  message.append(what).append(" over ").append(limit).append("), aborting update.");
  ovix_log_message(message.text, ovix_log_manifest, ovix_module_manifest);
  return fail();
}

int http_fetch_remote_manifest_data::begin() {
  free_entries();
  line_buffer.clear();
  failed_ = 0;
  stream_position_ = before_stream;
  gzip_wrapper_ = 0;
  compressed_bytes_ = 0;
  inflated_bytes_ = 0;
  transfer_completed_ = 0;
  transfer_failure_.clear();
  if (signature_check) signature_check->begin_list();
  if (inflate_active_) inflateEnd(&inflate_stream);
  inflate_stream = z_stream();
  inflate_active_ = inflateInit2(&inflate_stream, any_wrapper_window_bits) == Z_OK;
  if (!inflate_active_) log_out_of_memory();
  return inflate_active_;
}

int http_fetch_remote_manifest_data::end() {
  if (inflate_active_) inflateEnd(&inflate_stream);
  inflate_active_ = 0;
  // An empty body, or one that stops inside its stream, is not a whole list.
  if (!failed_ && stream_position_ != after_stream) fail();
  // The stream ended exactly: a last line without a line feed is an entry,
  // however the response was framed. (A half line of a list cut short never
  // gets here.)
  if (!failed_ && line_buffer.length > 0) split_lines("\n", 1);
  return !failed_;
}

tvu_fetch_result http_fetch_remote_manifest_data::attempt(const tvu_update_server& server, const char* path) {
  tvu_fetch_result result;
  // Nothing of an earlier attempt counts: its entries, a half line, the
  // inflater's state, the signature's hash.
  if (!begin()) {
    result.failure = tvu_fetch_failure::out_of_memory;
    return result;
  }
  ovix_http_downloader downloader;
  downloader.download_data_callback = data_trampoline;
  downloader.download_progress_callback = progress_trampoline;
  downloader.callback_user_data = this;
  downloader.maximum_body_length = maximum_compressed_bytes < INT32_MAX ? static_cast<int>(maximum_compressed_bytes)
                                                                        : INT32_MAX;
  tvu_fetch_request request{&server, nullptr, path, nullptr};
  result = tvu_fetch_following_redirects(downloader, request);
  // The list's own content failed it (a syntax error, a cap): that is the
  // list as served, whatever became of the transfer, and it is never tried
  // again, as when the fetcher refuses the bytes without a signature check.
  if (!result.complete && failed_) result.failure = tvu_fetch_failure::write_failed;
  return result;
}

int http_fetch_remote_manifest_data::fetch(const tvu_update_server& server, const char* path) {
  const tvu_fetch_result result = tvu_fetch_with_retries([&] { return attempt(server, path); });
  int ok = result.complete;
  transfer_completed_ = ok;
  // The downloader refuses an announced length above the cap at the header
  // block, before any byte reaches this fetcher; the user still hears why.
  if (!ok && !failed_ && result.status_code == 200 && result.announced_bytes > maximum_compressed_bytes) {
    char limit[32];
    describe_limit(maximum_compressed_bytes, limit, sizeof limit);
    fail_too_large("compressed list", limit);
  }
  if (!ok && !failed_) transfer_failure_ = result.cause;
  // A transfer that broke off is no list, whatever arrived of it.
  if (!ok && !failed_) fail();
  ok = end() && ok;
  if (!ok) free_entries();
  return ok;
}

int http_fetch_remote_manifest_data::download_data_callback(const char* bytes, int length) {
  if (!signature_check) return consume(bytes, length);
  signature_check->add_list_bytes(bytes, length);
  if (!failed_) consume(bytes, length);
  // The rest of a list found unusable still reaches the signature check, so
  // that the list as served is judged whole; the downloader's cap bounds it.
  return 1;
}

int http_fetch_remote_manifest_data::consume(const char* bytes, int length) {
  if (!inflate_active_ || failed_) return 0;
  if (length <= 0) return 1;
  compressed_bytes_ += length;
  if (compressed_bytes_ > maximum_compressed_bytes) {
    char limit[32];
    describe_limit(maximum_compressed_bytes, limit, sizeof limit);
    return fail_too_large("compressed list", limit);
  }
  if (stream_position_ == before_stream) gzip_wrapper_ = static_cast<unsigned char>(bytes[0]) == 0x1f;
  inflate_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes));
  inflate_stream.avail_in = static_cast<uInt>(length);
  while (inflate_stream.avail_in > 0) {
    if (stream_position_ == after_stream) {
      // Only another gzip member may follow a gzip member; nothing may follow a zlib stream.
      if (!gzip_wrapper_ || inflateReset2(&inflate_stream, gzip_window_bits) != Z_OK) {
        ovix_log_message("Error in http_fetch_remote_manifest_data::download_data_callback(), data after the end "
                         "of the compressed list.",
                         ovix_log_operation, ovix_module_manifest);
        return fail();
      }
    }
    stream_position_ = inside_stream;
    if (!inflate_piece()) return 0;
    if (stream_position_ != after_stream) break;  // all input used inside the stream
  }
  return 1;
}

// Inflates the pending input until it is used up or the stream (member) ends.
int http_fetch_remote_manifest_data::inflate_piece() {
  for (;;) {
    inflate_stream.next_out = window_;
    inflate_stream.avail_out = sizeof window_;
    const int rc = inflate(&inflate_stream, Z_NO_FLUSH);
    if (rc == Z_BUF_ERROR) return 1;  // all input used, no output pending
    if (rc == Z_MEM_ERROR) {
      log_out_of_memory();
      return fail();
    }
    if (rc != Z_OK && rc != Z_STREAM_END) {
      // "ZLip inflate failed?" is the program's own text, spelling included,
      // and users' scripts match it: kept on purpose.
      ovix_log_message("Error in http_fetch_remote_manifest_data::download_data_callback(), ZLip inflate failed?",
                       ovix_log_operation, ovix_module_manifest);
      return fail();
    }
    const int produced = static_cast<int>(sizeof window_ - inflate_stream.avail_out);
    inflated_bytes_ += produced;
    if (inflated_bytes_ > maximum_inflated_bytes) {
      char limit[32];
      describe_limit(maximum_inflated_bytes, limit, sizeof limit);
      return fail_too_large("inflated list", limit);
    }
    if (!split_lines(reinterpret_cast<const char*>(window_), produced)) return 0;
    if (rc == Z_STREAM_END) {
      stream_position_ = after_stream;
      return 1;
    }
    if (inflate_stream.avail_in == 0 && inflate_stream.avail_out != 0) return 1;
  }
}

void http_fetch_remote_manifest_data::completion_handler(int32_t received, int32_t total) {
  if (chained_progress) chained_progress(chained_user_data, received, total);
}

int http_fetch_remote_manifest_data::split_lines(const char* bytes, int length) {
  if (failed_) return 0;
  const char* end = bytes + (length > 0 ? length : 0);
  while (bytes < end) {
    const char* line_feed = static_cast<const char*>(std::memchr(bytes, '\n', end - bytes));
    const char* piece_end = line_feed ? line_feed : end;
    // A line that does not fit is a broken list: cut, it would read as
    // another entry than the one written.
    const int room = ovix_fixed_string::capacity - 1 - line_buffer.length;
    const int take = static_cast<int>(piece_end - bytes);
    if (take > room) {
      char limit[32];
      std::snprintf(limit, sizeof limit, "%d", static_cast<int>(ovix_fixed_string::capacity - 1));
      ovix_fixed_string message("Update list has a line longer than ");
      message.append(limit).append(" characters, aborting update.");
      ovix_log_message(message.text, ovix_log_manifest, ovix_module_manifest);
      return fail();
    }
    if (take > 0) {
      std::memcpy(line_buffer.text + line_buffer.length, bytes, take);
      line_buffer.length += take;
      line_buffer.text[line_buffer.length] = 0;
    }
    if (!line_feed) break;
    bytes = line_feed + 1;

    tvu_file_manifest_entry* parsed = nullptr;
    const int status = parse_manifest_line("downloaded data", line_buffer.text, &parsed);
    std::unique_ptr<tvu_file_manifest_entry> entry(parsed);
    if (status == tvu_line_out_of_memory) log_out_of_memory();
    if (status != tvu_line_parsed) return fail();
    if (entry) {
      if (record_count >= maximum_entries) {
        char limit[32];
        std::snprintf(limit, sizeof limit, "%d", static_cast<int>(maximum_entries));
        return fail_too_large("entries", limit);
      }
      // The name counts from the installation directory, and is installed,
      // recorded and reported as such.
      tvu_drop_leading_separators(entry->file_name);
      entries.append(std::move(entry));
      ++record_count;
    }
    line_buffer.clear();
  }
  return 1;
}
