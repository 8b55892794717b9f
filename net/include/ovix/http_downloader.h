// One blocking HTTP GET at a time over a connection that it keeps between
// downloads (ovix_http_connection): the next download to the same server goes
// on the same connection when the last response allowed it. The body goes
// either into a file (file mode) or, piece by piece, to a data callback
// (data-callback mode).
//
// A download succeeds only when a 200 response arrived whole: a body with a
// Content-Length or chunked coding to its end, a body with neither up to the
// server's orderly close. Anything else fails (a broken connection, doubtful
// framing, a body past maximum_body_length, a transfer slower than the
// low-speed limit, another status), and in file mode the partial file is
// deleted; last_response() tells how the last download ended.
#pragma once

#include "ovix/fixed_string.h"
#include "ovix/http_connection.h"
#include "ovix/network_socket.h"

// Receives a piece of the body; 0 stops the download.
using ovix_download_data_callback = ovix_http_data_callback;
// Told the counts before the first piece and after every piece; expected is -1
// when the response announced no length.
using ovix_download_progress_callback = ovix_http_progress_callback;
// In file mode, sees each piece of the body as it is written to the file; 0
// fails the download (the partial file is deleted).
using ovix_download_body_observer = ovix_http_data_callback;

class ovix_http_downloader {
 public:
  static constexpr int connect_time_limit_ms = ovix_http_connection::connect_time_limit_ms;
  static constexpr int transfer_wait_ms = ovix_http_connection::transfer_wait_ms;
  static constexpr int default_low_speed_limit_bytes = ovix_http_connection::default_low_speed_limit_bytes;
  static constexpr int default_low_speed_window_ms = ovix_http_connection::default_low_speed_window_ms;
  static constexpr int block_size = ovix_http_connection::block_size;
  static constexpr int receive_block_size = ovix_http_connection::receive_block_size;
  static constexpr int file_buffer_size = ovix_http_connection::file_buffer_size;

  ovix_http_downloader();
  ~ovix_http_downloader();
  ovix_http_downloader(const ovix_http_downloader&) = delete;
  ovix_http_downloader& operator=(const ovix_http_downloader&) = delete;

  // Stores port and TLS flag and resolves host_name now; 1 when it resolved.
  int set_connection(const char* host_name, int port, int use_tls);
  // The same with an address resolved before: no name lookup.
  void set_connection(const ovix_ipv4_address& resolved_address, int port, int use_tls);
  // File mode: the body replaces the file at destination_file_name. 1 success.
  int download(const char* host, const char* path, const char* destination_file_name);
  // The core; used directly in data-callback mode. host goes into the Host
  // header, with ":port" when the port is not the scheme's default, and is the
  // name a TLS server's certificate must carry; the connection uses address,
  // port and use_tls. 1 success.
  int download(const char* host, const char* path);
  // How the last download ended: outcome, status, counts and fields.
  const ovix_http_response& last_response() const { return response; }

  int use_tls = 0;
  int port = 0;
  ovix_ipv4_address address{};
  ovix_fixed_string destination_file_name;
  long long expected_bytes = -1;  // Content-Length of the response; -1 without
  long long received_bytes = 0;
  // Status code of the last download's response; 0 until its header block
  // arrived. Only a 200 body is held to maximum_body_length.
  int status_code = 0;
  ovix_download_data_callback download_data_callback = nullptr;
  ovix_download_progress_callback download_progress_callback = nullptr;
  void* callback_user_data = nullptr;
  int low_speed_limit_bytes = default_low_speed_limit_bytes;
  int low_speed_window_ms = default_low_speed_window_ms;
  // Most body bytes a download accepts; -1 for no limit. A larger announced
  // Content-Length fails at the header block, a body growing past it at once.
  long long maximum_body_length = -1;
  ovix_download_body_observer body_observer = nullptr;
  void* body_observer_user_data = nullptr;
  // Told the head of a response whose body is taken, before its first piece.
  ovix_http_head_callback head_observer = nullptr;
  void* head_observer_user_data = nullptr;
  // Further header lines of the next downloads (ovix_http_request); null for none.
  const char* extra_header_lines = nullptr;
  // A 206 answer's body is taken like a 200's (a request for a range).
  int partial_content_wanted = 0;
  // The target of the download the caller makes next, a plain GET on the
  // same host: it goes out right behind the next download's request when the
  // kept connection allows (ovix_http_connection), so that its response
  // follows without a round trip between. Null for none; the next download
  // takes it and sets it back to null.
  const char* path_ahead = nullptr;

 private:
  void log_failure() const;

  ovix_http_connection connection;
  ovix_http_response response;
};
