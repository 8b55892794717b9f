// The processor's common and client parts: sending a request, assembling
// received lines, reading a response's header block and framing its body. The
// server parts live in http_data_processor_server.cpp.
#include "ovix/http_data_processor.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "http_processor_text.h"
#include "ovix/base64.h"
#include "ovix/log.h"
#include "ovix/words.h"

using namespace ovix_http_text;

namespace {

bool is_interim_status(int status) { return status >= 100 && status <= 199; }

// "HTTP/1." and one digit, in capitals, as RFC 9112 spells the version: any
// other version ("HTTP/2", "HTTP/x.y", "http/1.1") is no HTTP/1 response.
bool is_http_1_version(const char* text) {
  return std::strncmp(text, "HTTP/1.", 7) == 0 && text[7] >= '0' && text[7] <= '9' &&
         (text[8] == 0 || is_blank(text[8]));
}

}  // namespace

int classify_content_type(const char* text) {
  if (!text || !*text) return ovix_content_type_none;
  char type[ovix_http_data_processor_oline::content_type_capacity];
  int i = 0;
  for (; i < static_cast<int>(sizeof type) - 1 && text[i] && text[i] != ' ' && text[i] != '\t' && text[i] != ';';
       ++i) {
    type[i] = text[i];
  }
  type[i] = 0;
  static const struct {
    const char* name;
    int code;
  } types[] = {
      {"text/plain", ovix_content_type_text_plain},
      {"text/html", ovix_content_type_text_html},
      {"application/x-www-form-urlencoded", ovix_content_type_form_urlencoded},
      {"application/xml", ovix_content_type_xml},
      {"application/rss+xml", ovix_content_type_rss_xml},
      {"application/json", ovix_content_type_json},
      {"application/octet-stream", ovix_content_type_octet_stream},
  };
  for (const auto& t : types) {
    if (words_equal_nocase(type, t.name)) return t.code;
  }
  return ovix_content_type_other;
}

ovix_http_data_processor_oline::ovix_http_data_processor_oline() { clear_message_state(); }

ovix_http_data_processor_oline::~ovix_http_data_processor_oline() {
  free_cookie_list(&received_cookies);
  free_cookie_list(&cookies_to_send);
  tx_queue.clear();
}

void ovix_http_data_processor_oline::clear_message_state() {
  rx_chunked = 0;
  chunk_remaining = 0;
  version_text[0] = 0;
  version_number = 20;
  expect_continue_received = 0;
  transfer_encoding[0] = 0;
  content_type_text[0] = 0;
  content_encoding[0] = 0;
  reason_phrase[0] = 0;
  request_method[0] = 0;
  host[0] = 0;
  path[0] = 0;
  query[0] = 0;
  content_type = ovix_content_type_none;
  status_code = 0;
  content_length = -1;
  keep_alive_received = 0;
  location[0] = 0;
  content_range[0] = 0;
  etag[0] = 0;
  last_modified[0] = 0;
  date[0] = 0;
  retry_after[0] = 0;
  first_line.clear();
  pending_field.clear();
  content_length_lines = 0;
  transfer_encoding_lines = 0;
  transfer_encoding_is_chunked = 0;
  cookies_in_message = 0;
  free_cookie_list(&received_cookies);
}

int ovix_http_data_processor_oline::connection_reusable() const {
  return client_mode && rx_state == state::exchange_complete && !reuse_ruled_out;
}

int ovix_http_data_processor_oline::in_body() const {
  switch (rx_state) {
    case state::length_body:
    case state::close_delimited_body:
    case state::chunk_size_line:
    case state::chunk_data:
    case state::chunk_data_end:
      return 1;
    default:
      return 0;
  }
}

int ovix_http_data_processor_oline::chunk_state() const {
  switch (rx_state) {
    case state::chunk_size_line:
      return ovix_chunk_size_line;
    case state::chunk_data:
      return ovix_chunk_data;
    case state::chunk_data_end:
      return ovix_chunk_data_end;
    case state::chunk_trailer:
      return ovix_chunk_trailer;
    default:
      return ovix_chunk_none;
  }
}

// ---- Sending -------------------------------------------------------------

int ovix_http_data_processor_oline::check_busy(const char* operation) {
  if (close_after_receive || failed()) return 0;
  if (tx_body_remaining > 0) {
    ovix_fixed_string message("Error in ovix_http_data_processor_oline, attempt to '");
    message.append(operation).append("' without completing previous message.");
    ovix_log_message(message.text, ovix_log_operation, ovix_module_http);
    return 0;
  }
  return 1;
}

void ovix_http_data_processor_oline::add_message_headers(ovix_fixed_string& text, bool request, int body_length) {
  tx_chunked = 0;
  if (body_length == 0) {
    text.append("Content-Length: 0\r\n");
  } else if (allow_chunked_send && version_number >= 11 && !use_http_1_0) {
    tx_chunked = 1;
    text.append("Transfer-Encoding: chunked\r\n");
  } else if (body_length > 0) {
    char length_line[48];
    std::snprintf(length_line, sizeof length_line, "Content-Length: %d\r\n", body_length);
    text.append(length_line);
  }

  const bool old_peer = version_number <= 10 || use_http_1_0;
  if (request) {
    if (user_name[0] || password[0]) {
      ovix_wiping_fixed_string credentials(user_name);
      credentials.append(":").append(password);
      text.append("Authorization: Basic ");
      ovix_base64_append(text, credentials.text);
      text.append("\r\n");
    }
    text.append("Accept-Encoding: identity\r\n");
    if (expect_continue) text.append("Expect: 100-continue\r\n");
    if (close_requested || old_peer) {
      text.append("Connection: close\r\n");
      close_after_receive = 1;
    }
  } else if (close_requested || old_peer || body_length < 0) {
    text.append("Connection: close\r\n");
    close_after_send = 1;
  }
}

namespace {

// Extra header lines are the caller's: each must be a field line of its own
// ("Name: value" and CR LF), or it could end the head early or smuggle a
// second request.
bool are_field_lines(const char* text) {
  while (*text) {
    const char* name = text;
    while (*text && *text != ':' && *text != '\r') {
      const unsigned char c = static_cast<unsigned char>(*text);
      if (c <= 32 || c >= 127 || std::strchr("\"(),/;<=>?@[\\]{}", c)) return false;
      ++text;
    }
    if (*text != ':' || text == name) return false;
    for (++text; *text && *text != '\r'; ++text) {
      const unsigned char c = static_cast<unsigned char>(*text);
      if ((c < 32 && c != '\t') || c == 127) return false;
    }
    if (text[0] != '\r' || text[1] != '\n') return false;
    text += 2;
  }
  return true;
}

}  // namespace

int ovix_http_data_processor_oline::start_http_GET(const char* host_name, const char* request_path) {
  return start_request("GET", host_name, request_path, nullptr);
}

int ovix_http_data_processor_oline::start_request(const char* request_method_name, const char* host_name,
                                                  const char* request_path, const char* extra_header_lines) {
  if (!check_busy("start_http_GET")) return 0;
  // One exchange at a time: a response still due could not be told from the
  // next one's (a request sent ahead is made current by take_request_ahead).
  if (client_mode && (rx_state != state::exchange_complete || request_ahead())) {
    ovix_log_message("Error in ovix_http_data_processor_oline::start_request(), the previous response is not "
                     "complete.",
                     ovix_log_misuse, ovix_module_http);
    return 0;
  }
  if (!queue_request_head(request_method_name, host_name, request_path, extra_header_lines, method)) return 0;
  client_mode = 1;
  // The previous exchange on this connection is over; a new response follows.
  if (rx_state == state::exchange_complete) rx_state = state::awaiting_first_line;
  header_block_bytes = 0;
  header_block_lines = 0;
  return 1;
}

int ovix_http_data_processor_oline::start_request_ahead(const char* request_method_name, const char* host_name,
                                                        const char* request_path, const char* extra_header_lines) {
  // Only a peer that has answered as HTTP/1.1 with its connection kept is
  // asked ahead, one request at most, and never after a request that asked
  // to close: a response that closes leaves the request ahead unanswered.
  if (!client_mode || request_ahead() || reuse_ruled_out || close_requested || use_http_1_0 ||
      version_number != 11 || !check_busy("start_request_ahead")) {
    return 0;
  }
  switch (rx_state) {
    case state::failed:
    case state::discarding:
    case state::close_delimited_body:
      return 0;
    default:
      break;
  }
  return queue_request_head(request_method_name, host_name, request_path, extra_header_lines, ahead_method);
}

int ovix_http_data_processor_oline::request_ahead() const { return ahead_method[0] != 0; }

int ovix_http_data_processor_oline::take_request_ahead() {
  if (!request_ahead() || rx_state != state::exchange_complete || reuse_ruled_out) return 0;
  copy_bounded(method, sizeof method, ahead_method);
  ahead_method[0] = 0;
  rx_state = state::awaiting_first_line;
  header_block_bytes = 0;
  header_block_lines = 0;
  return 1;
}

int ovix_http_data_processor_oline::queue_request_head(const char* request_method_name, const char* host_name,
                                                       const char* request_path, const char* extra_header_lines,
                                                       char (&method_sent)[short_text_capacity]) {
  if (!request_path || !*request_path) request_path = "/";
  if (!request_method_name || !*request_method_name) request_method_name = "GET";
  if (extra_header_lines && !are_field_lines(extra_header_lines)) {
    ovix_log_message("Error in ovix_http_data_processor_oline::start_request(), an extra header line is no field "
                     "line.",
                     ovix_log_misuse, ovix_module_http);
    return 0;
  }

  // The head may carry Basic credentials: wipe it when done.
  ovix_wiping_fixed_string head(request_method_name);
  head.append(" ");
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(request_path); *p; ++p) {
    if (*p >= 33 && *p <= 126) {
      head.append_char(static_cast<char>(*p));
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02x", static_cast<unsigned>(*p));
      head.append(escaped);
    }
  }
  head.append(" ").append(use_http_1_0 ? "HTTP/1.0" : "HTTP/1.1").append("\r\n");
  head.append("Host: ").append(host_name ? host_name : "").append("\r\n");
  const int saved_close_after_receive = close_after_receive;
  add_message_headers(head, true, 0);
  if (extra_header_lines) head.append(extra_header_lines);
  add_set_cookie_lines(head);
  head.append("\r\n");
  // A head cut at the buffer's end would be a malformed request that the server
  // waits on forever; refuse it instead.
  if (head.length >= ovix_fixed_string::capacity - 1) {
    close_after_receive = saved_close_after_receive;
    ovix_log_message("Error in ovix_http_data_processor_oline::start_http_GET(), request head too long.",
                     ovix_log_operation, ovix_module_http);
    return 0;
  }
  copy_bounded(method_sent, short_text_capacity, request_method_name);
  tx_queue.write_block(head.text, head.length);
  return 1;
}

void ovix_http_data_processor_oline::queue_chunk_end() { tx_queue.write_string("0\r\n\r\n"); }

int ovix_http_data_processor_oline::fill_content_body() {
  if (tx_body_remaining == 0) return 1;
  if (!callback_content_body_get_tx_data) {
    ovix_log_message("Error in ovix_http_data_processor_oline::fill_content_body(), tx callback function was NULL.",
                     ovix_log_operation, ovix_module_http);
    return 0;
  }
  char buffer[8192];
  while (tx_body_remaining != 0) {
    const int ask = (tx_body_remaining >= 1 && tx_body_remaining <= 8191) ? tx_body_remaining : 8192;
    int got = callback_content_body_get_tx_data(this, callback_user_data, buffer, ask);
    if (got < -1) return 0;
    if (got == 0) return 1;
    if (got == -1) {
      if (tx_chunked) {
        queue_chunk_end();
        tx_body_remaining = 0;
        return 1;
      }
      if (tx_body_remaining < 0) {
        tx_body_remaining = 0;  // a body of open length ends here
        return 1;
      }
      return 0;  // bytes were still owed
    }
    if (got > ask) got = ask;
    if (tx_chunked) {
      char size_line[24];
      std::snprintf(size_line, sizeof size_line, "%x%s", static_cast<unsigned>(got), "\r\n");
      tx_queue.write_string(size_line);
    }
    tx_queue.write_block(buffer, got);
    if (tx_body_remaining > 0) tx_body_remaining -= got;
    if (tx_chunked) {
      tx_queue.write_string("\r\n");
      if (tx_body_remaining == 0) {
        queue_chunk_end();
        return 1;
      }
    }
  }
  return 1;
}

int ovix_http_data_processor_oline::get_tx_data(char* buffer, int maximum) {
  if (maximum <= 0 || failed()) return -1;
  if (tx_body_remaining != 0 && !fill_content_body()) return -1;
  if (in_body() || !tx_queue.is_empty()) return tx_queue.read_block(buffer, maximum);
  if (close_after_send) connection_closing();
  // The 400 answer is out: this connection is done.
  if (rx_state == state::discarding) rx_state = state::failed;
  return 0;
}

void ovix_http_data_processor_oline::connection_closing() {
  reuse_ruled_out = 1;
  if (callback_connection_closing) callback_connection_closing(this, callback_user_data);
  close_after_send = 0;
  close_after_receive = 0;
  close_requested = 0;
}

// ---- Receiving -----------------------------------------------------------

ovix_http_data_processor_oline::step_result ovix_http_data_processor_oline::fail(const char* why) {
  ovix_fixed_string message("Error in ovix_http_data_processor_oline::process_received_data(), ");
  message.append(why);
  ovix_log_message(message.text, ovix_log_operation, ovix_module_http);
  return step_result::fail;
}

ovix_http_data_processor_oline::step_result ovix_http_data_processor_oline::reject(const char* why) {
  const step_result failed_step = fail(why);
  return client_mode ? failed_step : answer_400();
}

bool ovix_http_data_processor_oline::takes_lines() const {
  switch (rx_state) {
    case state::awaiting_first_line:
    case state::header_block:
    case state::chunk_size_line:
    case state::chunk_data_end:
    case state::chunk_trailer:
      return true;
    default:
      return false;
  }
}

int ovix_http_data_processor_oline::take_line(const char* data, int length, step_result* result) {
  *result = step_result::go_on;
  int i = 0;
  for (; i < length; ++i) {
    const char c = data[i];
    if (c == '\n') {
      // CR LF or a lone LF (RFC 9112, 2.2) ends the line.
      line_ended = 1;
      line_ended_by_crlf = previous_character == '\r';
      previous_character = 0;
      ++i;
      break;
    }
    if (previous_character == '\r') {
      // A CR not followed by LF ends nothing; two readers could take it apart
      // differently (RFC 9112, 2.2 lets a recipient refuse the message).
      *result = reject("a CR not followed by LF.");
      return i;
    }
    if (c != '\r') {
      // A line cut to the buffer would be read as if it were whole.
      if (line.length >= ovix_fixed_string::capacity - 1) {
        *result = reject("received line longer than 5999 characters.");
        return i;
      }
      line.append_char(c);
    }
    previous_character = static_cast<unsigned char>(c);
  }

  if (rx_state == state::chunk_size_line) {
    if (line.length > max_chunk_size_line_bytes) *result = reject("chunk size line longer than 4096 bytes.");
  } else if (rx_state != state::chunk_data_end) {
    // Stray empty lines before a message count as much as its header lines.
    header_block_bytes += i;
    if (header_block_bytes > max_header_block_bytes) *result = reject("header block longer than 65536 bytes.");
  }
  return i;
}

void ovix_http_data_processor_oline::reset_line() {
  line.clear();
  line_ended = 0;
}

int ovix_http_data_processor_oline::process_received_data(const char* data, int length) {
  taken_bytes = 0;
  if (length <= 0 || !data) return -1;
  int offset = 0;
  while (offset < length) {
    switch (rx_state) {
      case state::failed:
        return -1;
      case state::discarding:
        taken_bytes = offset;
        return 0;  // what is left is dropped
      case state::exchange_complete:
        taken_bytes = offset;
        // The rest answers the request sent ahead: its owner keeps it for
        // the next exchange.
        if (request_ahead()) return 0;
        // Bytes nobody asked for: the connection's next response could not
        // be told from them.
        reuse_ruled_out = 1;
        return 0;
      default:
        break;
    }
    int consumed = 0;
    step_result result;
    const char* rest = data + offset;
    const int rest_length = length - offset;
    if (takes_lines()) {
      consumed = take_line(rest, rest_length, &result);
      if (result == step_result::go_on && line_ended) result = line_step();
    } else if (rx_state == state::chunk_data) {
      result = chunk_data_step(rest, rest_length, &consumed);
    } else {
      result = length_step(rest, rest_length, &consumed);
    }
    offset += consumed;
    if (result == step_result::fail) {
      rx_state = state::failed;
      reuse_ruled_out = 1;
      return -1;
    }
    if (result == step_result::discarding) {
      taken_bytes = offset;
      return 0;
    }
  }
  taken_bytes = length;
  return failed() ? -1 : 1;
}

int ovix_http_data_processor_oline::process_end_of_input() {
  if (failed()) return -1;
  // A CR whose LF never came ends nothing.
  if (takes_lines() && previous_character == '\r') {
    fail("a CR not followed by LF.");
    rx_state = state::failed;
    return -1;
  }
  if (rx_state == state::close_delimited_body && complete_message() == step_result::fail) {
    rx_state = state::failed;
    return -1;
  }
  const bool between_messages =
      client_mode ? rx_state == state::exchange_complete
                  : rx_state == state::awaiting_first_line && line.length == 0 && previous_character == 0;
  if (between_messages) return 1;
  if (rx_state != state::discarding) rx_state = state::failed;
  return -1;
}

ovix_http_data_processor_oline::step_result ovix_http_data_processor_oline::line_step() {
  step_result result = step_result::go_on;
  if (rx_state == state::awaiting_first_line || rx_state == state::header_block || rx_state == state::chunk_trailer) {
    if (++header_block_lines > max_header_block_lines) {
      reset_line();
      return reject("header block of more than 200 lines.");
    }
    if (has_forbidden_character(line.text, line.length)) {
      log_line_warning("header_line_parse(), got a control character in line: ", line.text, "", ovix_log_protocol);
      reset_line();
      return reject("control character in the header block.");
    }
  }
  if ((rx_state == state::chunk_size_line || rx_state == state::chunk_data_end) && !line_ended_by_crlf) {
    // After chunk data a lone LF may follow a CR that was counted as data: a
    // chunk size one too large would pass unseen.
    reset_line();
    return reject("chunk framing line not ended by CR LF.");
  }
  switch (rx_state) {
    case state::awaiting_first_line:
      result = first_line_step();
      break;
    case state::header_block:
      result = field_line_step();
      break;
    case state::chunk_size_line:
      result = chunk_size_step();
      break;
    case state::chunk_data_end:
      result = chunk_data_end_step();
      break;
    case state::chunk_trailer:
      result = trailer_step();
      break;
    default:
      break;
  }
  reset_line();
  return result;
}

ovix_http_data_processor_oline::step_result ovix_http_data_processor_oline::first_line_step() {
  if (line.length == 0) return step_result::go_on;  // stray empty line before a message
  clear_message_state();
  rx_state = state::header_block;
  if (word_prefix_length("HTTP/", line.text)) {
    if (!parse_response_line(line.text)) {
      log_line_warning("header_line_parse(), failed to parse response line '", line.text, "'.", ovix_log_protocol);
      return client_mode ? step_result::fail : answer_400();
    }
  } else if (!parse_request_line(line.text)) {
    return client_mode ? step_result::fail : answer_400();
  }
  return step_result::go_on;
}

ovix_http_data_processor_oline::step_result ovix_http_data_processor_oline::field_line_step() {
  if (line.length > 0 && is_blank(line.text[0])) {
    // An obsolete line folding continues the field above; it reads as one space.
    if (pending_field.length == 0) return reject("continuation line without a field before it.");
    const char* rest = line.text;
    while (is_blank(*rest)) ++rest;
    if (pending_field.length + 1 + static_cast<int>(std::strlen(rest)) > ovix_fixed_string::capacity - 1) {
      return reject("received line longer than 5999 characters.");
    }
    pending_field.append(" ").append(rest);
    return step_result::go_on;
  }
  const step_result result = take_pending_field();
  if (result != step_result::go_on) return result;
  if (line.length == 0) return end_of_header_block();
  pending_field.append(line.text);
  return step_result::go_on;
}

ovix_http_data_processor_oline::step_result ovix_http_data_processor_oline::take_pending_field() {
  if (pending_field.length == 0) return step_result::go_on;
  const int parsed = header_line_parse(pending_field.text);
  pending_field.clear();
  if (parsed == 0) return step_result::go_on;
  if (client_mode) return parsed == 1 ? step_result::fail : step_result::go_on;
  return answer_400();
}

ovix_http_data_processor_oline::step_result ovix_http_data_processor_oline::end_of_header_block() {
  if (client_mode && status_code == 0) return fail("a request where a response is due.");
  if (!client_mode && status_code != 0) return fail("a response where a request is due.");
  return client_mode ? client_framing() : server_framing();
}

int ovix_http_data_processor_oline::message_has_body() const {
  if (status_code > 0 && (is_interim_status(status_code) || status_code == 204 || status_code == 304 ||
                          std::strcmp(method, "HEAD") == 0)) {
    return 0;
  }
  return 1;
}

ovix_http_data_processor_oline::step_result ovix_http_data_processor_oline::client_framing() {
  // The connection would carry another protocol from here on; no request of
  // this client asks for that.
  if (status_code == 101) return fail("a 101 Switching Protocols response to a request that asked for no upgrade.");
  // An updater has no use for a guess: any framing two readers could take
  // apart differently fails.
  if (transfer_encoding_lines > 0) {
    if (version_number < 11) return fail("an HTTP/1.0 response carries Transfer-Encoding.");
    if (content_length_lines > 0) return fail("the response carries both Transfer-Encoding and Content-Length.");
    if (!transfer_encoding_is_chunked) return fail("the response's Transfer-Encoding is not exactly chunked.");
    rx_chunked = 1;
  }
  // An HTTP/1.0 server keeps the connection only when it says so.
  if (!is_interim_status(status_code) && version_number < 11 && !keep_alive_received) reuse_ruled_out = 1;
  state body = state::close_delimited_body;
  if (!message_has_body()) {
    body = state::awaiting_first_line;
  } else if (rx_chunked) {
    body = state::chunk_size_line;
  } else if (content_length == 0) {
    body = state::awaiting_first_line;
  } else if (content_length > 0) {
    body = state::length_body;
  }
  if (body == state::close_delimited_body) reuse_ruled_out = 1;  // only the connection's end ends it
  return start_body(body);
}

ovix_http_data_processor_oline::step_result ovix_http_data_processor_oline::start_body(state body) {
  // awaiting_first_line stands for no body: the message is complete now.
  rx_state = body == state::awaiting_first_line ? state::header_block : body;
  body_received = 0;
  // An interim response (100 Continue, 103 Early Hints, ...) only precedes the
  // final one: the client's owner hears of the final response alone.
  if (client_mode && is_interim_status(status_code)) return complete_message();
  if (!callback_message_received || !callback_message_received(this, callback_user_data)) {
    return step_result::fail;
  }
  if (body == state::awaiting_first_line) return complete_message();
  return step_result::go_on;
}

ovix_http_data_processor_oline::step_result ovix_http_data_processor_oline::complete_message() {
  const bool interim = is_interim_status(status_code);
  // A client's exchange ends with its final response; an interim one is
  // followed by more on the same connection, like a server's next request.
  rx_state = client_mode && !interim ? state::exchange_complete : state::awaiting_first_line;
  if (!interim) {
    header_block_bytes = 0;
    header_block_lines = 0;
  }
  if (client_mode && interim) return step_result::go_on;
  if (!callback_message_complete || !callback_message_complete(this, callback_user_data)) {
    return step_result::fail;
  }
  if (close_after_receive && !interim) connection_closing();
  return step_result::go_on;
}

ovix_http_data_processor_oline::step_result ovix_http_data_processor_oline::length_step(const char* data, int length,
                                                                                        int* consumed) {
  int take = length;
  if (rx_state == state::length_body && take > content_length - body_received) {
    take = static_cast<int>(content_length - body_received);
  }
  *consumed = take;
  if (take > 0 &&
      (!callback_content_data_received || !callback_content_data_received(this, callback_user_data, data, take))) {
    return step_result::fail;
  }
  // Only a body of known length is counted; one without has no end to reach.
  if (rx_state == state::length_body) {
    body_received += take;
    if (body_received >= content_length) return complete_message();
  }
  return step_result::go_on;
}

ovix_http_data_processor_oline::step_result ovix_http_data_processor_oline::chunk_data_step(const char* data,
                                                                                            int length,
                                                                                            int* consumed) {
  const int take = length < chunk_remaining ? length : chunk_remaining;
  *consumed = take;
  if (!callback_content_data_received || !callback_content_data_received(this, callback_user_data, data, take)) {
    return step_result::fail;
  }
  chunk_remaining -= take;
  if (chunk_remaining == 0) {
    rx_state = state::chunk_data_end;
    reset_line();
  }
  return step_result::go_on;
}

ovix_http_data_processor_oline::step_result ovix_http_data_processor_oline::chunk_size_step() {
  // chunk-size is 1*HEXDIG, every digit read (zeros in front included); only
  // extensions, after optional blanks and a ';', may follow.
  const char* p = line.text;
  long long size = 0;
  int digits = 0;
  for (int digit; (digit = hex_digit_value(*p)) >= 0; ++p, ++digits) {
    size = size * 16 + digit;
    if (size > INT_MAX) return reject("chunk size above the largest int.");
  }
  while (is_blank(*p)) ++p;
  // The line's length, not a NUL in it, says where it ends.
  const bool at_end = p == line.text + line.length;
  if (digits == 0 || (!at_end && *p != ';')) {
    log_line_warning("chunk_step(), got bad chunk size line: ", line.text, "", ovix_log_protocol);
    return reject("bad chunk size line.");
  }
  if (size == 0) {
    // The last chunk; trailer fields and the empty line end the message.
    rx_state = state::chunk_trailer;
    return step_result::go_on;
  }
  chunk_remaining = static_cast<int>(size);
  rx_state = state::chunk_data;
  return step_result::go_on;
}

ovix_http_data_processor_oline::step_result ovix_http_data_processor_oline::chunk_data_end_step() {
  if (line.length != 0) return reject("chunk data not followed by a line end.");
  rx_state = state::chunk_size_line;
  return step_result::go_on;
}

ovix_http_data_processor_oline::step_result ovix_http_data_processor_oline::trailer_step() {
  if (line.length == 0) {
    pending_field.clear();
    return complete_message();
  }
  // Trailer fields are not interpreted, but they must be fields.
  if (is_blank(line.text[0])) {
    if (pending_field.length == 0) return reject("continuation line without a field before it.");
    return step_result::go_on;
  }
  if (!field_name_end(line.text)) {
    log_line_warning("header_line_parse(), got malformed header line: ", line.text, "", ovix_log_protocol);
    return reject("malformed trailer field.");
  }
  pending_field.clear();
  pending_field.append("t");  // marks that a field came before
  return step_result::go_on;
}

// ---- Interpreting lines --------------------------------------------------

int ovix_http_data_processor_oline::header_line_parse(char* text) {
  char* name_end = field_name_end(text);
  if (!name_end) {
    log_line_warning("header_line_parse(), got malformed header line: ", text, "", ovix_log_protocol);
    return 1;
  }
  const char* value = trim_value(name_end + 1);

  if (name_is(text, name_end, "Content-Length")) {
    long long length = 0;
    int digits = 0;
    bool too_large = false;
    for (const char* p = value; *p >= '0' && *p <= '9'; ++p, ++digits) {
      const int digit = *p - '0';
      if (length > (LLONG_MAX - digit) / 10) too_large = true;
      if (!too_large) length = length * 10 + digit;
    }
    // Digits only: no sign, no list, nothing beyond 63 bits.
    if (digits == 0 || value[digits] != 0 || too_large) {
      log_line_warning("header_line_parse(), got bad content length, line: ", text, "", ovix_log_protocol);
      return 1;
    }
    if (content_length_lines++ > 0 && content_length != length) {
      log_line_warning("header_line_parse(), got a second, different content length, line: ", text, "",
                       ovix_log_protocol);
      return 1;
    }
    content_length = length;
  } else if (name_is(text, name_end, "Content-Type")) {
    if (!*value) {
      log_line_warning("header_line_parse(), got bad content type line: ", text, "", ovix_log_protocol);
      return 2;
    }
    copy_bounded(content_type_text, sizeof content_type_text, value);
    content_type = classify_content_type(content_type_text);
  } else if (name_is(text, name_end, "Content-Encoding")) {
    // The bytes are taken as they are sent and judged by the owner's checks;
    // the coding is kept so that a failure can name it.
    copy_bounded(content_encoding, sizeof content_encoding, value);
  } else if (name_is(text, name_end, "Connection")) {
    if (!*value) {
      log_line_warning("header_line_parse(), got bad Connection: line: ", text, "", ovix_log_protocol);
      return 2;
    }
    ovix_fixed_string options(value);
    replace_separators(options.text);
    for (const char* word = first_word(options.text); word; word = next_arg(word)) {
      if (words_equal_nocase(word, "close")) {
        if (status_code > 0) {
          close_after_receive = 1;
        } else {
          close_after_send = 1;
          close_requested = 1;
        }
      } else if (words_equal_nocase(word, "keep-alive")) {
        keep_alive_received = 1;
      } else if (!words_equal_nocase(word, "te")) {
        log_line_warning("header_line_parse(), got questionable Connection: line: ", text, "", ovix_log_connection);
      }
    }
  } else if (name_is(text, name_end, "Transfer-Encoding")) {
    ++transfer_encoding_lines;
    transfer_encoding_is_chunked = transfer_encoding_lines == 1 && equal_nocase(value, "chunked");
    if (!*value) {
      log_line_warning("header_line_parse(), got bad transfer encoding line: ", text, "", ovix_log_protocol);
      return 2;
    }
    // Repeated lines make one list, as if they had been one line.
    ovix_fixed_string codings(transfer_encoding);
    if (codings.length > 0) codings.append(" ");
    codings.append(value);
    copy_bounded(transfer_encoding, sizeof transfer_encoding, codings.text);
    replace_separators(transfer_encoding);
  } else if (!client_mode) {
    return server_header_parse(text, name_end, value);
  } else {
    const struct {
      const char* name;
      char* field;
      int capacity;
    } kept_fields[] = {
        {"Location", location, location_capacity},       {"Content-Range", content_range, field_value_capacity},
        {"ETag", etag, field_value_capacity},             {"Last-Modified", last_modified, field_value_capacity},
        {"Date", date, field_value_capacity},             {"Retry-After", retry_after, field_value_capacity},
    };
    for (const auto& kept : kept_fields) {
      if (!name_is(text, name_end, kept.name)) continue;
      if (static_cast<int>(std::strlen(value)) >= kept.capacity) {
        // A cut Location would lead elsewhere, a cut tag would match another.
        log_line_warning("header_line_parse(), got a field too long to keep, line: ", text, "", ovix_log_protocol);
        kept.field[0] = 0;
      } else {
        copy_bounded(kept.field, kept.capacity, value);
      }
    }
  }
  return 0;
}

int ovix_http_data_processor_oline::parse_response_line(const char* text) {
  first_line.clear();
  first_line.append(text);
  copy_first_word(version_text, sizeof version_text, text);
  if (!is_http_1_version(version_text)) return 0;
  // A later HTTP/1 minor version speaks at least HTTP/1.1 (RFC 9110, 2.5).
  version_number = version_text[7] == '0' ? 10 : 11;
  const char* status_word = next_arg(text);
  if (!status_word) return 0;
  // Exactly three digits: "200abc" or "0200" are no status.
  for (int i = 0; i < 3; ++i) {
    if (status_word[i] < '0' || status_word[i] > '9') return 0;
  }
  if (!is_blank(status_word[3]) && status_word[3] != 0) return 0;
  const int status = (status_word[0] - '0') * 100 + (status_word[1] - '0') * 10 + (status_word[2] - '0');
  if (status < 100) return 0;  // no status class below 1xx
  // The reason phrase may be empty, with or without the blank before it.
  const char* reason = next_arg(status_word);
  status_code = status;
  copy_bounded(reason_phrase, sizeof reason_phrase, reason ? reason : "");
  return 1;
}

int ovix_http_data_processor_oline::try_extract_http_version_number(const char* text) {
  if (!word_prefix_length("HTTP/", text)) {
    log_line_warning("try_extract_http_version_number(), got bad http version '", text, "'.", ovix_log_protocol);
    return 20;
  }
  const char* number = text + 5;
  if (words_equal_nocase(number, "1.0")) return 10;
  if (words_equal_nocase(number, "1.1")) return 11;
  // Versions below 1 ("0.9") give 0; anything else counts as newer than 1.1.
  double x = 0;
  const char* p = number;
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  for (; *p >= '0' && *p <= '9'; ++p) x = x * 10 + (*p - '0');
  if (*p == '.') {
    double scale = 0.1;
    for (++p; *p >= '0' && *p <= '9'; ++p, scale /= 10) x += (*p - '0') * scale;
  }
  if (negative) x = -x;
  if (x > 0 && x + 0.000001 < 1) return 0;
  return 20;
}
