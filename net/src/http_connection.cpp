#include "ovix/http_connection.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#include "ovix/http_data_processor.h"
#include "ovix/low_speed_window.h"

namespace {

using clock_type = std::chrono::steady_clock;

const struct {
  ovix_http_method method;
  const char* name;  // the processor knows from it whether a response has a body
} method_names[] = {
    {ovix_http_method::get, "GET"},
    {ovix_http_method::head, "HEAD"},
};

const char* method_name(ovix_http_method method) {
  for (const auto& m : method_names) {
    if (m.method == method) return m.name;
  }
  return nullptr;
}

// Cut to the field; the fields the processor hands over fit already.
void copy_field(char* field, int capacity, const char* value) {
  size_t length = std::strlen(value);
  if (length > static_cast<size_t>(capacity - 1)) length = static_cast<size_t>(capacity - 1);
  std::memcpy(field, value, length);
  field[length] = 0;
}

// What tells two requests apart on the wire: a request sent ahead is the
// next exchange's only when this is the same.
std::string request_key(const ovix_http_request& request, int connection_port) {
  std::string key(method_name(request.method));
  key.append(" ").append(request.path).append("\n").append(request.host).append(":");
  key.append(std::to_string(request.port > 0 ? request.port : connection_port)).append("\n");
  if (request.extra_header_lines) key.append(request.extra_header_lines);
  return key;
}

ovix_http_outcome outcome_of_status(int status) {
  switch (status) {
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
      return ovix_http_outcome::redirected;
    case 304:
      return ovix_http_outcome::not_modified;
    default:
      return ovix_http_outcome::server_status;
  }
}

}  // namespace

// One try of an exchange: what the processor's callbacks need and what the
// resend decision reads.
struct ovix_http_connection::attempt {
  const ovix_http_request& request;
  const ovix_http_body_sink& sink;
  ovix_http_response& response;
  const ovix_http_request* ahead;  // the caller's next request, to send behind this one
  bool reused = false;
  bool answer_due = false;             // the request went out ahead with the exchange before
  bool ahead_unsent = false;           // a request ahead went out only in part
  bool response_byte_arrived = false;  // a byte came after the request went out
  bool head_arrived = false;           // a final response's header block arrived
  bool body_wanted = false;            // ... and its body goes to the sink
  bool message_completed = false;
  bool created_file = false;
  long long dropped_bytes = 0;  // of a body not wanted

  void fail(ovix_http_failure failure, const char* reason) {
    if (response.failure != ovix_http_failure::none) return;  // the first cause is the one told
    response.failure = failure;
    copy_field(response.reason, ovix_http_response::reason_capacity, reason);
  }
  void report_progress() const {
    if (sink.progress_callback) {
      sink.progress_callback(sink.progress_user_data, response.received_bytes, response.content_length);
    }
  }
};

ovix_http_connection::ovix_http_connection() = default;

// The output file is closed here, before its stdio buffer (a later member) goes.
ovix_http_connection::~ovix_http_connection() {
  output_file.reset();
  close();
}

void ovix_http_connection::set_server(const ovix_ipv4_address& server_address, int server_port, int tls) {
  if (server_address.address != address.address || server_port != port || tls != use_tls) close();
  address = server_address;
  address.family = ovix_address_family_ipv4;
  port = server_port;
  use_tls = tls;
}

void ovix_http_connection::close() {
  if (socket.state != state_unconnected || socket.network_socket.is_open()) socket.close();
  processor.reset();
  connected_host.clear();
  ahead_request.clear();
  pending_input.clear();
}

int ovix_http_connection::is_kept() const {
  return socket.state == state_connected && processor && processor->connection_reusable();
}

int ovix_http_connection::exchange(const ovix_http_request& request, const ovix_http_body_sink& sink,
                                   ovix_http_response& response, const ovix_http_request* ahead) {
  response = ovix_http_response();
  const char* misuse = nullptr;
  if (!request.host) {
    misuse = "NULL host.";
  } else if (!request.path) {
    misuse = "NULL path.";
  } else if (!method_name(request.method)) {
    misuse = "unknown request method.";
  } else if ((sink.file_name != nullptr) == (sink.data_callback != nullptr)) {
    misuse = "the body needs either a file or a data callback.";
  }
  if (misuse) {
    response.failure = ovix_http_failure::misuse;
    copy_field(response.reason, ovix_http_response::reason_capacity, misuse);
    return 0;
  }
  if (!receive_block) receive_block.reset(new (std::nothrow) char[receive_block_size]);
  if (!receive_block) {
    response.failure = ovix_http_failure::out_of_memory;
    copy_field(response.reason, ovix_http_response::reason_capacity, "out of memory.");
    return 0;
  }

  if (ahead && (!ahead->host || !ahead->path || !method_name(ahead->method))) ahead = nullptr;

  // A kept TLS connection speaks for the name it was verified for only.
  bool kept = is_kept() && (!use_tls || std::strcmp(connected_host.text, request.host) == 0);
  const bool answer_due = kept && !ahead_request.empty() && ahead_request == request_key(request, port);
  if (!answer_due) {
    // The response due answers another request: only a new connection is
    // free of it. A server that closed the idle connection (or sent what
    // nobody asked for) meanwhile gets the request on a new one straight away.
    if (!ahead_request.empty() || (kept && idle_connection_ended())) kept = false;
  }
  if (!kept) close();

  attempt first{request, sink, response, ahead};
  first.reused = kept;
  first.answer_due = answer_due;
  if (run_attempt(first) == attempt_end::resend) {
    response = ovix_http_response();
    response.resent = 1;
    attempt again{request, sink, response, ahead};
    run_attempt(again);
  }
  return response.outcome == ovix_http_outcome::complete ? 1 : 0;
}

bool ovix_http_connection::idle_connection_ended() {
  int ready = 0;
  return socket.network_socket.select(ovix_wait_read, 0, &ready) != 0;
}

ovix_http_connection::attempt_end ovix_http_connection::run_attempt(attempt& a) {
  current = &a;
  a.response.connection_reused = a.reused ? 1 : 0;
  a.response.sent_ahead = a.answer_due ? 1 : 0;
  if (!a.reused && !connect(a)) {
    finish(a, false);
    return attempt_end::done;
  }
  ovix_low_speed_window speed;
  speed.start(low_speed_limit_bytes, low_speed_window_ms, clock_type::now());

  if (a.answer_due) {
    // Out already: its response may be in pending_input, or on the way.
    ahead_request.clear();
    if (!processor->take_request_ahead()) a.fail(ovix_http_failure::protocol, "the response broke the protocol.");
  } else if (!queue_request(a.request, false)) {
    a.fail(ovix_http_failure::misuse, "the request could not be made (a head too long, or a bad header line).");
    finish(a, false);
    return attempt_end::done;
  }
  // Only a connection that carried a response before is asked ahead: a
  // server that keeps none answers at most this request. The request ahead
  // goes out in the same write as this one, or alone when this one is out.
  const bool ahead_queued = a.response.failure == ovix_http_failure::none && a.ahead && a.reused &&
                            !ahead_refused && queue_ahead(*a.ahead);
  bool sent = a.response.failure == ovix_http_failure::none;
  if (!a.answer_due) {
    sent = send_request(a, speed);
  } else if (ahead_queued) {
    // Part of it may be out: nothing further goes on this connection. What
    // became of the connection shows in this exchange's response.
    ovix_http_failure failure = ovix_http_failure::none;
    if (!send_queued(speed, &failure)) a.ahead_unsent = true;
  }
  if (sent && ahead_queued && !a.ahead_unsent) ahead_request = request_key(*a.ahead, port);
  bool success = false;
  if (sent) {
    receive_response(a, speed);
    success = a.response.failure == ovix_http_failure::none && a.message_completed;
  }
  // Only the server's end of an idle kept connection comes before any byte
  // of the response; anything later, or on a new connection, is the answer.
  // A request ahead that a server left unanswered is its refusal to take
  // requests ahead.
  const ovix_http_failure f = a.response.failure;
  const bool unanswered_ahead = a.answer_due && f == ovix_http_failure::low_speed;
  if (!success && a.reused && !a.response_byte_arrived &&
      (f == ovix_http_failure::send_failed || f == ovix_http_failure::connection_closed ||
       f == ovix_http_failure::connection_reset || unanswered_ahead)) {
    if (unanswered_ahead) ahead_refused = true;
    close();
    current = nullptr;
    return attempt_end::resend;
  }
  finish(a, success);
  return attempt_end::done;
}

bool ovix_http_connection::queue_request(const ovix_http_request& request, bool ahead) {
  // The Host field names the port when it is not the scheme's own (RFC 9110, 7.2).
  const int named_port = request.port > 0 ? request.port : port;
  ovix_fixed_string host_field(request.host);
  if (named_port != (use_tls ? 443 : 80)) {
    char port_text[16];
    std::snprintf(port_text, sizeof port_text, ":%d", named_port);
    host_field.append(port_text);
  }
  const char* method = method_name(request.method);
  return (ahead ? processor->start_request_ahead(method, host_field.text, request.path, request.extra_header_lines)
                : processor->start_request(method, host_field.text, request.path, request.extra_header_lines)) != 0;
}

bool ovix_http_connection::queue_ahead(const ovix_http_request& ahead) {
  // A kept TLS connection speaks for the name it was verified for only.
  if (use_tls && std::strcmp(connected_host.text, ahead.host) != 0) return false;
  return queue_request(ahead, true);  // 0: the connection takes no request ahead now
}

bool ovix_http_connection::connect(attempt& a) {
  if (!(use_tls ? socket.enable_ssl() : socket.disable_ssl())) {  // the socket said why
    a.fail(ovix_http_failure::connect_failed, "connect failed.");
    return false;
  }
  if (use_tls) socket.set_expected_host_name(a.request.host);
  // A TLS handshake not done within one low-speed window has stalled too (no
  // window set: no limit for the handshake either).
  const int handshake_limit_ms = low_speed_window_ms > 0 ? low_speed_window_ms : -1;
  if (socket.blocking_connect(address, port, connect_time_limit_ms, handshake_limit_ms) <= 0) {
    const int error = socket.last_write_error;
    ovix_http_failure failure = ovix_http_failure::connect_failed;
    char text[ovix_http_response::reason_capacity];
    if (error == net_err_timed_out) {
      failure = ovix_http_failure::connect_timed_out;
    } else if (socket.tls_failure == ovix_tls_certificate_refused) {
      failure = ovix_http_failure::tls_verification;
    } else if (socket.tls_failure == ovix_tls_handshake_failed) {
      failure = ovix_http_failure::tls_failed;
    }
    if (error == net_err_timed_out) {
      std::snprintf(text, sizeof text, "no connection to %.100s:%d within %d seconds.", a.request.host, port,
                    connect_time_limit_ms / 1000);
    } else if (socket.tls_failure != ovix_tls_not_failed && socket.tls_failure_text[0]) {
      std::snprintf(text, sizeof text, "%.190s.", socket.tls_failure_text);
    } else if (error == net_err_refused) {
      std::snprintf(text, sizeof text, "the connection to %.100s:%d was refused.", a.request.host, port);
    } else if (error == net_err_host_unreachable || error == net_err_network_unreachable) {
      std::snprintf(text, sizeof text, "the server is unreachable.");
    } else {
      std::snprintf(text, sizeof text, "connect failed.");
    }
    a.fail(failure, text);
    return false;
  }
  processor.reset(new (std::nothrow) ovix_http_data_processor_oline);
  if (!processor) {
    a.fail(ovix_http_failure::out_of_memory, "out of memory.");
    return false;
  }
  processor->callback_user_data = this;
  processor->callback_connection_closing = &on_connection_closing;
  processor->callback_message_received = &on_message_received;
  processor->callback_message_complete = &on_message_complete;
  processor->callback_content_data_received = &on_content_data_received;
  processor->callback_content_body_get_tx_data = &on_content_body_get_tx_data;
  connected_host.clear();
  connected_host.append(a.request.host);
  return true;
}

bool ovix_http_connection::send_request(attempt& a, ovix_low_speed_window& speed) {
  ovix_http_failure failure = ovix_http_failure::none;
  if (send_queued(speed, &failure)) return true;
  a.fail(failure, failure == ovix_http_failure::send_timed_out ? "the server took no request for too long, giving up."
                                                               : "blocking write failed.");
  return false;
}

bool ovix_http_connection::send_queued(ovix_low_speed_window& speed, ovix_http_failure* failure) {
  char block[block_size];
  while (socket.get_state() == state_connected) {
    const int length = processor->get_tx_data(block, sizeof block);
    if (length <= 0) break;
    for (int sent = 0; sent < length;) {
      const int left = speed.time_left(clock_type::now());
      if (left == 0) {
        *failure = ovix_http_failure::send_timed_out;
        return false;
      }
      const int written =
          socket.blocking_write(block + sent, length - sent, left < transfer_wait_ms ? left : transfer_wait_ms);
      if (written < 0) {
        *failure = ovix_http_failure::send_failed;
        return false;
      }
      sent += written;  // 0: the wait passed; the same bytes are tried again
    }
  }
  if (socket.get_state() != state_connected) {
    *failure = ovix_http_failure::send_failed;
    return false;
  }
  return true;
}

bool ovix_http_connection::take_received(attempt& a, const char* data, int length) {
  if (processor->process_received_data(data, length) < 0) {
    a.fail(ovix_http_failure::protocol, "the response broke the protocol.");
    return true;
  }
  if (processor->receive_state() != ovix_http_receive_state::exchange_complete) return false;
  // The response ends the exchange. A byte beyond it in this read either
  // begins the response to the request ahead, kept for its exchange, or has
  // already ruled out the next request on this connection.
  const int taken = processor->last_taken_bytes();
  if (processor->request_ahead() && taken < length) pending_input.assign(data + taken, static_cast<size_t>(length - taken));
  return true;
}

void ovix_http_connection::receive_response(attempt& a, ovix_low_speed_window& speed) {
  if (!pending_input.empty()) {
    // Read with the response before: the beginning of this one.
    std::string input;
    input.swap(pending_input);
    a.response_byte_arrived = true;
    speed.add(static_cast<int>(input.size()), clock_type::now());
    if (take_received(a, input.data(), static_cast<int>(input.size()))) return;
  }
  char* const block = receive_block.get();
  for (;;) {
    const int left = speed.time_left(clock_type::now());
    if (left == 0) {
      char text[ovix_http_response::reason_capacity];
      std::snprintf(text, sizeof text, "fewer than %d bytes received in %g seconds, giving up.",
                    low_speed_limit_bytes, low_speed_window_ms / 1000.0);
      a.fail(ovix_http_failure::low_speed, text);
      return;
    }
    // Take what is already there without a wait; only an empty socket is waited on.
    int got = socket.nonblocking_read(block, receive_block_size);
    if (got == 0) {
      got = socket.blocking_read(block, receive_block_size, left < transfer_wait_ms ? left : transfer_wait_ms);
    }
    if (got > 0) {
      a.response_byte_arrived = true;
      speed.add(got, clock_type::now());
      if (take_received(a, block, got)) return;
    } else if (got < 0) {
      if (socket.last_read_error != 0) {
        a.fail(ovix_http_failure::connection_reset, "the connection broke before the response was complete.");
        return;
      }
      // A line or a body may end with the connection; then the response is whole.
      if (processor->process_end_of_input() < 0 && !a.message_completed) {
        a.fail(ovix_http_failure::connection_closed, "connection closed before the response was complete.");
      }
      return;
    }
  }
}

void ovix_http_connection::finish(attempt& a, bool success) {
  ovix_http_response& r = a.response;
  if (a.head_arrived && !a.body_wanted) {
    // Its status says all there is: whatever became of the body was dropped.
    r.outcome = outcome_of_status(r.status_code);
    r.failure = ovix_http_failure::none;
    r.reason[0] = 0;
  } else if (success) {
    r.outcome = ovix_http_outcome::complete;
  } else {
    r.outcome = ovix_http_outcome::failed;
    if (r.failure == ovix_http_failure::none) a.fail(ovix_http_failure::protocol, "the response broke the protocol.");
  }
  if (!success || r.outcome == ovix_http_outcome::failed) {
    output_file.reset();
    if (a.created_file) std::remove(a.sink.file_name);
  }
  const bool keep = a.message_completed && !a.ahead_unsent && socket.state == state_connected && processor &&
                    processor->connection_reusable();
  if (!keep) close();
  current = nullptr;
}

int ovix_http_connection::on_connection_closing(ovix_http_data_processor_oline*, void*) {
  // The processor rules out the next request itself; the exchange closes the
  // socket once it is over.
  return 1;
}

int ovix_http_connection::on_message_received(ovix_http_data_processor_oline* p, void* self) {
  auto* c = static_cast<ovix_http_connection*>(self);
  attempt& a = *c->current;
  ovix_http_response& r = a.response;
  r.status_code = p->status_code;
  copy_field(r.reason_phrase, ovix_http_response::field_capacity, p->reason_phrase);
  r.content_length = p->content_length;
  r.received_bytes = 0;
  copy_field(r.location, ovix_http_response::location_capacity, p->location);
  copy_field(r.content_range, ovix_http_response::field_capacity, p->content_range);
  copy_field(r.etag, ovix_http_response::field_capacity, p->etag);
  copy_field(r.last_modified, ovix_http_response::field_capacity, p->last_modified);
  copy_field(r.content_encoding, ovix_http_response::field_capacity, p->content_encoding);
  copy_field(r.date, ovix_http_response::field_capacity, p->date);
  copy_field(r.retry_after, ovix_http_response::field_capacity, p->retry_after);
  a.head_arrived = true;
  a.body_wanted = p->status_code == 200 || (p->status_code == 206 && a.request.partial_content_wanted);
  // A HEAD response announces the length of a body it does not carry.
  if (!a.body_wanted || a.request.method == ovix_http_method::head) return 1;
  if (a.sink.head_callback && !a.sink.head_callback(a.sink.head_user_data, r)) {
    a.fail(ovix_http_failure::sink_refused, "the head callback refused the response.");
    return 0;
  }

  if (c->maximum_body_length >= 0 && p->content_length > c->maximum_body_length) {
    char text[ovix_http_response::reason_capacity];
    std::snprintf(text, sizeof text, "the response announces %lld bytes, more than the %lld allowed.",
                  p->content_length, c->maximum_body_length);
    a.fail(ovix_http_failure::body_too_long, text);
    return 0;
  }
  if (!a.sink.file_name) return 1;
  c->output_file.reset(std::fopen(a.sink.file_name, "wb"));
  if (!c->output_file) {
    ovix_fixed_string text("unable to open output file '");
    text.append(a.sink.file_name).append("'.");
    a.fail(ovix_http_failure::file_failed, text.text);
    return 0;
  }
  // Pieces arrive in blocks of at most one read; a larger stdio buffer turns
  // them into fewer, larger writes.
  // (stdio ignores the size unless it is given the buffer too.)
  if (!c->file_buffer) c->file_buffer.reset(new (std::nothrow) char[file_buffer_size]);
  if (c->file_buffer) std::setvbuf(c->output_file.get(), c->file_buffer.get(), _IOFBF, file_buffer_size);
  a.created_file = true;
  return 1;
}

int ovix_http_connection::on_message_complete(ovix_http_data_processor_oline*, void* self) {
  auto* c = static_cast<ovix_http_connection*>(self);
  attempt& a = *c->current;
  if (c->output_file) {
    // Buffered bytes that cannot be flushed are lost: the file is not whole.
    if (c->output_file.close() != 0) {
      a.fail(ovix_http_failure::file_failed, "unable to write all data to disk.");
      return 0;
    }
  }
  a.message_completed = true;
  return 1;
}

int ovix_http_connection::on_content_data_received(ovix_http_data_processor_oline*, void* self, const char* data,
                                                   int length) {
  auto* c = static_cast<ovix_http_connection*>(self);
  attempt& a = *c->current;
  ovix_http_response& r = a.response;
  if (length <= 0) return 0;
  if (!a.body_wanted) {
    a.dropped_bytes += length;
    return a.dropped_bytes <= max_dropped_body_bytes ? 1 : 0;
  }
  if (c->maximum_body_length >= 0 && length > c->maximum_body_length - r.received_bytes) {
    char text[ovix_http_response::reason_capacity];
    std::snprintf(text, sizeof text, "the body grows past the %lld bytes allowed.", c->maximum_body_length);
    a.fail(ovix_http_failure::body_too_long, text);
    return 0;
  }
  if (r.received_bytes == 0) a.report_progress();

  if (!a.sink.file_name) {
    const int answer = a.sink.data_callback(a.sink.data_user_data, data, length);
    r.received_bytes += length;
    a.report_progress();
    if (!answer) a.fail(ovix_http_failure::sink_refused, "the data callback refused the data.");
    return answer;
  }
  if (std::fwrite(data, 1, static_cast<size_t>(length), c->output_file.get()) < static_cast<size_t>(length)) {
    a.fail(ovix_http_failure::file_failed, "unable to write all data to disk.");
    return 0;
  }
  if (a.sink.file_observer && !a.sink.file_observer(a.sink.file_observer_user_data, data, length)) {
    a.fail(ovix_http_failure::sink_refused, "the body observer refused the data.");
    return 0;
  }
  r.received_bytes += length;
  a.report_progress();
  return 1;
}

int ovix_http_connection::on_content_body_get_tx_data(ovix_http_data_processor_oline*, void*, char*, int) {
  return -1;  // requests here carry no body
}
