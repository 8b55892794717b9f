// Fetches the server's compressed update list and parses it as it arrives:
// each piece of the body is inflated through a 64 KiB window (zlib or gzip
// wrapper, told apart by zlib) and split into lines, and each line becomes a
// remote entry. The compressed list is never held whole in memory.
#pragma once

#include <cstdint>
#include <zlib.h>

#include "ovix/fixed_string.h"

struct tvu_file_manifest_entry;
class tvu_list_signature_check;

class http_fetch_remote_manifest_data {
 public:
  using progress_function = void (*)(void* user_data, int32_t received, int32_t total);

  http_fetch_remote_manifest_data();
  // Frees the remote entries.
  ~http_fetch_remote_manifest_data();
  http_fetch_remote_manifest_data(const http_fetch_remote_manifest_data&) = delete;
  http_fetch_remote_manifest_data& operator=(const http_fetch_remote_manifest_data&) = delete;

  // GET path from server_name on port 80 without TLS. 1 when the list arrived
  // whole and every line parsed; then entries and record_count hold it.
  int fetch(const char* server_name, const char* path);

  // The steps that fetch wires to the downloader; public so that tests can
  // drive them with bytes of their own.
  // Inflates one piece of the body and splits what it yields. 1 to go on.
  int download_data_callback(const char* bytes, int length);
  // When received equals total, ends a last line that has no line feed; then
  // calls the chained progress function.
  void completion_handler(int32_t received, int32_t total);
  // Splits inflated bytes into lines and parses each complete line. 1, or 0
  // after a syntax error (the entries collected so far are then freed).
  int split_lines(const char* bytes, int length);
  // Readies the inflate stream for a new list and forgets earlier entries.
  // 0 when zlib cannot be initialised.
  int begin();
  // Ends the inflate stream; 1 when no line failed to parse.
  int end();

  ovix_fixed_string line_buffer;          // the current, incomplete line
  tvu_file_manifest_entry* entries;       // remote entries in arrival order
  tvu_file_manifest_entry** tail_link;    // where the next entry is appended
  int32_t record_count;
  z_stream inflate_stream;
  void* chained_user_data;                // the engine
  progress_function chained_progress;     // called after the completion step
  // When set, sees every body byte as served, before it is inflated; after a
  // line fails to parse, the rest of the body still reaches it, so that the
  // list's signature is judged on the whole list.
  tvu_list_signature_check* signature_check;

  // A line failed to parse (as opposed to the transfer failing).
  int parse_failed() const { return failed_; }

 private:
  void free_entries();

  int inflate_active_;
  int failed_;  // a line failed to parse (also after the download returned)
  unsigned char window_[64 * 1024];
};
