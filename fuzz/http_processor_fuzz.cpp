// Feeds arbitrary bytes to the HTTP message processor in client mode, in pieces
// whose sizes come from the input itself, then ends the input, and checks that
// the pieces change nothing: the events, the body and the outcome (at the end
// of input too) must equal those of the same bytes fed whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ovix/http_data_processor.h"
#include "ovix/log.h"

namespace {

struct observed {
  std::string events;
  std::string body;
  int result = 1;
  int state = 0;
};

int on_event(ovix_http_data_processor_oline* p, void* user, char tag) {
  auto* o = static_cast<observed*>(user);
  o->events += tag;
  o->events += std::to_string(p->status_code);
  return 1;
}

observed run(const uint8_t* data, size_t size, const uint8_t* split_sizes, size_t split_count, bool head) {
  observed o;
  ovix_http_data_processor_oline p;
  p.callback_user_data = &o;
  p.callback_connection_closing = [](ovix_http_data_processor_oline* q, void* u) { return on_event(q, u, 'X'); };
  p.callback_message_received = [](ovix_http_data_processor_oline* q, void* u) { return on_event(q, u, 'R'); };
  p.callback_message_complete = [](ovix_http_data_processor_oline* q, void* u) { return on_event(q, u, 'C'); };
  p.callback_content_data_received = [](ovix_http_data_processor_oline*, void* u, const char* bytes, int length) {
    if (length <= 0) std::abort();  // the processor never hands out empty pieces
    static_cast<observed*>(u)->body.append(bytes, static_cast<size_t>(length));
    return 1;
  };
  p.close_requested = 1;
  if (!p.start_http_GET("fuzz.test", "/")) std::abort();
  char request[8192];
  while (p.get_tx_data(request, sizeof request) > 0) {
  }
  if (head) std::strcpy(p.method, "HEAD");

  size_t offset = 0;
  for (size_t i = 0; offset < size; ++i) {
    size_t piece = split_count ? split_sizes[i % split_count] + 1u : size;
    if (piece > size - offset) piece = size - offset;
    o.result = p.process_received_data(reinterpret_cast<const char*>(data) + offset, static_cast<int>(piece));
    offset += piece;
    if (o.result != 1) break;
  }
  if (o.result == -1 && !p.failed()) std::abort();
  if (p.receive_state() == ovix_http_receive_state::length_body && p.body_received >= p.content_length) {
    std::abort();  // a counted body completes as soon as its length is reached
  }
  o.state = static_cast<int>(p.receive_state());
  // The connection ends after the bytes: that, too, must not depend on the pieces.
  const int end = p.process_end_of_input();
  if (end == 1 && p.receive_state() != ovix_http_receive_state::exchange_complete) std::abort();
  if (end == -1 && !p.failed()) std::abort();
  o.events += end == 1 ? " end-complete" : " end-cut";
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ovix_set_log_mask(0xffffffffu);  // the warnings are expected; keep the output quiet
  // Layout: one flag byte, a count of split sizes, the split sizes, the response bytes.
  if (size < 2) return 0;
  const bool head = data[0] & 1;
  size_t split_count = data[1] % 16;
  if (split_count > size - 2) split_count = size - 2;
  const uint8_t* split_sizes = data + 2;
  const uint8_t* response = split_sizes + split_count;
  const size_t response_size = size - 2 - split_count;

  const observed whole = run(response, response_size, nullptr, 0, head);
  const observed pieces = run(response, response_size, split_sizes, split_count, head);
  if (whole.events != pieces.events || whole.body != pieces.body || whole.result != pieces.result ||
      whole.state != pieces.state) {
    std::abort();
  }
  if (whole.body.size() > response_size) std::abort();
  return 0;
}
