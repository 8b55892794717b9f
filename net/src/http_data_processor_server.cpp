// The processor's server parts: request lines, the request headers only a
// server reads (Expect, Host, Cookie), the framing of a request's body and the
// 100 and 400 answers.
#include <cstring>

#include "http_processor_text.h"
#include "ovix/fixed_string.h"
#include "ovix/http_data_processor.h"
#include "ovix/log.h"
#include "ovix/words.h"

using namespace ovix_http_text;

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
  // The query is cut off in place, so the scheme and slash searches below see only the part before
  // '?'.
  if (char* question = std::strchr(resource.text, '?')) {
    *question = 0;
    if (question[1]) copy_bounded(query, sizeof query, question + 1);
  }
  const char* scheme_end = std::strstr(resource.text, "://");
  // The form with a scheme needs at least one character after "://"; otherwise the whole target,
  // scheme included, becomes the path.
  if (scheme_end && scheme_end[3]) {
    const char* host_start = scheme_end + 3;
    const char* slash = std::strchr(host_start, '/');
    const int host_length = slash ? static_cast<int>(slash - host_start) : static_cast<int>(std::strlen(host_start));
    // The host is cut to long_text_capacity - 1 bytes so that the terminator written next still
    // fits.
    const int kept = host_length < long_text_capacity - 1 ? host_length : long_text_capacity - 1;
    std::memcpy(host, host_start, static_cast<size_t>(kept));
    host[kept] = 0;
    if (slash && slash[1]) copy_bounded(path, sizeof path, slash + 1);
  } else {
    copy_bounded(path, sizeof path, resource.text);
  }

  copy_first_word(version_text, sizeof version_text, version);
  // version_number is compared with 10 and 11 later to choose 100-continue and Connection: close.
  version_number = try_extract_http_version_number(version_text);
  return 1;
}

// Returns 2 to reject the header and 0 otherwise; headers other than these three are ignored here.
int ovix_http_data_processor_oline::server_header_parse(const char* text, const char* name_end, const char* value) {
  if (name_is(text, name_end, "Expect")) {
    bool matched = false;
    // Every word of the value is tried, with any ";parameter" removed, and a single
    // case-insensitive "100-continue" is enough to accept.
    for (const char* word = first_word(value); word && !matched; word = next_arg(word)) {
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
  } else if (name_is(text, name_end, "Host")) {
    if (!*value) {
      log_line_warning("header_line_parse(), got empty host line '", text, "'.", ovix_log_connection);
      return 2;
    }
    // A Host that differs from one already set, by an absolute request line or an earlier Host
    // header, is rejected; a repeat of the same value is accepted.
    if (host[0] && std::strcmp(host, value) != 0) return 2;
    copy_bounded(host, sizeof host, value);
  } else if (name_is(text, name_end, "Cookie")) {
    if (*value) parse_cookie_header(value);
  }
  return 0;
}

// Runs once the headers are read. It settles chunked or length framing, may queue a 100 response,
// then starts the body state; with no chunking and a content_length of 0 or less, it goes straight
// back to waiting for the next request line.
ovix_http_data_processor_oline::step_result ovix_http_data_processor_oline::server_framing() {
  if (transfer_encoding_lines > 0) {
    // Transfer-Encoding overrides Content-Length; only a final chunked coding
    // tells where the body ends.
    const char* last = nullptr;
    for (const char* word = first_word(transfer_encoding); word; word = next_arg(word)) last = word;
    if (!last || !words_equal_nocase(last, "chunked")) {
      log_line_warning("header_line_parse(), got a request whose final coding is not chunked: ", transfer_encoding,
                       "", ovix_log_protocol);
      return answer_400();
    }
    rx_chunked = 1;
    // -1 marks the length as unused, so a Content-Length sent with the chunked coding is
    // overridden.
    content_length = -1;
  }
  if (version_number >= 11 && !use_http_1_0 &&
      (expect_continue_received || word_in_list(request_method, "PUT POST"))) {
    // A 100 is also sent for PUT and POST that had no Expect header.
    if (!send_response_100()) return step_result::fail;
  }
  state body = state::awaiting_first_line;
  if (rx_chunked) {
    body = state::chunk_size_line;
  } else if (content_length > 0) {
    body = state::length_body;
  }
  return start_body(body);
}

// Queues the 400 and drops further input; after it is sent, the connection closes.
ovix_http_data_processor_oline::step_result ovix_http_data_processor_oline::answer_400() {
  if (!send_response_400("Bad Request")) return step_result::fail;
  close_after_send = 1;
  rx_state = state::discarding;
  return step_result::discarding;
}

int ovix_http_data_processor_oline::send_response_100() {
  if (!check_busy("send_response_100")) return 0;
  ovix_fixed_string text(use_http_1_0 ? "HTTP/1.0" : "HTTP/1.1");
  text.append(" 100 continue\r\n").append("Content-Length: 0\r\n");
  // Connection: close is added for a requested close, an HTTP/1.0 or older peer, or forced 1.0
  // output.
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
  // An empty or null reason falls back to "Bad request".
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

// Returns how many pairs were stored. "a=1; b=x=y" stores a=1 and b="x=y", because only the first
// '=' splits a pair.
int ovix_http_data_processor_oline::parse_cookie_header(const char* value) {
  if (!value) return 0;
  int stored = 0;
  const char* p = value;
  while (*p) {
    // Every pair counts, stored or not, so that a flood costs at most this much.
    if (cookies_in_message >= max_cookies_per_message) {
      // The counter moves past the limit here, so the warning is logged only once per message.
      if (cookies_in_message++ == max_cookies_per_message) {
        ovix_log_message(
            "Warning in ovix_http_data_processor_oline::parse_cookie_header(), more than 50 cookies in a message; "
            "the rest are ignored.",
            ovix_log_protocol, ovix_module_http);
      }
      break;
    }
    ++cookies_in_message;
    // One pair: up to a ';' (consumed), a space or the end; the first '=' splits it.
    ovix_fixed_string name;
    ovix_fixed_string pair_value;
    bool in_value = false;
    for (; *p && *p != ' '; ++p) {
      if (*p == ';') {
        ++p;
        break;
      }
      if (!in_value && *p == '=') {
        in_value = true;
      } else {
        (in_value ? pair_value : name).append_char(*p);
      }
    }
    while (*p == ';' || *p == ' ') ++p;

    // With no cookie_prefix every cookie is stored; otherwise only names that begin with the
    // prefix are stored, with the prefix removed.
    if (cookie_prefix[0] == 0) {
      ++stored;
      add_cookie(&received_cookies, name.text, pair_value.text, nullptr, 0, 0);
    } else if (const int prefix_length = word_prefix_length(cookie_prefix, name.text)) {
      ++stored;
      add_cookie(&received_cookies, name.text + prefix_length, pair_value.text, nullptr, 0, 0);
    }
  }
  return stored;
}
