// HTTP/1.x protocol logic for one connection, without a socket. The owner feeds
// it every block of received bytes (process_received_data) and takes the bytes
// to send from it (get_tx_data); the processor reports through five callbacks.
// It plays the client (start_http_GET, status lines) and carries the server-side
// pieces (request lines, Host, Expect and Cookie headers, 100 and 400 answers;
// http_data_processor_server.cpp).
//
// Received bytes are parsed incrementally: every call may end anywhere, even in
// the middle of a line ending, and the receive state (receive_state()) says
// exactly where the parser stands between calls. A line ends with CR LF or a
// lone LF; a CR without its LF fails the message. Every received part that is
// not a body is bounded (header block, line, chunk size line, cookies); going
// past a bound fails the message with a log line.
//
// The client accepts only unambiguous framing: Transfer-Encoding exactly
// "chunked" (never on HTTP/1.0, never beside Content-Length), Content-Length of
// digits only and equal when repeated, a status line of version "HTTP/1." and
// one digit (the reason phrase may be empty). Interim responses (1xx but 101)
// before the final one are read and passed over; a 101 fails. Its exchange
// ends with the final response: bytes after it are never read as another
// response. Without a request ahead they are dropped and rule out the next
// request on this connection (a server sends nothing before it is asked). The
// next request (start_request) starts the next exchange on the same
// connection when connection_reusable() says so.
//
// One request may be sent ahead while a response is still due (HTTP/1.1
// pipelining, start_request_ahead): the bytes after the current response are
// then its response, left to the owner (taken_bytes()) until
// take_request_ahead() makes it the current exchange.
#pragma once

#include "ovix/fixed_string.h"
#include "ovix/http_cookie.h"
#include "ovix/socket_data_queue.h"

class ovix_http_data_processor_oline;

// Callback results follow the library's convention: 0 fails the processing.
using ovix_http_event_callback = int (*)(ovix_http_data_processor_oline* processor, void* user_data);
using ovix_http_content_callback = int (*)(ovix_http_data_processor_oline* processor, void* user_data,
                                           const char* data, int length);
// Supplies body bytes to send: count put in buffer, 0 none available now,
// -1 end of body, below -1 error.
using ovix_http_tx_data_callback = int (*)(ovix_http_data_processor_oline* processor, void* user_data,
                                           char* buffer, int maximum);

// Content-type codes of classify_content_type.
enum : int {
  ovix_content_type_none = 0,
  ovix_content_type_text_plain = 1,
  ovix_content_type_text_html = 2,
  ovix_content_type_form_urlencoded = 10,
  ovix_content_type_xml = 11,
  ovix_content_type_rss_xml = 12,
  ovix_content_type_json = 13,
  ovix_content_type_octet_stream = 14,
  ovix_content_type_other = 99,
};

// Chunk states while a chunked body is received; the trailer state reads the
// trailer fields after the last chunk up to the empty line that ends them.
enum : int {
  ovix_chunk_none = 0,
  ovix_chunk_size_line = 1,
  ovix_chunk_data = 2,
  ovix_chunk_data_end = 3,
  ovix_chunk_trailer = 4,
};

// Where the receive side stands between two calls. The processor stores it and
// moves it at every step; the receive flags are read from it.
enum class ovix_http_receive_state {
  awaiting_first_line,  // before a message (stray empty lines are absorbed)
  header_block,         // first line seen, header lines until the empty line
  length_body,          // body of known Content-Length
  close_delimited_body, // body that ends when the connection ends
  chunk_size_line,
  chunk_data,
  chunk_data_end,       // the empty line after chunk data
  chunk_trailer,        // trailer fields after the last chunk
  exchange_complete,    // client: the final response is complete; later bytes are dropped
                        // until the next request starts the next exchange
  discarding,           // server: after a 400 answer every byte is dropped
  failed,
};

int classify_content_type(const char* text);

class ovix_http_data_processor_oline {
 public:
  static constexpr int short_text_capacity = 32;
  static constexpr int content_type_capacity = 64;
  static constexpr int long_text_capacity = 256;
  static constexpr int credential_capacity = 64;
  // Response fields that later steps read (Location, Content-Range, ETag,
  // Last-Modified, Date, Retry-After); a value that does not fit is kept empty,
  // never cut.
  static constexpr int location_capacity = 2048;
  static constexpr int field_value_capacity = 128;

  ovix_http_data_processor_oline();
  ~ovix_http_data_processor_oline();
  ovix_http_data_processor_oline(const ovix_http_data_processor_oline&) = delete;
  ovix_http_data_processor_oline& operator=(const ovix_http_data_processor_oline&) = delete;

  // Bounds of received input.
  static constexpr int max_header_block_bytes = 64 * 1024;  // status line, fields and trailers
  static constexpr int max_header_block_lines = 200;
  static constexpr int max_chunk_size_line_bytes = 4 * 1024;  // size and extensions
  static constexpr int max_cookies_per_message = 50;  // more are ignored (server side)

  // Queues a request without a body: method ("GET" or "HEAD"), Host field,
  // request target (bytes outside the printable ASCII range are %-escaped) and
  // extra header lines, each "Name: value" ended by CR LF (null for none; a
  // line of another form, or a control character, refuses the request).
  // 1 queued, 0 refused.
  int start_request(const char* method, const char* host, const char* target, const char* extra_header_lines);
  // Queues a GET request for path on host; 1 queued, 0 refused.
  int start_http_GET(const char* host, const char* path);
  // Queues the next request (as start_request) while the current exchange
  // goes on, so that its response follows without a round trip between.
  // Refused (0) unless the peer's last response was HTTP/1.1 and kept the
  // connection, nothing asked to close it, and no request is ahead already.
  int start_request_ahead(const char* method, const char* host, const char* target, const char* extra_header_lines);
  // 1 while a request sent ahead waits for its response.
  int request_ahead() const;
  // After the current exchange completed with the connection kept: the
  // request sent ahead becomes the current exchange. 1 done, 0 nothing to take.
  int take_request_ahead();
  // The bytes of the last process_received_data call that the processor
  // took; with a request ahead the rest begins its response.
  int last_taken_bytes() const { return taken_bytes; }
  // Copies bytes to send: > 0 copied, 0 nothing to send now, -1 refused.
  int get_tx_data(char* buffer, int maximum);
  // 1 all input consumed, 0 input is being dropped (stop reading: a 400 was
  // answered, or the client's final response is complete), -1 failure.
  int process_received_data(const char* data, int length);
  // The peer ended the connection in order: a body that runs to the
  // connection's end completes, and a CR still waiting for its LF fails.
  // 1 when the input ended between messages (client: after the final
  // response), -1 when it cut a message (the processor then has failed).
  int process_end_of_input();
  // Server-side answers; 1 queued, 0 refused.
  int send_response_400(const char* reason);
  int send_response_100();
  // Asks the tx callback for body bytes; 1 done for now, 0 failure.
  int fill_content_body();
  // Resets the fields of the received message (run at every first line).
  void clear_message_state();

  // Cookies (the received list is filled from the Cookie headers of a request,
  // filtered and shortened by cookie_prefix, at most max_cookies_per_message
  // pairs read; the send list becomes Set-Cookie lines).
  int parse_cookie_header(const char* value);
  void add_set_cookie_lines(ovix_fixed_string& text);

  ovix_http_receive_state receive_state() const { return rx_state; }
  // Client: 1 when the final response is complete and the connection may
  // carry the next request: neither side asked to close it, the response was
  // not of HTTP/1.0 without keep-alive, its body did not run to the
  // connection's end, and no byte followed it.
  int connection_reusable() const;
  // The receive flags, read from the receive state.
  int failed() const { return rx_state == ovix_http_receive_state::failed; }
  int discard_input() const { return rx_state == ovix_http_receive_state::discarding; }
  int in_body() const;
  int chunk_state() const;
  int first_line_seen() const { return rx_state == ovix_http_receive_state::header_block; }
  int line_complete() const { return line_ended; }

  // Configuration, set by the owner after construction.
  int expect_continue = 0;
  int use_http_1_0 = 0;
  int allow_chunked_send = 0;

  int client_mode = 0;
  int tx_body_remaining = 0;  // 0 none, > 0 bytes owed, < 0 open length
  int close_after_send = 0;
  int close_after_receive = 0;
  int close_requested = 0;  // the owner wants "Connection: close"
  int tx_chunked = 0;
  int rx_chunked = 0;  // the received message's body is chunked
  int chunk_remaining = 0;
  long long body_received = 0;  // of a body of known length
  char method[short_text_capacity] = {};  // method of the request this side sent
  char ahead_method[short_text_capacity] = {};  // ... of the request sent ahead; "" none
  ovix_fixed_string line;                 // received line being assembled, without CR or LF
  int previous_character = 0;

  // The received message.
  char version_text[short_text_capacity] = {};
  int version_number = 20;  // 10, 11, 0 below 1.0, 20 otherwise or before any message
  int expect_continue_received = 0;
  char transfer_encoding[long_text_capacity] = {};
  char content_type_text[content_type_capacity] = {};
  // The received message's Content-Encoding as sent ("" without); the body is
  // passed on as it arrives, never decoded.
  char content_encoding[short_text_capacity] = {};
  int content_type = ovix_content_type_none;
  int status_code = 0;
  char reason_phrase[long_text_capacity] = {};
  char request_method[short_text_capacity] = {};
  char host[long_text_capacity] = {};
  char path[long_text_capacity] = {};
  char query[long_text_capacity] = {};
  // Digits only, at most 2^63 - 1; -1 without.
  long long content_length = -1;
  int keep_alive_received = 0;  // the response's Connection field names keep-alive
  char location[location_capacity] = {};
  char content_range[field_value_capacity] = {};
  char etag[field_value_capacity] = {};
  char last_modified[field_value_capacity] = {};
  char date[field_value_capacity] = {};
  char retry_after[field_value_capacity] = {};
  ovix_fixed_string first_line;

  void* callback_user_data = nullptr;
  ovix_http_event_callback callback_connection_closing = nullptr;  // result ignored
  ovix_http_event_callback callback_message_received = nullptr;
  ovix_http_event_callback callback_message_complete = nullptr;
  ovix_http_content_callback callback_content_data_received = nullptr;
  ovix_http_tx_data_callback callback_content_body_get_tx_data = nullptr;

  char user_name[credential_capacity] = {};
  char password[credential_capacity] = {};
  char cookie_prefix[short_text_capacity] = {};
  ovix_http_cookie* received_cookies = nullptr;
  ovix_http_cookie* cookies_to_send = nullptr;

  ovix_socket_data_queue tx_queue{-1};

 private:
  enum class step_result { go_on, discarding, fail };
  using state = ovix_http_receive_state;

  int check_busy(const char* operation);
  int queue_request_head(const char* method, const char* host, const char* target, const char* extra_header_lines,
                         char (&method_sent)[short_text_capacity]);
  void add_message_headers(ovix_fixed_string& text, bool request, int body_length);
  bool takes_lines() const;
  int take_line(const char* data, int length, step_result* result);
  void reset_line();
  step_result line_step();
  step_result first_line_step();
  step_result field_line_step();
  step_result take_pending_field();
  step_result end_of_header_block();
  step_result client_framing();
  step_result server_framing();
  step_result length_step(const char* data, int length, int* consumed);
  step_result chunk_data_step(const char* data, int length, int* consumed);
  step_result chunk_size_step();
  step_result chunk_data_end_step();
  step_result trailer_step();
  step_result complete_message();
  step_result start_body(state body);
  step_result fail(const char* why);
  step_result reject(const char* why);
  step_result answer_400();
  int message_has_body() const;
  int header_line_parse(char* text);
  int server_header_parse(const char* text, const char* name_end, const char* value);
  int parse_response_line(const char* text);
  int parse_request_line(const char* text);
  int try_extract_http_version_number(const char* text);
  void connection_closing();
  void queue_chunk_end();

  state rx_state = state::awaiting_first_line;
  int line_ended = 0;              // line holds a whole line
  int line_ended_by_crlf = 0;      // ... ended by CR LF (not LF CR, a lone CR or a lone LF)
  ovix_fixed_string pending_field; // the last field line, held until no continuation line follows
  int header_block_bytes = 0;      // of the header block and trailers being received
  int header_block_lines = 0;
  int content_length_lines = 0;    // Content-Length lines of the received message
  int transfer_encoding_lines = 0; // Transfer-Encoding lines of the received message
  int transfer_encoding_is_chunked = 0;  // one Transfer-Encoding line, exactly "chunked"
  int cookies_in_message = 0;      // cookie pairs read from the received request
  int reuse_ruled_out = 0;         // client: this connection carries no further request
  int taken_bytes = 0;             // of the last process_received_data call
};
