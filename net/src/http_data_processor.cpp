#include "ovix/http_data_processor.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "ovix/base64.h"
#include "ovix/log.h"
#include "ovix/words.h"

namespace {

// Copies text into a field of the given capacity, cut and always terminated.
void copy_bounded(char* field, int capacity, const char* text) {
  if (!text) text = "";
  int i = 0;
  for (; i < capacity - 1 && text[i]; ++i) field[i] = text[i];
  field[i] = 0;
}

// Copies the first word of text (up to a space, tab or line feed), cut to the field.
void copy_first_word(char* field, int capacity, const char* text) {
  if (!text) text = "";
  int i = 0;
  for (; i < capacity - 1 && text[i] && text[i] != ' ' && text[i] != '\t' && text[i] != '\n'; ++i) {
    field[i] = text[i];
  }
  field[i] = 0;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The first word of text, or null when it holds only blanks.
const char* first_word(const char* text) {
  while (is_blank(*text)) ++text;
  return *text ? text : nullptr;
}

void replace_separators(char* text) {
  for (; *text; ++text) {
    if (*text == ',' || *text == ';') *text = ' ';
  }
}

void log_line_warning(const char* prefix, const char* line, const char* suffix, uint32_t class_bits) {
  ovix_fixed_string message("Warning in ovix_http_data_processor_oline::");
  message.append(prefix).append(line).append(suffix);
  ovix_log_message(message.text, class_bits, ovix_module_http);
}

// Decimal conversion that stops at the first non-digit (optional sign); the
// value saturates instead of overflowing.
long long parse_decimal_prefix(const char* text) {
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  long long value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    if (value < LLONG_MAX / 16) value = value * 10 + (*text - '0');
  }
  return negative ? -value : value;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_scanf_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Reads a chunk size the way the "%20x" conversion does: leading white space
// skipped, then at most 20 characters of an optional sign, an optional 0x and
// hexadecimal digits; anything after the digits (a chunk extension) is ignored.
// Returns the size, or -1 when there is no digit or the size exceeds INT_MAX.
long long parse_chunk_size(const char* text) {
  while (is_scanf_space(*text)) ++text;
  int width = 20;
  bool negative = false;
  if (width > 0 && (*text == '+' || *text == '-')) {
    negative = *text++ == '-';
    --width;
  }
  if (width >= 3 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && hex_digit_value(text[2]) >= 0) {
    text += 2;
    width -= 2;
  }
  long long value = 0;
  int digits = 0;
  for (; width > 0 && hex_digit_value(*text) >= 0; ++text, --width, ++digits) {
    if (value <= INT_MAX) value = value * 16 + hex_digit_value(*text);
  }
  if (digits == 0 || value > INT_MAX) return -1;
  if (negative && value != 0) return -1;
  return value;
}

bool is_interim_status(int status) { return status >= 100 && status <= 199; }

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
  chunk_state = ovix_chunk_none;
  chunk_remaining = 0;
  version_text[0] = 0;
  version_number = 20;
  expect_continue_received = 0;
  transfer_encoding[0] = 0;
  content_type_text[0] = 0;
  reason_phrase[0] = 0;
  request_method[0] = 0;
  host[0] = 0;
  path[0] = 0;
  query[0] = 0;
  content_type = ovix_content_type_none;
  status_code = 0;
  content_length = -1;
  first_line_seen = 0;
  first_line.clear();
}

ovix_http_receive_state ovix_http_data_processor_oline::receive_state() const {
  using state = ovix_http_receive_state;
  if (failed) return state::failed;
  if (discard_input) return state::discarding;
  if (in_body) {
    if (!rx_chunked) return content_length >= 0 ? state::length_body : state::close_delimited_body;
    switch (chunk_state) {
      case ovix_chunk_data:
        return state::chunk_data;
      case ovix_chunk_data_end:
        return state::chunk_data_end;
      default:
        return state::chunk_size_line;
    }
  }
  if (chunk_state == ovix_chunk_trailer) return state::chunk_trailer;
  return first_line_seen ? state::header_block : state::awaiting_first_line;
}

// ---- Sending -------------------------------------------------------------

int ovix_http_data_processor_oline::check_busy(const char* operation) {
  if (close_after_receive || failed) return 0;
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

int ovix_http_data_processor_oline::start_http_GET(const char* host_name, const char* request_path) {
  if (!check_busy("start_http_GET")) return 0;
  if (!request_path || !*request_path) request_path = "/";
  copy_bounded(method, sizeof method, "GET");

  // The head may carry Basic credentials: wipe it when done.
  ovix_wiping_fixed_string head("GET ");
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
  client_mode = 1;
  tx_queue.write_block(head.text, head.length);
  return 1;
}

int ovix_http_data_processor_oline::send_response_100() {
  if (!check_busy("send_response_100")) return 0;
  ovix_fixed_string text(use_http_1_0 ? "HTTP/1.0" : "HTTP/1.1");
  text.append(" 100 continue\r\n").append("Content-Length: 0\r\n");
  if (close_requested || version_number <= 10 || use_http_1_0) {
    text.append("Connection: close\r\n");
    close_after_send = 1;
  }
  text.append("\r\n");
  tx_chunked = 0;
  tx_queue.write_string(text.text);
  return 1;
}

int ovix_http_data_processor_oline::send_response_400(const char* reason) {
  if (!check_busy("send_response_400")) return 0;
  if (!reason || !*reason) reason = "Bad request";
  close_requested = 1;
  tx_chunked = 0;
  ovix_fixed_string text(use_http_1_0 ? "HTTP/1.0" : "HTTP/1.1");
  text.append(" 400 ").append(reason).append("\r\n").append("Content-Length: 0\r\n");
  text.append("Connection: close\r\n");
  close_after_send = 1;
  text.append("\r\n");
  tx_queue.write_string(text.text);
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
  if (maximum <= 0 || failed) return -1;
  if (tx_body_remaining != 0 && !fill_content_body()) return -1;
  if (in_body || !tx_queue.is_empty()) return tx_queue.read_block(buffer, maximum);
  if (close_after_send) connection_closing();
  if (discard_input) failed = 1;
  return 0;
}

void ovix_http_data_processor_oline::connection_closing() {
  if (callback_connection_closing) callback_connection_closing(this, callback_user_data);
  close_after_send = 0;
  close_after_receive = 0;
  close_requested = 0;
  first_line_seen = 0;
}

// ---- Receiving -----------------------------------------------------------

int ovix_http_data_processor_oline::take_line(const char* data, int length) {
  for (int i = 0; i < length; ++i) {
    const char c = data[i];
    if ((c == '\n' && previous_character == '\r') || (c == '\r' && previous_character == '\n')) {
      line_complete = 1;
      previous_character = 0;
      return i + 1;
    }
    if (previous_character == '\r' || previous_character == '\n') {
      // A single CR or LF ended the line; c belongs to what follows.
      line_complete = 1;
      previous_character = 0;
      return i;
    }
    if (c != '\r' && c != '\n') line.append_char(c);
    previous_character = static_cast<unsigned char>(c);
  }
  return length;
}

void ovix_http_data_processor_oline::reset_line() {
  line.clear();
  line_complete = 0;
}

int ovix_http_data_processor_oline::process_received_data(const char* data, int length) {
  if (length <= 0 || !data) return -1;
  int offset = 0;
  while (offset < length) {
    if (failed) return -1;
    if (discard_input) return 1;
    int consumed = 0;
    step_result result;
    const char* rest = data + offset;
    const int rest_length = length - offset;
    if (in_body) {
      result = rx_chunked ? chunk_step(rest, rest_length, &consumed) : length_step(rest, rest_length, &consumed);
    } else if (chunk_state == ovix_chunk_trailer) {
      result = trailer_step(rest, rest_length, &consumed);
    } else {
      result = header_step(rest, rest_length, &consumed);
    }
    offset += consumed;
    if (result == step_result::fail) {
      failed = 1;
      return discard_input ? 0 : -1;
    }
    if (result == step_result::discarding) return 0;
    if (consumed == 0 && discard_input) return 0;
  }
  return failed ? (discard_input ? 0 : -1) : 1;
}

ovix_http_data_processor_oline::step_result ovix_http_data_processor_oline::header_step(const char* data, int length,
                                                                                        int* consumed) {
  *consumed = take_line(data, length);
  if (!line_complete) return step_result::go_on;

  if (line.length == 0) {
    if (!first_line_seen) {
      reset_line();  // stray empty line between messages
      return step_result::go_on;
    }
    return end_of_header_block();
  }

  const int parsed = header_line_parse(line.text);
  reset_line();
  if (client_mode) return parsed == 1 ? step_result::fail : step_result::go_on;
  if (parsed != 0) {
    if (!send_response_400("Bad Request")) return step_result::fail;
    close_after_send = 1;
    discard_input = 1;
    return step_result::discarding;
  }
  return step_result::go_on;
}

ovix_http_data_processor_oline::step_result ovix_http_data_processor_oline::end_of_header_block() {
  if (client_mode ? status_code == 0 : status_code != 0) return step_result::fail;

  int has_body = message_has_body();
  // A counted body of length 0 (possible beside a transfer coding we do not
  // decode) is complete with its header block; waiting for it would never end.
  if (has_body && !rx_chunked && content_length == 0) has_body = 0;
  if (has_body) {
    in_body = 1;
    body_received = 0;
  }
  reset_line();

  if (!client_mode && version_number >= 11 && status_code == 0 && !use_http_1_0 &&
      (expect_continue_received || word_in_list(request_method, "PUT POST"))) {
    if (!send_response_100()) return step_result::fail;
  }
  if (!callback_message_received || !callback_message_received(this, callback_user_data) || failed) {
    return step_result::fail;
  }
  if (!has_body) {
    const step_result result = complete_message();
    if (result != step_result::go_on) return result;
  }
  first_line_seen = 0;
  return step_result::go_on;
}

ovix_http_data_processor_oline::step_result ovix_http_data_processor_oline::complete_message() {
  in_body = 0;
  first_line_seen = 0;
  if (!callback_message_complete || !callback_message_complete(this, callback_user_data) || failed) {
    return step_result::fail;
  }
  if (close_after_receive && !is_interim_status(status_code)) {
    connection_closing();
    if (failed) return step_result::fail;
  }
  return step_result::go_on;
}

int ovix_http_data_processor_oline::message_has_body() const {
  if (status_code > 0 && (is_interim_status(status_code) || status_code == 204 || status_code == 304 ||
                          std::strcmp(method, "HEAD") == 0)) {
    return 0;
  }
  if (version_number > 10 && transfer_encoding[0] && !word_in_list("identity", transfer_encoding)) return 1;
  if (content_length > 0) return 1;
  if (content_length == 0) return 0;
  return status_code > 0 ? 1 : 0;  // a response without length runs to the connection's end
}

ovix_http_data_processor_oline::step_result ovix_http_data_processor_oline::length_step(const char* data, int length,
                                                                                        int* consumed) {
  int take = length;
  if (content_length >= 0 && take > content_length - body_received) take = content_length - body_received;
  *consumed = take;
  if (take > 0) {
    if (!callback_content_data_received || !callback_content_data_received(this, callback_user_data, data, take) ||
        failed) {
      return step_result::fail;
    }
    // A body without length may outgrow an int; only a counted body is counted.
    if (content_length >= 0) body_received += take;
  }
  if (content_length >= 0 && body_received >= content_length) return complete_message();
  return step_result::go_on;
}

ovix_http_data_processor_oline::step_result ovix_http_data_processor_oline::chunk_step(const char* data, int length,
                                                                                       int* consumed) {
  switch (chunk_state) {
    case ovix_chunk_data: {
      const int take = length < chunk_remaining ? length : chunk_remaining;
      *consumed = take;
      if (!callback_content_data_received || !callback_content_data_received(this, callback_user_data, data, take) ||
          failed) {
        return step_result::fail;
      }
      chunk_remaining -= take;
      if (chunk_remaining == 0) {
        chunk_state = ovix_chunk_data_end;
        reset_line();
      }
      return step_result::go_on;
    }
    case ovix_chunk_data_end:
      *consumed = take_line(data, length);
      if (!line_complete) return step_result::go_on;
      if (line.length != 0) return step_result::fail;
      chunk_state = ovix_chunk_size_line;
      reset_line();
      return step_result::go_on;
    default: {
      *consumed = take_line(data, length);
      if (!line_complete) return step_result::go_on;
      if (line.length == 0) return step_result::fail;
      const long long size = parse_chunk_size(line.text);
      reset_line();
      if (size < 0) return step_result::fail;
      if (size > 0) {
        chunk_remaining = static_cast<int>(size);
        chunk_state = ovix_chunk_data;
        return step_result::go_on;
      }
      // The last chunk completes the message; trailer fields may follow.
      chunk_state = ovix_chunk_trailer;
      return complete_message();
    }
  }
}

ovix_http_data_processor_oline::step_result ovix_http_data_processor_oline::trailer_step(const char* data, int length,
                                                                                         int* consumed) {
  *consumed = take_line(data, length);
  if (!line_complete) return step_result::go_on;
  if (line.length == 0) chunk_state = ovix_chunk_none;  // the empty line ends the trailer
  reset_line();
  return step_result::go_on;
}

// ---- Interpreting lines --------------------------------------------------

int ovix_http_data_processor_oline::header_line_parse(const char* text) {
  if (!first_line_seen) {
    clear_message_state();
    first_line_seen = 1;
    if (word_prefix_length("HTTP/", text)) {
      if (!parse_response_line(text)) {
        log_line_warning("header_line_parse(), failed to parse response line '", text, "'.", ovix_log_protocol);
        return 1;
      }
    } else if (!parse_request_line(text)) {
      return 1;
    }
    return 0;
  }

  const char* value = next_arg(text);
  if (words_equal_nocase(text, "Content-Length:")) {
    int32_t length = -1;
    // parse_int_arg wraps numbers beyond an int; such a length is as bad as a negative one.
    if (!parse_int_arg(value, &length) || length < 0 || parse_decimal_prefix(value) > INT_MAX) {
      log_line_warning("header_line_parse(), got bad content length, line: ", text, "", ovix_log_protocol);
      return 1;
    }
    content_length = length;
  } else if (words_equal_nocase(text, "Content-Type:")) {
    if (!value) {
      log_line_warning("header_line_parse(), got bad content type line: ", text, "", ovix_log_protocol);
      return 2;
    }
    copy_bounded(content_type_text, sizeof content_type_text, value);
    content_type = classify_content_type(content_type_text);
  } else if (words_equal_nocase(text, "Connection:")) {
    if (!value) {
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
      } else if (!words_equal_nocase(word, "te") && !words_equal_nocase(word, "keep-alive")) {
        log_line_warning("header_line_parse(), got questionable Connection: line: ", text, "", ovix_log_connection);
      }
    }
  } else if (words_equal_nocase(text, "Expect:")) {
    bool matched = false;
    for (const char* word = value; word && !matched; word = next_arg(word)) {
      char expectation[short_text_capacity];
      copy_first_word(expectation, sizeof expectation, word);
      if (char* semicolon = std::strchr(expectation, ';')) *semicolon = 0;
      matched = words_equal_nocase(expectation, "100-continue") != 0;
    }
    if (!matched) {
      log_line_warning("header_line_parse(), got bad Expect: line: ", text, "", ovix_log_protocol);
      return 2;
    }
    expect_continue_received = 1;
  } else if (words_equal_nocase(text, "Transfer-Encoding:")) {
    if (!value) {
      log_line_warning("header_line_parse(), got bad transfer encoding line: ", text, "", ovix_log_protocol);
      return 2;
    }
    copy_bounded(transfer_encoding, sizeof transfer_encoding, value);
    replace_separators(transfer_encoding);
    // Only a first coding of "chunked" is decoded; "gzip, chunked" is not ours to undo.
    if (word_in_list(transfer_encoding, "chunked")) {
      rx_chunked = 1;
      chunk_state = ovix_chunk_size_line;
    }
  } else if (words_equal_nocase(text, "Host:")) {
    if (!value) {
      log_line_warning("header_line_parse(), got empty host line '", text, "'.", ovix_log_connection);
      return 2;
    }
    if (host[0] && std::strcmp(host, value) != 0) return 2;
    copy_bounded(host, sizeof host, value);
  } else if (words_equal_nocase(text, "Cookie:")) {
    if (value) parse_cookie_header(value);
  }
  return 0;
}

int ovix_http_data_processor_oline::parse_response_line(const char* text) {
  first_line.clear();
  first_line.append(text);
  copy_first_word(version_text, sizeof version_text, text);
  version_number = try_extract_http_version_number(version_text);
  const char* status_word = next_arg(text);
  if (!status_word) return 0;
  const long long status = parse_decimal_prefix(status_word);
  if (status <= 0) return 0;
  const char* reason = next_arg(status_word);
  if (!reason) return 0;
  status_code = status > INT_MAX ? INT_MAX : static_cast<int>(status);
  copy_bounded(reason_phrase, sizeof reason_phrase, reason);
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

int ovix_http_data_processor_oline::parse_request_line(const char* text) {
  first_line.clear();
  first_line.append(text);
  copy_first_word(request_method, sizeof request_method, text);
  const char* target = next_arg(text);
  if (!target) return 0;
  const char* version = next_arg(target);
  if (!version) return 0;

  while (*target == '/') ++target;
  ovix_fixed_string resource;
  resource.append_first_word(target);
  if (char* question = std::strchr(resource.text, '?')) {
    *question = 0;
    if (question[1]) copy_bounded(query, sizeof query, question + 1);
  }
  const char* scheme_end = std::strstr(resource.text, "://");
  if (scheme_end && scheme_end[3]) {
    const char* host_start = scheme_end + 3;
    const char* slash = std::strchr(host_start, '/');
    const int host_length = slash ? static_cast<int>(slash - host_start) : static_cast<int>(std::strlen(host_start));
    const int kept = host_length < long_text_capacity - 1 ? host_length : long_text_capacity - 1;
    std::memcpy(host, host_start, static_cast<size_t>(kept));
    host[kept] = 0;
    if (slash && slash[1]) copy_bounded(path, sizeof path, slash + 1);
  } else {
    copy_bounded(path, sizeof path, resource.text);
  }

  copy_first_word(version_text, sizeof version_text, version);
  version_number = try_extract_http_version_number(version_text);
  return 1;
}
