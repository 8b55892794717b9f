#include "talvex/transfer_download.h"

#include "ovix/fixed_string.h"
#include "ovix/log.h"
#include "talvex/redirecting_fetch.h"
#include "talvex/request_target.h"

namespace {

// The downloader's count type, whichever width it has.
template <typename Count>
void progress_trampoline(void* transfer, Count received, Count total) {
  static_cast<tvu_transfer*>(transfer)->chunk_step(received, total);
}

int body_trampoline(void* transfer, const char* data, int length) {
  return static_cast<tvu_transfer*>(transfer)->observe_body(data, length);
}

const char* without_leading_separators(const char* name) {
  while (*name == '/' || *name == '\\') ++name;
  return name;
}

}  // namespace

int tvu_http_transfer_work::carry(tvu_transfer& transfer) {
  const tvu_file_manifest_entry* entry = transfer.entry();
  ovix_fixed_string server_path;
  if (!tvu_append_request_target(server_path, source_.root_path, without_leading_separators(entry->file_name)))
    return 0;
  if (source_.verbose) {
    ovix_fixed_string message("Starting download of file '");
    message.append(server_path.text).append("'.");
    transfer.say(message.text);
  }
  if (!transfer.digest_started()) {
    ovix_log_message("Error in tvu_http_transfer_work::carry(), out of memory for the SHA-256 digest.",
                     ovix_log_startup, ovix_module_manifest);
    return 0;
  }
  if (!source_.resolved) {
    transfer.set_failure(tvu_unresolved_cause(source_.server.host_name, server_path.text));
    return 0;
  }

  ovix_http_downloader& downloader = transfer.downloader;
  downloader.download_progress_callback = progress_trampoline;
  downloader.callback_user_data = &transfer;
  downloader.body_observer = body_trampoline;
  downloader.body_observer_user_data = &transfer;
  // A longer announced body fails at the header block; a longer one without
  // an announced length fails as it grows past the listed size.
  const long long listed = entry->file_size;
  downloader.maximum_body_length = listed > 0 ? listed : 0;
  const tvu_fetch_result result = tvu_fetch_following_redirects(
      downloader, tvu_fetch_request{&source_.server, &source_.address, server_path.text, transfer.temporary_file_name()});
  if (!result.complete) transfer.set_failure(result.cause);
  return transfer.finish_file(result.complete, result.status_code, result.announced_bytes, source_.verify_sha256);
}
