/*
 * Downloads one HTTP resource per call, either into a named file or through a data callback. It
 * fills an ovix_http_request and an ovix_http_body_sink from the downloader's settings and hands
 * both to connection.exchange. set_connection must come first, because download passes the stored
 * address, port and TLS flag to the connection each time. The three-argument download checks its
 * inputs and stores the file name, then calls the two-argument form, which does the work and
 * copies the status and byte counts back from the response. When the exchange is incomplete,
 * log_failure turns the response's outcome and failure kind into log lines.
 */
#include "ovix/http_downloader.h"

#include <cstdio>
#include <cstring>

#include "ovix/log.h"

namespace {

const char* const download_prefix = "Error in ovix_http_downloader::download(), ";

void log_error(const char* text, uint32_t class_bits) {
  ovix_log_message(text, class_bits, ovix_module_downloader);
}

void log_download_error(const char* what, uint32_t class_bits) {
  ovix_fixed_string message(download_prefix);
  message.append(what);
  log_error(message.text, class_bits);
}

}  // namespace

ovix_http_downloader::ovix_http_downloader() = default;

ovix_http_downloader::~ovix_http_downloader() = default;

int ovix_http_downloader::set_connection(const char* host_name, int server_port, int tls) {
  if (!host_name) {
    log_error("Error in ovix_http_downloader::set_connection(), NULL host name.", ovix_log_misuse);
    return 0;
  }
  // Port and TLS flag are stored even when resolution then fails; the address is zeroed first so a
  // failed lookup does not leave the previous server's address behind.
  port = server_port;
  use_tls = tls;
  std::memset(&address, 0, sizeof address);
  return ovix_resolve_ipv4_address(host_name, &address) ? 1 : 0;
}

void ovix_http_downloader::set_connection(const ovix_ipv4_address& resolved_address, int server_port, int tls) {
  address = resolved_address;
  port = server_port;
  use_tls = tls;
}

int ovix_http_downloader::download(const char* host, const char* path, const char* destination) {
  if (!host) {
    log_error("Error in ovix_http_downloader::download(), NULL host.", ovix_log_misuse);
    return 0;
  }
  if (!path) {
    log_error("Error in ovix_http_downloader::download(), NULL path.", ovix_log_misuse);
    return 0;
  }
  if (!destination) {
    log_error("Error in ovix_http_downloader::download(), NULL destination file name.", ovix_log_misuse);
    return 0;
  }
  // A data callback, once set, makes this file overload refuse; the two-argument form would use
  // the callback and ignore the file.
  if (download_data_callback) {
    log_error(
        "Error in ovix_http_downloader::download(), attempt to do file based download after setting data callback.",
        ovix_log_misuse);
    return 0;
  }
  // A name cut to the buffer would name another file.
  if (std::strlen(destination) >= static_cast<size_t>(ovix_fixed_string::capacity - 1)) {
    // With a capacity of 256, names of up to 254 characters pass and a 255-character name ends
    // here.
    log_error("Error in ovix_http_downloader::download(), destination file name too long.", ovix_log_misuse);
    return 0;
  }
  // Cleared first because append adds to whatever name an earlier download left.
  destination_file_name.clear();
  destination_file_name.append(destination);
  return download(host, path);
}

int ovix_http_downloader::download(const char* host, const char* path) {
  // The ahead path is taken and cleared before any check, so even a call refused below drops it.
  const char* const ahead_path = path_ahead;
  path_ahead = nullptr;  // for this download only
  // The file name persists after a download, so a later two-argument call with no callback writes
  // to that same file again.
  if (destination_file_name.length == 0 && !download_data_callback) {
    log_error(
        "Error in ovix_http_downloader::download(), NULL destination file name and NULL download data callback.",
        ovix_log_misuse);
    return 0;
  }
  if (!host || !path) {
    log_error(host ? "Error in ovix_http_downloader::download(), NULL path."
                   : "Error in ovix_http_downloader::download(), NULL host.",
              ovix_log_misuse);
    return 0;
  }
  // Reset so values from the previous download are not kept while this one runs; the response
  // overwrites all three afterwards.
  status_code = 0;
  expected_bytes = -1;
  received_bytes = 0;

  ovix_http_request request;
  request.host = host;
  request.path = path;
  request.extra_header_lines = extra_header_lines;
  request.partial_content_wanted = partial_content_wanted;
  ovix_http_body_sink sink;
  // The callback wins over a stored file name; in that mode the file name and body observer stay
  // out of the sink.
  if (download_data_callback) {
    sink.data_callback = download_data_callback;
    sink.data_user_data = callback_user_data;
  } else {
    sink.file_name = destination_file_name.text;
    sink.file_observer = body_observer;
    sink.file_observer_user_data = body_observer_user_data;
  }
  sink.progress_callback = download_progress_callback;
  sink.progress_user_data = callback_user_data;
  sink.head_callback = head_observer;
  sink.head_user_data = head_observer_user_data;

  // Limits are copied on every download, so changes made between downloads take effect on the next
  // one.
  connection.low_speed_limit_bytes = low_speed_limit_bytes;
  connection.low_speed_window_ms = low_speed_window_ms;
  connection.maximum_body_length = maximum_body_length;
  connection.set_server(address, port, use_tls);
  // The ahead request shares the host; it is passed only when a path ahead was set, otherwise
  // exchange gets null.
  ovix_http_request ahead;
  ahead.host = host;
  ahead.path = ahead_path;
  const int complete = connection.exchange(request, sink, response, ahead.path ? &ahead : nullptr);
  status_code = response.status_code;
  expected_bytes = response.content_length;
  received_bytes = response.received_bytes;
  // Returns exchange's result unchanged; only a failure is logged.
  if (!complete) log_failure();
  return complete;
}

// The lines name the steps they have always named (users' scripts match them),
// even where the connection now does the work.
void ovix_http_downloader::log_failure() const {
  // With no data callback the body went to a file, which decides the wording below.
  const bool file_mode = download_data_callback == nullptr;
  // Any outcome other than failed logs the same two lines, naming the file in file mode.
  if (response.outcome != ovix_http_outcome::failed) {
    if (file_mode) {
      ovix_fixed_string message(
          "Warning in ovix_http_downloader::callback_message_received(), download failed for file '");
      message.append(destination_file_name.text).append("'.  Aborting download.");
      log_error(message.text, ovix_log_operation);
    } else {
      log_error("Warning in ovix_http_downloader::callback_message_received(), download failed in callback mode.",
                ovix_log_operation);
    }
    log_download_error("http data fetch failed.", ovix_log_operation);
    return;
  }
  // A 200 had opened the file when the connection ended under it.
  const bool file_begun = file_mode && response.status_code == 200;
  switch (response.failure) {
    case ovix_http_failure::misuse:
      log_download_error(response.reason, ovix_log_misuse);
      break;
    case ovix_http_failure::connect_timed_out:
    case ovix_http_failure::connect_failed:
    case ovix_http_failure::tls_verification:
    case ovix_http_failure::tls_failed:
      log_download_error("connect failed.", ovix_log_connection);
      break;
    case ovix_http_failure::connection_closed:
      log_download_error(file_begun ? "connection closed before the response was complete.  Deleting file."
                                    : "connection closed before the response was complete.",
                         ovix_log_operation);
      break;
    case ovix_http_failure::connection_reset:
      log_download_error(file_mode ? "blocking read failed, unknown file state.  Deleting file."
                                   : "blocking read failed, not all bytes read.",
                         ovix_log_operation);
      break;
    case ovix_http_failure::protocol:
      log_download_error("http data fetch failed.", ovix_log_operation);
      break;
    case ovix_http_failure::file_failed:
      // An open failure is told apart from a write failure only by a 200 status and a reason text
      // starting with "unable to open" (14 characters).
      if (response.status_code == 200 && std::strncmp(response.reason, "unable to open", 14) == 0) {
        ovix_fixed_string message(
            "Warning in ovix_http_downloader::callback_message_received(), unable to open output file '");
        message.append(destination_file_name.text).append("'.  Aborting download.");
        log_error(message.text, ovix_log_operation);
      } else {
        log_error("Warning in ovix_http_downloader::callback_content_data_received(), unable to write all data to "
                  "disk.  Bailing.",
                  ovix_log_operation);
      }
      break;
    case ovix_http_failure::sink_refused:
      // In callback mode the sink's reason is not shown; the generic fetch message is logged
      // instead.
      log_download_error(file_mode ? response.reason : "http data fetch failed.", ovix_log_operation);
      break;
    default:
      log_download_error(response.reason, ovix_log_operation);
      break;
  }
}
