// One connection to one HTTP server (a resolved address, a port, TLS or not)
// that carries any number of requests one after another: one socket, one
// processor. Each exchange sends a request and reads its whole response into a
// response record; the body goes to a sink (a file, or a data callback piece by
// piece).
//
// The connection stays open after a response when the processor says it may
// carry the next request (the response ended with the last byte read, nobody
// asked to close it; ovix_http_data_processor_oline::connection_reusable), and
// is closed otherwise: after a failure, a response that asked to close, an
// HTTP/1.0 response without keep-alive, a body that ran to the connection's
// end, or bytes after the response. A kept connection that shows bytes or its
// end while idle is closed before the next request. A request whose kept
// connection ended before any byte of its response arrived (the server closed
// it meanwhile) is sent once more on a new connection; a request on a new
// connection, or one whose response had begun, never is.
//
// An exchange on a kept HTTP/1.1 connection may send the caller's next
// request right behind its own (pipelining, one request ahead): the server
// answers it while this response is read, and the next exchange that asks
// for exactly that request reads its response without a round trip before
// it. Any other next exchange closes the connection first, since the
// response due is not its own. A request ahead whose connection ended
// before any byte of its response is sent once more on a new connection,
// and so is one whose response never began within the low-speed window: a
// server that ignores requests sent ahead gets none again from this
// connection object.
#pragma once

#include <memory>
#include <string>

#include "ovix/file_owner.h"
#include "ovix/fixed_string.h"
#include "ovix/network_socket.h"
#include "ovix/tcp_socket.h"

class ovix_http_data_processor_oline;
class ovix_low_speed_window;

// The request methods: each one a name and whether its response has a body.
enum class ovix_http_method { get, head };

struct ovix_http_request {
  ovix_http_method method = ovix_http_method::get;
  // The server's name: the Host field, with ":port" when the port is not the
  // scheme's default, and the name a TLS server's certificate must carry.
  const char* host = nullptr;
  int port = 0;  // the port the Host field names; 0: the connection's port
  // The request target as it goes on the wire (the caller encodes it; bytes
  // outside printable ASCII are %-escaped).
  const char* path = nullptr;
  // Further header lines, each "Name: value" ended by CR LF; null for none.
  const char* extra_header_lines = nullptr;
  // A 206 answer's body is taken like a 200's (a request for a range).
  int partial_content_wanted = 0;
};

enum class ovix_http_outcome {
  complete,       // a 200 (or a wanted 206) arrived whole, its body in the sink
  failed,         // see failure and reason
  redirected,     // 301, 302, 303, 307 or 308; location holds where to
  not_modified,   // 304
  server_status,  // any other status; status_code holds it
};

// Why an exchange failed; none unless the outcome is failed.
enum class ovix_http_failure {
  none,
  misuse,             // the request could not be made as given
  out_of_memory,
  connect_timed_out,  // no connection (TCP and TLS) within the time limit
  connect_failed,     // no connection for another reason (refused, the network unreachable)
  tls_verification,   // the server's certificate was not accepted
  tls_failed,         // the TLS handshake failed for another reason
  send_timed_out,     // the server took no request within the low-speed window
  send_failed,        // the connection broke while the request went out
  connection_closed,  // the server closed in order before the response was whole
  connection_reset,   // the connection broke before the response was whole
  low_speed,          // fewer bytes than the low-speed limit arrived in its window
  protocol,           // the response broke HTTP's rules
  body_too_long,      // the body, announced or arriving, is longer than allowed
  sink_refused,       // the data callback or the body observer answered 0
  file_failed,        // the destination file could not be opened or written
};

struct ovix_http_response {
  static constexpr int reason_capacity = 200;
  static constexpr int location_capacity = 2048;
  static constexpr int field_capacity = 128;

  ovix_http_outcome outcome = ovix_http_outcome::failed;
  ovix_http_failure failure = ovix_http_failure::none;
  char reason[reason_capacity] = {};  // one line on why it failed; "" otherwise
  int status_code = 0;                // 0 until a final response's header block arrived
  char reason_phrase[field_capacity] = {};
  long long content_length = -1;  // -1 without
  long long received_bytes = 0;   // body bytes passed to the sink
  // Fields of the final response ("" when absent, or too long to keep).
  char location[location_capacity] = {};
  char content_range[field_capacity] = {};
  char etag[field_capacity] = {};
  char last_modified[field_capacity] = {};
  char content_encoding[field_capacity] = {};
  char date[field_capacity] = {};
  char retry_after[field_capacity] = {};
  int connection_reused = 0;  // the request went on a connection kept from before
  int resent = 0;             // the kept connection was gone; sent again on a new one
  int sent_ahead = 0;         // the request had gone out with the exchange before
};

// Receives a piece of the body; 0 stops the exchange.
using ovix_http_data_callback = int (*)(void* user_data, const char* data, int length);
// Told the counts before the first piece and after every piece; expected is -1
// when the response announced no length.
using ovix_http_progress_callback = void (*)(void* user_data, long long received_bytes, long long expected_bytes);
// Told the response's head (status and fields) before the first piece of a
// body that is taken (a 200, or a wanted 206); 0 stops the exchange.
using ovix_http_head_callback = int (*)(void* user_data, const ovix_http_response& response);

// Where a body goes: a file (file_name) or a data callback, never both.
struct ovix_http_body_sink {
  // File mode: the body replaces this file, which is opened once a 200
  // arrived and deleted again when the exchange fails.
  const char* file_name = nullptr;
  // File mode: sees each piece as it is written; 0 fails the exchange.
  ovix_http_data_callback file_observer = nullptr;
  void* file_observer_user_data = nullptr;
  ovix_http_data_callback data_callback = nullptr;
  void* data_user_data = nullptr;
  ovix_http_progress_callback progress_callback = nullptr;
  void* progress_user_data = nullptr;
  ovix_http_head_callback head_callback = nullptr;
  void* head_user_data = nullptr;
};

class ovix_http_connection {
 public:
  static constexpr int connect_time_limit_ms = 5000;
  static constexpr int transfer_wait_ms = 5000;  // one wait of a read or write
  static constexpr int default_low_speed_limit_bytes = 1024;
  static constexpr int default_low_speed_window_ms = 60000;
  static constexpr int block_size = 8192;  // most bytes moved per write
  // Most bytes taken per read: larger reads halve the system calls of a fast
  // download, which decide its speed once the parsing costs nothing.
  static constexpr int receive_block_size = 1 << 16;
  static constexpr int file_buffer_size = 1 << 16;  // stdio buffer of the output file
  // The body of a response whose body is not wanted (an error page) is read
  // and dropped up to this many bytes, so that the connection stays usable;
  // a longer one closes the connection.
  static constexpr long long max_dropped_body_bytes = 64 * 1024;

  ovix_http_connection();
  ~ovix_http_connection();
  ovix_http_connection(const ovix_http_connection&) = delete;
  ovix_http_connection& operator=(const ovix_http_connection&) = delete;

  // The server of the following exchanges; a kept connection to another one
  // is closed.
  void set_server(const ovix_ipv4_address& address, int port, int use_tls);
  // Sends the request and receives its response; the record says how it
  // ended. 1 when the outcome is complete. ahead, when given, is the next
  // request the caller will make: it is sent behind this one when the
  // connection allows.
  int exchange(const ovix_http_request& request, const ovix_http_body_sink& sink, ovix_http_response& response,
               const ovix_http_request* ahead = nullptr);
  // Closes a kept connection (nothing happens without one).
  void close();
  // 1 while a connection is kept for the next request.
  int is_kept() const;

  // A transfer fails when fewer than this many bytes arrived in any sliding
  // window of this length (a peer dripping bytes fails like a silent one);
  // 0 or less: no limit.
  int low_speed_limit_bytes = default_low_speed_limit_bytes;
  int low_speed_window_ms = default_low_speed_window_ms;
  // Most body bytes an exchange accepts; -1 for no limit. A larger announced
  // Content-Length fails at the header block, a body growing past it at once.
  long long maximum_body_length = -1;

 private:
  struct attempt;
  enum class attempt_end { done, resend };

  attempt_end run_attempt(attempt& a);
  bool connect(attempt& a);
  bool queue_request(const ovix_http_request& request, bool ahead);
  bool queue_ahead(const ovix_http_request& ahead);
  bool send_request(attempt& a, ovix_low_speed_window& speed);
  bool send_queued(ovix_low_speed_window& speed, ovix_http_failure* failure);
  bool take_received(attempt& a, const char* data, int length);
  void receive_response(attempt& a, ovix_low_speed_window& speed);
  bool idle_connection_ended();
  void finish(attempt& a, bool success);

  static int on_connection_closing(ovix_http_data_processor_oline* processor, void* self);
  static int on_message_received(ovix_http_data_processor_oline* processor, void* self);
  static int on_message_complete(ovix_http_data_processor_oline* processor, void* self);
  static int on_content_data_received(ovix_http_data_processor_oline* processor, void* self, const char* data,
                                      int length);
  static int on_content_body_get_tx_data(ovix_http_data_processor_oline* processor, void* self, char* buffer,
                                         int maximum);

  ovix_ipv4_address address{};
  int port = 0;
  int use_tls = 0;
  ovix_tcp_socket socket;
  std::unique_ptr<ovix_http_data_processor_oline> processor;
  ovix_fixed_string connected_host;  // the TLS name the kept connection was verified for
  std::string ahead_request;         // the request sent ahead (request_key), "" none
  std::string pending_input;         // bytes of its response read with the last one
  bool ahead_refused = false;        // the server let a request ahead go unanswered
  attempt* current = nullptr;        // the exchange in progress, for the processor's callbacks
  std::unique_ptr<char[]> receive_block;
  std::unique_ptr<char[]> file_buffer;  // stdio buffer of the output file; outlives it
  ovix_file_owner output_file;
};
