#include "ovix/http_downloader.h"

#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "ovix/http_data_processor.h"
#include "ovix/low_speed_window.h"
#include "ovix/log.h"

namespace {

using clock_type = std::chrono::steady_clock;

void log_error(const char* text, uint32_t class_bits) {
  ovix_log_message(text, class_bits, ovix_module_downloader);
}

void log_with_name(const char* before, const char* name, const char* after) {
  ovix_fixed_string message(before);
  message.append(name).append(after);
  ovix_log_message(message.text, ovix_log_operation, ovix_module_downloader);
}

void log_too_slow(const ovix_http_downloader& d) {
  char text[200];
  std::snprintf(text, sizeof text,
                "Error in ovix_http_downloader::download(), fewer than %d bytes received in %g seconds, giving up.",
                d.low_speed_limit_bytes, d.low_speed_window_ms / 1000.0);
  log_error(text, ovix_log_operation);
}

}  // namespace

ovix_http_downloader::ovix_http_downloader() = default;

// The output file is closed here, before its stdio buffer (a later member) goes.
ovix_http_downloader::~ovix_http_downloader() { output_file.reset(); }

int ovix_http_downloader::set_connection(const char* host_name, int server_port, int tls) {
  if (!host_name) {
    log_error("Error in ovix_http_downloader::set_connection(), NULL host name.", ovix_log_misuse);
    return 0;
  }
  port = server_port;
  use_tls = tls;
  std::memset(&address, 0, sizeof address);
  return ovix_resolve_ipv4_address(host_name, &address) ? 1 : 0;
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
  if (download_data_callback) {
    log_error(
        "Error in ovix_http_downloader::download(), attempt to do file based download after setting data callback.",
        ovix_log_misuse);
    return 0;
  }
  // A name cut to the buffer would name another file.
  if (std::strlen(destination) >= static_cast<size_t>(ovix_fixed_string::capacity - 1)) {
    log_error("Error in ovix_http_downloader::download(), destination file name too long.", ovix_log_misuse);
    return 0;
  }
  destination_file_name.clear();
  destination_file_name.append(destination);
  return download(host, path);
}

int ovix_http_downloader::download(const char* host, const char* path) {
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
  status_code = 0;
  accepted_response = 0;
  message_completed = 0;
  created_output_file = 0;
  expected_bytes = -1;
  received_bytes = 0;

  if (!(use_tls ? socket.enable_ssl() : socket.disable_ssl())) return 0;  // the socket said why
  if (use_tls) socket.set_expected_host_name(host);
  // A TLS handshake not done within one low-speed window has stalled too (no
  // window set: no limit for the handshake either).
  if (socket.blocking_connect(address, port, connect_time_limit_ms, low_speed_window_ms > 0 ? low_speed_window_ms : -1) <=
      0) {
    log_error("Error in ovix_http_downloader::download(), connect failed.", ovix_log_connection);
    return 0;
  }
  ovix_low_speed_window speed;
  speed.start(low_speed_limit_bytes, low_speed_window_ms, clock_type::now());

  std::unique_ptr<ovix_http_data_processor_oline> processor(new (std::nothrow) ovix_http_data_processor_oline);
  bool success = false;
  if (processor) {
    processor->callback_user_data = this;
    processor->callback_connection_closing = &on_connection_closing;
    processor->callback_message_received = &on_message_received;
    processor->callback_message_complete = &on_message_complete;
    processor->callback_content_data_received = &on_content_data_received;
    processor->callback_content_body_get_tx_data = &on_content_body_get_tx_data;
    processor->close_requested = 1;

    // The Host field names the port when it is not the scheme's own (RFC 9110, 7.2).
    ovix_fixed_string host_field(host);
    if (port != (use_tls ? 443 : 80)) {
      char port_text[16];
      std::snprintf(port_text, sizeof port_text, ":%d", port);
      host_field.append(port_text);
    }
    if (!processor->start_http_GET(host_field.text, path)) {
      log_error("Error in ovix_http_downloader::download(), unable to start HTTP GET?", ovix_log_operation);
    } else if (send_request(*processor, speed)) {
      switch (receive_response(*processor, speed)) {
        case receive_end::complete:
          success = accepted_response && message_completed;
          break;
        case receive_end::connection_ended_in_order:
          // A line or a body may end with the connection; then the response is whole.
          processor->process_end_of_input();
          success = accepted_response && message_completed;
          if (!success) {
            log_error(created_output_file ? "Error in ovix_http_downloader::download(), connection closed before "
                                            "the response was complete.  Deleting file."
                                          : "Error in ovix_http_downloader::download(), connection closed before "
                                            "the response was complete.",
                      ovix_log_operation);
          }
          break;
        case receive_end::connection_lost:
          // The connection broke before the response was complete (a complete
          // one ends the exchange first): whatever arrived is not the file.
          log_error(in_data_callback_mode()
                        ? "Error in ovix_http_downloader::download(), blocking read failed, not all bytes read."
                        : "Error in ovix_http_downloader::download(), blocking read failed, unknown file state.  "
                          "Deleting file.",
                    ovix_log_operation);
          break;
        case receive_end::failed:
          break;
      }
    }
  }

  if (socket.state != state_unconnected) socket.close();
  processor.reset();
  output_file.reset();
  if (!success) delete_output_file();
  return success ? 1 : 0;
}

int ovix_http_downloader::send_request(ovix_http_data_processor_oline& processor, const ovix_low_speed_window& speed) {
  char block[block_size];
  while (socket.get_state() == state_connected) {
    const int length = processor.get_tx_data(block, sizeof block);
    if (length <= 0) break;
    for (int sent = 0; sent < length;) {
      const int left = speed.time_left(clock_type::now());
      if (left == 0) {
        log_error("Error in ovix_http_downloader::download(), the server took no request for too long, giving up.",
                  ovix_log_operation);
        return 0;
      }
      const int written =
          socket.blocking_write(block + sent, length - sent, left < transfer_wait_ms ? left : transfer_wait_ms);
      if (written < 0) {
        log_error("Error in ovix_http_downloader::download(), blocking write failed.", ovix_log_operation);
        return 0;
      }
      sent += written;  // 0: the wait passed; the same bytes are tried again
    }
  }
  return 1;
}

ovix_http_downloader::receive_end ovix_http_downloader::receive_response(ovix_http_data_processor_oline& processor,
                                                                         ovix_low_speed_window& speed) {
  if (socket.get_state() == state_unconnected) return receive_end::connection_ended_in_order;
  // Kept off the stack of the caller's thread, which may be small.
  std::unique_ptr<char[]> block(new (std::nothrow) char[receive_block_size]);
  if (!block) {
    log_error("Error in ovix_http_downloader::download(), out of memory.", ovix_log_operation);
    return receive_end::failed;
  }
  for (;;) {
    const int left = speed.time_left(clock_type::now());
    if (left == 0) {
      log_too_slow(*this);
      return receive_end::failed;
    }
    // Take what is already there without a wait; only an empty socket is waited on.
    int got = socket.nonblocking_read(block.get(), receive_block_size);
    if (got == 0) {
      got = socket.blocking_read(block.get(), receive_block_size, left < transfer_wait_ms ? left : transfer_wait_ms);
    }
    if (got > 0) {
      speed.add(got, clock_type::now());
      const int result = processor.process_received_data(block.get(), got);
      if (result < 0) {
        log_error("Error in ovix_http_downloader::download(), http data fetch failed.", ovix_log_operation);
        return receive_end::failed;
      }
      // 0: the response is complete and what followed it was dropped; or the
      // closing callback closed the socket once the response was complete.
      if (result == 0 || socket.get_state() == state_unconnected) return receive_end::complete;
    } else if (got == 0) {
      if (socket.get_state() == state_unconnected) return receive_end::connection_ended_in_order;
    } else {
      return socket.last_read_error == 0 ? receive_end::connection_ended_in_order : receive_end::connection_lost;
    }
  }
}

void ovix_http_downloader::report_progress() {
  if (download_progress_callback) download_progress_callback(callback_user_data, received_bytes, expected_bytes);
}

void ovix_http_downloader::delete_output_file() {
  if (!created_output_file) return;
  output_file.reset();
  std::remove(destination_file_name.text);
  created_output_file = 0;
}

int ovix_http_downloader::on_connection_closing(ovix_http_data_processor_oline*, void* self) {
  static_cast<ovix_http_downloader*>(self)->socket.close();
  return 1;
}

// Its log lines name "callback_message_received()", the name these texts have
// always carried and that users' scripts match: kept on purpose.
int ovix_http_downloader::on_message_received(ovix_http_data_processor_oline* processor, void* self) {
  auto* d = static_cast<ovix_http_downloader*>(self);
  if (d->destination_file_name.length == 0 && !d->download_data_callback) {
    log_error(
        "Error in ovix_http_downloader::callback_message_received(), NULL destination file name and NULL download "
        "data callback.",
        ovix_log_misuse);
    return 0;
  }
  d->received_bytes = 0;
  d->expected_bytes = processor->content_length;
  d->status_code = processor->status_code;
  // The status comes first: a long error page is a failed download, never a
  // body of the wrong length.
  if (processor->status_code != 200) {
    if (d->in_data_callback_mode()) {
      log_error("Warning in ovix_http_downloader::callback_message_received(), download failed in callback mode.",
                ovix_log_operation);
    } else {
      log_with_name("Warning in ovix_http_downloader::callback_message_received(), download failed for file '",
                    d->destination_file_name.text, "'.  Aborting download.");
    }
    return 0;
  }
  if (d->maximum_body_length >= 0 && processor->content_length > d->maximum_body_length) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "Error in ovix_http_downloader::download(), the response announces %d bytes, more than the %d "
                  "allowed.",
                  processor->content_length, d->maximum_body_length);
    log_error(text, ovix_log_operation);
    return 0;
  }

  if (d->in_data_callback_mode()) {
    d->accepted_response = 1;
    return 1;
  }
  d->output_file.reset(std::fopen(d->destination_file_name.text, "wb"));
  if (!d->output_file) {
    log_with_name("Warning in ovix_http_downloader::callback_message_received(), unable to open output file '",
                  d->destination_file_name.text, "'.  Aborting download.");
    return 0;
  }
  // Pieces arrive in blocks of at most 8 KiB; a larger stdio buffer turns
  // them into fewer, larger writes.
  // (stdio ignores the size unless it is given the buffer too.)
  if (!d->file_buffer) d->file_buffer.reset(new (std::nothrow) char[file_buffer_size]);
  if (d->file_buffer) std::setvbuf(d->output_file.get(), d->file_buffer.get(), _IOFBF, file_buffer_size);
  d->created_output_file = 1;
  d->accepted_response = 1;
  return 1;
}

int ovix_http_downloader::on_message_complete(ovix_http_data_processor_oline*, void* self) {
  auto* d = static_cast<ovix_http_downloader*>(self);
  if (d->output_file) {
    const int closed = d->output_file.close();
    // Buffered bytes that cannot be flushed are lost: the file is not whole.
    if (closed != 0) {
      log_error(
          "Warning in ovix_http_downloader::callback_message_complete(), unable to write all data to disk.  "
          "Bailing.",
          ovix_log_operation);
      return 0;
    }
  }
  d->message_completed = 1;
  return 1;
}

int ovix_http_downloader::on_content_data_received(ovix_http_data_processor_oline*, void* self, const char* data,
                                                   int length) {
  auto* d = static_cast<ovix_http_downloader*>(self);
  if (length <= 0) return 0;
  if (d->maximum_body_length >= 0 && length > d->maximum_body_length - d->received_bytes) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "Error in ovix_http_downloader::download(), the body grows past the %d bytes allowed.",
                  d->maximum_body_length);
    log_error(text, ovix_log_operation);
    return 0;
  }
  if (d->received_bytes == 0) d->report_progress();
  // Counts beyond an int stay at its largest value instead of wrapping.
  const int counted = d->received_bytes > INT_MAX - length ? INT_MAX : d->received_bytes + length;

  if (d->in_data_callback_mode()) {
    const int answer = d->download_data_callback(d->callback_user_data, data, length);
    d->received_bytes = counted;
    d->report_progress();
    return answer;
  }
  if (!d->output_file) {
    log_error(
        "Warning in ovix_http_downloader::callback_content_data_received(), attempt to download data via callback, "
        "only no callback set.",
        ovix_log_operation);
    return 0;
  }
  if (std::fwrite(data, 1, static_cast<size_t>(length), d->output_file.get()) < static_cast<size_t>(length)) {
    log_error(
        "Warning in ovix_http_downloader::callback_content_data_received(), unable to write all data to disk.  "
        "Bailing.",
        ovix_log_operation);
    return 0;
  }
  if (d->body_observer && !d->body_observer(d->body_observer_user_data, data, length)) {
    log_error("Error in ovix_http_downloader::download(), the body observer refused the data.", ovix_log_operation);
    return 0;
  }
  d->received_bytes = counted;
  d->report_progress();
  return 1;
}

int ovix_http_downloader::on_content_body_get_tx_data(ovix_http_data_processor_oline*, void*, char*, int) {
  log_error(
      "Error in ovix_http_downloader::callback_content_body_get_tx_data(), this callback should never be invoked.",
      ovix_log_misuse);
  return -1;
}
