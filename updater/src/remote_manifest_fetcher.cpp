/*
 * Downloads a compressed file list over HTTP and turns it into a linked list of manifest entries
 * while the bytes arrive. fetch calls begin to empty the list and open an inflate stream, and then
 * the downloader passes each chunk through data_trampoline to download_data_callback. That
 * callback inflates the chunk into window_ and hands the output to split_lines, which collects
 * bytes in line_buffer and appends one parsed entry per complete line at tail_link. Progress
 * reports reach completion_handler, which flushes a last line that has no line feed and then
 * forwards the report. end closes the stream, and on any failure fetch empties the list.
 */
#include "talvex/remote_manifest_fetcher.h"

#include <cstring>

#include "ovix/http_downloader.h"
#include "ovix/log.h"
#include "talvex/file_manifest.h"
#include "talvex/list_signature.h"

namespace {

// Adapts the downloader's plain function callback: user_data is the fetcher that fetch stores in
// callback_user_data, and the method's return value is handed back unchanged.
int data_trampoline(void* user_data, const char* bytes, int length) {
  return static_cast<http_fetch_remote_manifest_data*>(user_data)->download_data_callback(bytes, length);
}

// Routes each progress report to completion_handler of the fetcher passed as user_data.
void progress_trampoline(void* user_data, int received, int total) {
  static_cast<http_fetch_remote_manifest_data*>(user_data)->completion_handler(received, total);
}

}  // namespace

// tail_link starts at &entries so the first appended entry becomes the head; inflate_active_ stays
// 0 until begin succeeds, so the destructor never ends a stream that was not opened.
http_fetch_remote_manifest_data::http_fetch_remote_manifest_data()
    : entries(nullptr),
      tail_link(&entries),
      record_count(0),
      inflate_stream(),
      chained_user_data(nullptr),
      chained_progress(nullptr),
      signature_check(nullptr),
      inflate_active_(0),
      failed_(0) {}

http_fetch_remote_manifest_data::~http_fetch_remote_manifest_data() {
  if (inflate_active_) inflateEnd(&inflate_stream);
  free_entries();
}

// tail_link is reset together with the head, because leaving it pointing into freed entries would
// make the next append write through a dangling pointer.
void http_fetch_remote_manifest_data::free_entries() {
  tvu_free_manifest_entry_list(entries);
  entries = nullptr;
  tail_link = &entries;
  record_count = 0;
}

// Ends a stream left open by an earlier call before it reinitializes, so a second begin does not
// leak zlib state; returns nonzero only when inflateInit2 succeeded.
int http_fetch_remote_manifest_data::begin() {
  free_entries();
  line_buffer.clear();
  failed_ = 0;
  if (inflate_active_) inflateEnd(&inflate_stream);
  // Value-initializing the stream leaves zalloc, zfree and opaque null, so zlib uses its default
  // allocators.
  inflate_stream = z_stream();
  // 15 + 32: a 32 KiB window, zlib or gzip wrapper detected from the header.
  inflate_active_ = inflateInit2(&inflate_stream, 47) == Z_OK;
  return inflate_active_;
}

// The result depends only on failed_, which an inflate or parse error sets.
int http_fetch_remote_manifest_data::end() {
  if (inflate_active_) inflateEnd(&inflate_stream);
  inflate_active_ = 0;
  return !failed_;
}

int http_fetch_remote_manifest_data::fetch(const char* server_name, const char* path) {
  if (!begin()) return 0;
  int ok;
  {
    // The braces end the downloader's life before end closes the inflate stream.
    ovix_http_downloader downloader;
    downloader.download_data_callback = data_trampoline;
    downloader.download_progress_callback = progress_trampoline;
    downloader.callback_user_data = this;
    ok = downloader.set_connection(server_name, 80, 0) && downloader.download(server_name, path);
  }
  // end runs even after a failed download, so the stream is always released; the list is kept only
  // when both the transfer and the decoding succeeded.
  ok = end() && ok;
  if (!ok) free_entries();
  return ok;
}

// Every chunk reaches the signature check first, even after a failure. After a failure the
// callback returns 1 when a check is attached and 0 otherwise.
int http_fetch_remote_manifest_data::download_data_callback(const char* bytes, int length) {
  if (signature_check) {
    signature_check->add_list_bytes(bytes, length);
    if (failed_) return 1;
  }
  if (!inflate_active_ || failed_) return 0;
  inflate_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes));
  // A negative length counts as no input.
  inflate_stream.avail_in = length > 0 ? static_cast<uInt>(length) : 0;
  // Inflates in window_-sized steps until zlib has used the whole chunk or the stream ends; each
  // pass reuses window_ from the start because split_lines has already copied its bytes.
  for (;;) {
    inflate_stream.next_out = window_;
    inflate_stream.avail_out = sizeof window_;
    const int rc = inflate(&inflate_stream, Z_NO_FLUSH);
    if (rc == Z_BUF_ERROR) return 1;  // all input used, no output pending
    if (rc != Z_OK && rc != Z_STREAM_END) {
      ovix_log_message("Error in http_fetch_remote_manifest_data::download_data_callback(), ZLip inflate failed?",
                       ovix_log_operation, ovix_module_manifest);
      free_entries();
      failed_ = 1;
      return signature_check ? 1 : 0;
    }
    // Output size is the window minus what is left: a 4096-byte window with 1000 bytes of
    // avail_out left means 3096 bytes were produced.
    const int produced = static_cast<int>(sizeof window_ - inflate_stream.avail_out);
    if (!split_lines(reinterpret_cast<const char*>(window_), produced)) return signature_check ? 1 : 0;
    if (rc == Z_STREAM_END) return 1;
  }
}

// When received equals total and nothing failed, a lone line feed makes split_lines parse a last
// line that had none; if the data ended with a line feed, this passes an empty line to
// parse_manifest_line.
void http_fetch_remote_manifest_data::completion_handler(int32_t received, int32_t total) {
  if (received == total && !failed_) split_lines("\n", 1);
  if (chained_progress) chained_progress(chained_user_data, received, total);
}

// A line split across chunks builds up in line_buffer until its line feed arrives: chunks "a b\nc"
// and "d\n" parse "a b", keep "c", then parse "cd".
int http_fetch_remote_manifest_data::split_lines(const char* bytes, int length) {
  if (failed_) return 0;
  const char* end = bytes + (length > 0 ? length : 0);
  while (bytes < end) {
    const char* line_feed = static_cast<const char*>(std::memchr(bytes, '\n', end - bytes));
    const char* piece_end = line_feed ? line_feed : end;
    // Bytes beyond 5999 characters of a line are dropped.
    const int room = ovix_fixed_string::capacity - 1 - line_buffer.length;
    int take = static_cast<int>(piece_end - bytes);
    // Once the buffer is full, take is 0 and the rest of the piece is skipped, but the line still
    // ends at its line feed.
    if (take > room) take = room;
    if (take > 0) {
      std::memcpy(line_buffer.text + line_buffer.length, bytes, take);
      line_buffer.length += take;
      line_buffer.text[line_buffer.length] = 0;
    }
    if (!line_feed) break;
    bytes = line_feed + 1;

    tvu_file_manifest_entry* entry = nullptr;
    // parse_manifest_line may succeed without giving an entry; such lines add nothing to the list
    // and are not counted.
    if (!parse_manifest_line("downloaded data", line_buffer.text, &entry)) {
      free_entries();
      line_buffer.clear();
      failed_ = 1;
      return 0;
    }
    if (entry) {
      *tail_link = entry;
      tail_link = &entry->next;
      ++record_count;
    }
    line_buffer.clear();
  }
  return 1;
}
