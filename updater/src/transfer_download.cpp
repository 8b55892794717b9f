#include "talvex/transfer_download.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "ovix/file_system.h"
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

int head_trampoline(void* transfer, const ovix_http_response& response) {
  return static_cast<tvu_transfer*>(transfer)->observe_head(response);
}

const char* without_leading_separators(const char* name) {
  while (*name == '/' || *name == '\\') ++name;
  return name;
}

// The wait before a retry, cut short when the run stops.
void pause_unless_stopping(const tvu_transfer& transfer, int milliseconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!transfer.stopping() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

bool tvu_http_transfer_work::takes_ahead(const tvu_transfer& transfer, const tvu_transfer_job& next) const {
  // A file with a resume record asks for a range, which a plain request
  // ahead is not.
  return transfer.asks_ahead() && next.entry->file_size <= most_bytes_ahead &&
         !(next.hash_checked && ovix_is_regular_file(next.record_path.c_str()));
}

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

  ovix_http_downloader& downloader = transfer.downloader;
  downloader.download_data_callback = body_trampoline;
  downloader.download_progress_callback = progress_trampoline;
  downloader.callback_user_data = &transfer;
  downloader.head_observer = head_trampoline;
  downloader.head_observer_user_data = &transfer;
  // A longer announced body fails at the header block; a longer one without
  // an announced length fails as it grows past the listed size.
  const long long listed = entry->file_size;
  downloader.maximum_body_length = listed > 0 ? listed : 0;

  // The transfer's next file, asked for behind this one's first request.
  // (Should that file's first request differ after all, the connection
  // closes instead.)
  ovix_fixed_string next_path;
  const tvu_transfer_job* next = transfer.next_job();
  const bool ask_ahead =
      next && tvu_append_request_target(next_path, source_.root_path, without_leading_separators(next->entry->file_name));

  // What an earlier run left of the file.
  const tvu_resume_plan plan = transfer.plan_resume();
  int64_t kept = plan.kind == tvu_resume_plan_kind::resume ? plan.from : 0;
  int retries = 0;
  bool asked_again_whole = false;
  for (;;) {
    if (!transfer.open_staged(kept)) {
      transfer.set_failure("the staged file '" + std::string(transfer.staged_file_name()) + "' could not be written");
      return 0;
    }
    kept = transfer.staged_bytes();
    char range_lines[2 * tvu_validator_max_length + 64] = "";
    tvu_fetch_request request{&source_.server, source_.resolved ? &source_.address : nullptr, server_path.text,
                              nullptr};
    if (kept > 0 && tvu_format_resume_headers(kept, transfer.validator(), range_lines, sizeof range_lines)) {
      request.extra_header_lines = range_lines;
      request.partial_content_wanted = 1;
    }
    // A try made again goes out alone: whatever went ahead before is lost
    // with the connection it went on.
    if (ask_ahead && retries == 0 && !asked_again_whole) request.target_ahead = next_path.text;
    const size_t report_mark = transfer.report_lines();
    tvu_fetch_result result = tvu_fetch_following_redirects(downloader, request);
    if (result.redirected) transfer.stop_asking_ahead();
    if (result.complete) return transfer.finish_file(source_.verify_sha256);
    if (transfer.stopping()) {
      transfer.keep_partial_file();
      transfer.end_without_body();
      return 0;
    }
    // The rest of another version, or no rest at all: the whole file comes
    // again at once, which is no retry.
    const bool range_refused = kept > 0 && result.status_code == 416;
    if ((transfer.whole_file_wanted() || range_refused) && !asked_again_whole) {
      if (!source_.verbose) transfer.drop_log_lines_after(report_mark);
      asked_again_whole = true;
      kept = 0;
      continue;
    }
    // Asked for the whole file, the server still sent a part: its lasting answer.
    if (transfer.whole_file_wanted() || range_refused) {
      result.failure = tvu_fetch_failure::protocol;
      result.cause = "the server sent a part of the file that does not fit the rest asked for, for " +
                     std::string(server_path.text);
    }
    if (transfer.write_failed()) result.failure = tvu_fetch_failure::write_failed;
    if (transfer.size_exceeded() || transfer.announced_mismatch()) result.failure = tvu_fetch_failure::size_mismatch;
    kept = transfer.keep_partial_file();
    const tvu_retry_decision decision =
        tvu_decide_fetch_retry(result, retries, static_cast<int64_t>(std::time(nullptr)));
    if (!decision.retry) {
      transfer.end_without_body();
      // A mismatch with the list was reported in its own line.
      if (!transfer.announced_mismatch()) {
        transfer.set_failure(transfer.write_failed()
                                 ? "the staged file '" + std::string(transfer.staged_file_name()) +
                                       "' could not be written"
                                 : transfer.size_exceeded() ? "the server sent more bytes than listed for " +
                                                                  std::string(server_path.text)
                                                            : result.cause);
      }
      return 0;
    }
    ++retries;
    // A quiet run says only how the file ended, not each try's diagnostics.
    if (!source_.verbose) transfer.drop_log_lines_after(report_mark);
    if (source_.verbose) {
      char text[48];
      std::snprintf(text, sizeof text, "Trying again in %d s: ", (decision.delay_ms + 999) / 1000);
      transfer.say((std::string(text) + result.cause + ".").c_str());
    }
    pause_unless_stopping(transfer, decision.delay_ms);
    if (transfer.stopping()) return 0;
  }
}
