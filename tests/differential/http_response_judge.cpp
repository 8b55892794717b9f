// Judges HTTP responses with the message processor, as the downloader drives
// it: one GET with "Connection: close", the response's bytes, then the
// connection's orderly end. h11_differential.py sets its verdicts beside
// those of an independent parser.
//
// Input on stdin: cases, each a decimal byte count, a line feed and that many
// bytes. Output: one line per case, "complete <status> <body in hex>" or
// "failed". A case is fed whole or, when the count is preceded by '/', one
// byte per call.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ovix/http_data_processor.h"
#include "ovix/log.h"

namespace {

struct verdict {
  std::string body;
  int received = 0;  // final (non-interim) responses whose header block arrived
};

std::string judge(const std::string& response, bool byte_by_byte) {
  ovix_http_data_processor_oline p;
  verdict v;
  p.callback_user_data = &v;
  p.callback_connection_closing = [](ovix_http_data_processor_oline*, void*) { return 1; };
  p.callback_message_received = [](ovix_http_data_processor_oline* q, void* u) {
    if (q->status_code >= 200) ++static_cast<verdict*>(u)->received;
    return 1;
  };
  p.callback_message_complete = [](ovix_http_data_processor_oline*, void*) { return 1; };
  p.callback_content_data_received = [](ovix_http_data_processor_oline*, void* u, const char* data, int length) {
    static_cast<verdict*>(u)->body.append(data, static_cast<size_t>(length));
    return 1;
  };
  p.close_requested = 1;
  if (!p.start_http_GET("judge.test", "/")) std::abort();
  char request[8192];
  while (p.get_tx_data(request, sizeof request) > 0) {
  }

  int result = 1;
  const size_t step = byte_by_byte ? 1 : response.size();
  for (size_t offset = 0; offset < response.size() && result == 1; offset += step) {
    const size_t piece = response.size() - offset < step ? response.size() - offset : step;
    result = p.process_received_data(response.data() + offset, static_cast<int>(piece));
  }
  if (result < 0 || p.process_end_of_input() != 1) return "failed";
  std::string line = "complete " + std::to_string(p.status_code) + " ";
  static const char digits[] = "0123456789abcdef";
  for (unsigned char c : v.body) {
    line += digits[c >> 4];
    line += digits[c & 15];
  }
  return line;
}

}  // namespace

int main() {
  ovix_set_log_mask(0xffffffffu);  // failures are expected; keep the output to verdicts
  for (;;) {
    int c = std::getchar();
    if (c == EOF) break;
    const bool byte_by_byte = c == '/';
    if (byte_by_byte) c = std::getchar();
    size_t length = 0;
    for (; c >= '0' && c <= '9'; c = std::getchar()) length = length * 10 + static_cast<size_t>(c - '0');
    if (c != '\n') {
      std::fprintf(stderr, "bad case header\n");
      return 2;
    }
    std::string response(length, 0);
    if (length && std::fread(&response[0], 1, length, stdin) != length) {
      std::fprintf(stderr, "short case\n");
      return 2;
    }
    std::printf("%s\n", judge(response, byte_by_byte).c_str());
  }
  return 0;
}
