// One blocking HTTP GET on one new connection (optionally TLS). The body goes
// either into a file (file mode) or, piece by piece, to a data callback
// (data-callback mode). The request always asks for "Connection: close".
//
// A download succeeds only when a 200 response arrived whole: a body with a
// Content-Length or chunked coding to its end, a body with neither up to the
// server's orderly close. Bytes after the response are dropped. Anything else
// fails (a broken connection, doubtful framing, a body past
// maximum_body_length, a transfer slower than the low-speed limit), and in
// file mode the partial file is deleted.
#pragma once

#include <cstdio>
#include <memory>

#include "ovix/file_owner.h"
#include "ovix/fixed_string.h"
#include "ovix/network_socket.h"
#include "ovix/tcp_socket.h"

class ovix_http_data_processor_oline;
class ovix_low_speed_window;

// Receives a piece of the body; 0 stops the download.
using ovix_download_data_callback = int (*)(void* user_data, const char* data, int length);
// Told the counts before the first piece and after every piece; expected is -1
// when the response announced no length.
using ovix_download_progress_callback = void (*)(void* user_data, int received_bytes, int expected_bytes);
// In file mode, sees each piece of the body as it is written to the file; 0
// fails the download (the partial file is deleted).
using ovix_download_body_observer = int (*)(void* user_data, const char* data, int length);

class ovix_http_downloader {
 public:
  static constexpr int connect_time_limit_ms = 5000;
  static constexpr int transfer_wait_ms = 5000;  // one wait of a read or write
  // A download fails when fewer than this many bytes arrived in any sliding
  // window of this length (a peer dripping bytes fails like a silent one).
  static constexpr int default_low_speed_limit_bytes = 1024;
  static constexpr int default_low_speed_window_ms = 60000;
  static constexpr int block_size = 8192;          // most bytes moved per write
  // Most bytes taken per read: larger reads halve the system calls of a fast
  // download, which decide its speed once the parsing costs nothing.
  static constexpr int receive_block_size = 1 << 16;
  static constexpr int file_buffer_size = 1 << 16;  // stdio buffer of the output file

  ovix_http_downloader();
  ~ovix_http_downloader();
  ovix_http_downloader(const ovix_http_downloader&) = delete;
  ovix_http_downloader& operator=(const ovix_http_downloader&) = delete;

  // Stores port and TLS flag and resolves host_name now; 1 when it resolved.
  int set_connection(const char* host_name, int port, int use_tls);
  // File mode: the body replaces the file at destination_file_name. 1 success.
  int download(const char* host, const char* path, const char* destination_file_name);
  // The core; used directly in data-callback mode. host goes into the Host
  // header, with ":port" when the port is not the scheme's default, and is the
  // name a TLS server's certificate must carry; the connection uses the
  // address of set_connection. 1 success.
  int download(const char* host, const char* path);

  int use_tls = 0;
  int port = 0;
  ovix_ipv4_address address{};
  ovix_fixed_string destination_file_name;
  ovix_file_owner output_file;  // open while a file-mode body is written
  int expected_bytes = -1;  // Content-Length of the response; -1 without
  int received_bytes = 0;
  // Status code of the last download's response; 0 until its header block
  // arrived. Only a 200 body is held to maximum_body_length.
  int status_code = 0;
  ovix_tcp_socket socket;
  ovix_download_data_callback download_data_callback = nullptr;
  ovix_download_progress_callback download_progress_callback = nullptr;
  void* callback_user_data = nullptr;
  int low_speed_limit_bytes = default_low_speed_limit_bytes;
  int low_speed_window_ms = default_low_speed_window_ms;
  // Most body bytes a download accepts; -1 for no limit. A larger announced
  // Content-Length fails at the header block, a body growing past it at once.
  int maximum_body_length = -1;
  ovix_download_body_observer body_observer = nullptr;
  void* body_observer_user_data = nullptr;

 private:
  enum class receive_end { complete, failed, connection_ended_in_order, connection_lost };

  bool in_data_callback_mode() const { return download_data_callback != nullptr; }
  int send_request(ovix_http_data_processor_oline& processor, const ovix_low_speed_window& speed);
  receive_end receive_response(ovix_http_data_processor_oline& processor, ovix_low_speed_window& speed);
  void report_progress();
  void delete_output_file();

  static int on_connection_closing(ovix_http_data_processor_oline* processor, void* self);
  static int on_message_received(ovix_http_data_processor_oline* processor, void* self);
  static int on_message_complete(ovix_http_data_processor_oline* processor, void* self);
  static int on_content_data_received(ovix_http_data_processor_oline* processor, void* self, const char* data,
                                      int length);
  static int on_content_body_get_tx_data(ovix_http_data_processor_oline* processor, void* self, char* buffer,
                                         int maximum);

  // State of the download in progress.
  int accepted_response = 0;   // a 200 header block arrived and was accepted
  int message_completed = 0;   // the processor completed the message
  int created_output_file = 0; // this download opened the destination file
  std::unique_ptr<char[]> file_buffer;  // stdio buffer of output_file; outlives it
};
