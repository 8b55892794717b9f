// Fetches the server's compressed update list and parses it as it arrives:
// each piece of the body is inflated through a 64 KiB window (zlib or gzip
// wrapper, told apart by zlib) and split into lines, and each line becomes a
// remote entry. The compressed list is never held whole in memory.
//
// A list is accepted only when its compressed stream ended exactly: a zlib
// stream, or one or more complete gzip members read in turn, with no byte
// after the end. An empty body, a stream that stops early and bytes after the
// end fail the fetch. The list's size is bounded in compressed bytes, inflated
// bytes and entries, and running out of memory fails the fetch; a hostile list
// can neither fool the reader nor end the program.
#pragma once

#include <cstdint>
#include <string>
#include <zlib.h>

#include "ovix/fixed_string.h"
#include "talvex/manifest_entry_list.h"

class tvu_list_signature_check;
struct tvu_fetch_result;
struct tvu_update_server;

// The update list fetcher; the class keeps its established name, which its log messages print.
class http_fetch_remote_manifest_data {
 public:
  using progress_function = void (*)(void* user_data, int32_t received, int32_t total);

  static constexpr int64_t default_maximum_compressed_bytes = int64_t{256} << 20;
  static constexpr int64_t default_maximum_inflated_bytes = int64_t{256} << 20;
  static constexpr int32_t default_maximum_entries = 2000000;

  http_fetch_remote_manifest_data();
  // Frees the remote entries.
  ~http_fetch_remote_manifest_data();
  http_fetch_remote_manifest_data(const http_fetch_remote_manifest_data&) = delete;
  http_fetch_remote_manifest_data& operator=(const http_fetch_remote_manifest_data&) = delete;

  // GET path (a request target) from server, following redirects
  // (talvex/redirecting_fetch.h) and trying again after a transient failure
  // (talvex/retrying_fetch.h), each attempt from a fresh start. 1 when the
  // list arrived whole and every line parsed; then entries and record_count
  // hold it.
  int fetch(const tvu_update_server& server, const char* path);

  // The steps that fetch wires to the downloader; public so that tests can
  // drive them with bytes of their own.
  // Inflates one piece of the body and splits what it yields. 1 to go on.
  int download_data_callback(const char* bytes, int length);
  // Calls the chained progress function.
  void completion_handler(int32_t received, int32_t total);
  // Splits inflated bytes into lines and parses each complete line. Leading
  // separators of each entry's name are dropped. 1, or 0 after a syntax error,
  // a line longer than the line buffer, a cap or a failed allocation (the
  // entries collected so far are then freed).
  int split_lines(const char* bytes, int length);
  // Readies the inflate stream for a new list, forgets earlier entries and
  // starts the signature check's hash afresh. 0 when zlib cannot be
  // initialised.
  int begin();
  // Ends the inflate stream; 1 when the compressed stream ended exactly and
  // nothing failed. Only then is a last line without a line feed an entry,
  // whatever framing brought the body.
  int end();

  ovix_fixed_string line_buffer;          // the current, incomplete line
  tvu_manifest_entry_list entries;        // the list's entries in arrival order
  int32_t record_count;
  z_stream inflate_stream;
  void* chained_user_data;                // the engine
  progress_function chained_progress;     // called after the completion step
  // When set, sees every body byte as served, before it is inflated; after a
  // line fails to parse, the rest of the body still reaches it, so that the
  // list's signature is judged on the whole list.
  tvu_list_signature_check* signature_check;

  // The downloader received the whole body (whatever the fetcher made of it).
  int transfer_completed() const { return transfer_completed_; }
  // Why the last fetch's transfer failed (the address asked and the cause,
  // without a final '.'); empty when it did not, or when the list's own
  // content failed it first (that failure is said where it is found).
  const std::string& transfer_failure() const { return transfer_failure_; }

  // The caps; tests lower them.
  int64_t maximum_compressed_bytes;
  int64_t maximum_inflated_bytes;
  int32_t maximum_entries;

 private:
  tvu_fetch_result attempt(const tvu_update_server& server, const char* path);
  void free_entries();
  int fail();
  int fail_too_large(const char* what, const char* limit);
  int inflate_piece();
  int consume(const char* bytes, int length);

  int inflate_active_;
  int failed_;  // the list was refused (also after the download returned)
  // Where the compressed stream stands: no byte yet, inside a stream or gzip
  // member, or just after the end of one.
  enum { before_stream, inside_stream, after_stream } stream_position_;
  int gzip_wrapper_;  // the body began with the gzip magic: further members may follow
  int64_t compressed_bytes_;
  int64_t inflated_bytes_;
  int transfer_completed_;
  std::string transfer_failure_;
  unsigned char window_[64 * 1024];
};
