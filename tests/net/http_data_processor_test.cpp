/*
 * Drives ovix_http_data_processor_oline as an HTTP/1.x client and as a server. Bytes are fed
 * through process_received_data, the bytes it queues are read back through get_tx_data, and its
 * callbacks are observed through a recorder. Client tests first send a request with start_http_GET
 * or start_request, because the method and close_requested set then decide how the response is
 * framed and whether the connection stays usable. The framing table is run whole, one byte per
 * call, and split at each byte, so parsing must not depend on where reads end. The tables expect 1
 * when all input was taken, 0 when processing stopped with input left over or after a 400 answer,
 * and -1 when the processor failed.
 */
#include "ovix/http_data_processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "log_capture.h"

namespace {

using namespace std::string_literals;
using state = ovix_http_receive_state;

// Records what the processor reports: the events in order ("R<status>" headers
// complete, "C" message complete, "X" connection closing) and the body bytes.
struct recorder {
  // Events are joined with single spaces in call order, for example "R200 C X".
  std::string events;
  std::string body;
  int data_calls = 0;
  // With fail_data_after at 1, the first data call is accepted and every later one answers 0. At
  // -1 every call is accepted.
  int fail_data_after = -1;  // the data callback answers 0 from this call on

  void add(const std::string& event) { events += events.empty() ? event : " " + event; }

  // Every callback receives this recorder back as its user data pointer and casts it. All of them
  // answer 1, which lets processing go on; only the data callback can be made to answer 0.
  void attach(ovix_http_data_processor_oline& p) {
    p.callback_user_data = this;
    p.callback_connection_closing = [](ovix_http_data_processor_oline*, void* self) {
      static_cast<recorder*>(self)->add("X");
      return 1;
    };
    p.callback_message_received = [](ovix_http_data_processor_oline* processor, void* self) {
      // status_code is read when the header block completes. A server-side processor has parsed a
      // request there, so it records "R0".
      static_cast<recorder*>(self)->add("R" + std::to_string(processor->status_code));
      return 1;
    };
    p.callback_message_complete = [](ovix_http_data_processor_oline*, void* self) {
      static_cast<recorder*>(self)->add("C");
      return 1;
    };
    p.callback_content_data_received = [](ovix_http_data_processor_oline*, void* self, const char* data,
                                          int length) {
      auto* r = static_cast<recorder*>(self);
      // The count is checked before it grows: with fail_data_after at 1, call 0 passes and raises
      // data_calls to 1, and the next call is refused.
      if (r->fail_data_after >= 0 && r->data_calls >= r->fail_data_after) return 0;
      ++r->data_calls;
      r->body.append(data, static_cast<size_t>(length));
      return 1;
    };
  }
};

// Pulls everything queued for sending, 8192 bytes at a time, and stops at the first answer of 0 or
// -1.
std::string drain_tx(ovix_http_data_processor_oline& p) {
  std::string out;
  char buffer[8192];
  for (int n; (n = p.get_tx_data(buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
  return out;
}

// A client processor set up as the downloader sets it, with its request sent.
void start_client(ovix_http_data_processor_oline& p, recorder& r, const char* method = nullptr) {
  r.attach(p);
  // close_requested is set before the request goes out, so the request asks the server to close.
  p.close_requested = 1;
  ASSERT_EQ(p.start_http_GET("example.test", "/file"), 1);
  // The request bytes are drained so that the tests start with an empty send queue.
  drain_tx(p);
  // The method is replaced only after the request is sent. The bytes stay a GET while response
  // parsing acts as for the named method, as the HEAD cases need.
  if (method) std::snprintf(p.method, sizeof p.method, "%s", method);
}

struct outcome {
  int result = 1;  // the first result other than 1, else 1
  std::string events;
  std::string body;
  state final_state = state::awaiting_first_line;  // before the end of input
  int end_of_input = 0;                             // what process_end_of_input answers then
  int status = 0;
};

// Feeds the input in pieces ending at the cuts, stopping at the first result
// other than 1, then tells the processor that the input ended.
outcome feed(const std::string& input, const std::vector<size_t>& cuts, const char* method) {
  ovix_http_data_processor_oline p;
  recorder r;
  start_client(p, r, method);
  outcome o;
  size_t start = 0;
  std::vector<size_t> ends = cuts;
  ends.push_back(input.size());
  for (size_t end : ends) {
    // Skips a cut of 0 or one not past the previous end, so that no call is made with zero bytes.
    if (end <= start) continue;
    const int result = p.process_received_data(input.data() + start, static_cast<int>(end - start));
    start = end;
    // Later pieces are never fed once a call answers 0 or -1, which is how the table records the
    // first such result.
    if (result != 1) {
      o.result = result;
      break;
    }
  }
  // The state is taken before process_end_of_input, which can move it. A close-delimited body, for
  // example, is still in close_delimited_body here and is completed only by the end of input.
  o.final_state = p.receive_state();
  // process_end_of_input is called even after a failure; the table then expects -1.
  o.end_of_input = p.process_end_of_input();
  o.events = r.events;
  o.body = r.body;
  o.status = p.status_code;
  return o;
}

// One framing_case describes a response, the first result other than 1, the events and body seen,
// the state before the end of input, and what the end of input answers. A null method leaves the
// request a GET.
struct framing_case {
  const char* name;
  std::string response;
  int result;
  std::string events;  // including those that the end of input brings
  std::string body;
  state final_state;
  int end_of_input;    // 1 the response is whole at the connection's end, -1 not
  const char* method = nullptr;
};

const std::string alphabet26 = "abcdefghijklmnopqrstuvwxyz";
const std::string ok_chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

std::string repeated(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// A response without body whose header block (status line, fields and the
// empty line) takes exactly total bytes.
std::string header_block_of(size_t total) {
  const std::string head =
      "HTTP/1.1 200 OK\r\n" + repeated("X-Long: " + std::string(5000, 'a') + "\r\n", 13) + "Content-Length: 0\r\n";
  const std::string pad_field = "X-Pad: \r\n";
  return head + "X-Pad: " + std::string(total - head.size() - pad_field.size() - 2, 'b') + "\r\n\r\n";
}

// Each row runs through all three feeding patterns of FramingTest. "X" follows "C" because
// start_client asks to close. Example: "Content-Length without a blank after the colon" declares 5
// bytes but sends "hello world". The body is "hello", the processor stops with " world" untaken
// and answers 0, and the end of input then finds the exchange whole and answers 1. Rows that end
// in state failed expect -1 from every later call, including the end of input.
const framing_case framing_cases[] = {
    {"content length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Type: text/plain\r\n\r\nhello", 1,
     "R200 C X", "hello", state::exchange_complete, 1},
    {"content length zero", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 1, "R200 C X", "",
     state::exchange_complete, 1},
    {"content length not reached", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", 1, "R200", "hello",
     state::length_body, -1},
    {"chunked", ok_chunked + "5\r\nhello\r\n0\r\n\r\n", 1, "R200 C X", "hello", state::exchange_complete, 1},
    {"chunked with extensions and trailers",
     ok_chunked + "1A;name=\"v\"\r\n" + alphabet26 +
         "\r\n3 ; x\r\nend\r\n0;last\r\nX-Checksum: 1\r\nX-Note: HTTP/1.1 999 not a status line\r\n\r\n",
     1, "R200 C X", alphabet26 + "end", state::exchange_complete, 1},
    {"chunked cut after its last chunk", ok_chunked + "2\r\nok\r\n0\r\n", 1, "R200", "ok", state::chunk_trailer,
     -1},
    {"chunked cut inside the trailer", ok_chunked + "2\r\nok\r\n0\r\nX-A: 1\r\n", 1, "R200", "ok",
     state::chunk_trailer, -1},
    {"chunked cut inside chunk data", ok_chunked + "9\r\nhell", 1, "R200", "hell", state::chunk_data, -1},
    {"chunked cut before the last chunk", ok_chunked + "2\r\nok\r\n", 1, "R200", "ok", state::chunk_size_line, -1},
    {"LF line ends", "HTTP/1.1 200 OK\nContent-Length: 3\n\nabc", 1, "R200 C X", "abc", state::exchange_complete,
     1},
    // A CR without its LF ends no line: the message fails (RFC 9112, 2.2).
    {"CR line ends", "HTTP/1.1 200 OK\rContent-Length: 3\r\rabc", -1, "", "", state::failed, -1},
    {"LF CR line ends", "HTTP/1.1 200 OK\n\rContent-Length: 3\n\r\n\rabc", -1, "", "", state::failed, -1},
    {"CR inside a field value", "HTTP/1.1 200 OK\r\nX-A: a\rb\r\nContent-Length: 0\r\n\r\n", -1, "", "",
     state::failed, -1},
    {"CR inside the status line", "HTTP/1.1 200 O\rK\r\nContent-Length: 0\r\n\r\n", -1, "", "", state::failed, -1},
    {"CR at the connection's end", "HTTP/1.0 200 OK\r\nX-A: 1\r", 1, "", "", state::header_block, -1},
    {"LF then CR LF ends the header block", "HTTP/1.1 200 OK\nContent-Length: 3\n\r\nabc", 1, "R200 C X", "abc",
     state::exchange_complete, 1},
    // Chunk framing lines end with CR LF only, LF line ends elsewhere.
    {"chunked with LF line ends", "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n3\nabc\n0\n\n", -1, "R200", "",
     state::failed, -1},
    {"LF after chunk data", ok_chunked + "3\r\nabc\n0\r\n\r\n", -1, "R200", "abc", state::failed, -1},
    {"chunk size one too large, CR counted as data", ok_chunked + "4\r\nabc\r\n0\r\n\r\n", -1, "R200", "abc\r",
     state::failed, -1},
    {"CR alone after a chunk size", ok_chunked + "3\rabc\r\n0\r\n\r\n", -1, "R200", "", state::failed, -1},
    {"LF trailer lines", ok_chunked + "3\r\nabc\r\n0\r\nX-T: 1\n\nafter", 0, "R200 C X", "abc",
     state::exchange_complete, 1},
    {"LF ending the trailer", ok_chunked + "3\r\nabc\r\n0\r\n\n", 1, "R200 C X", "abc",
     state::exchange_complete, 1},
    {"NUL in a chunk size line", ok_chunked + "1\0" "0\r\nx\r\n0\r\n\r\n"s, -1, "R200", "", state::failed, -1},
    {"bare LF empty body complete at once", "HTTP/1.1 200 OK\nContent-Length: 0\n\n", 1, "R200 C X", "",
     state::exchange_complete, 1},
    {"bare CR empty body", "HTTP/1.1 200 OK\rContent-Length: 0\r\r", -1, "", "", state::failed, -1},
    {"bare LF body to the close", "HTTP/1.0 200 OK\n\nabc\n", 1, "R200 C X", "abc\n",
     state::close_delimited_body, 1},
    {"empty lines before the status line", "\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 1, "R200 C X",
     "ok", state::exchange_complete, 1},
    {"204 with a length has no body", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", 1, "R204 C X", "",
     state::exchange_complete, 1},
    {"304 with a length has no body", "HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n", 1, "R304 C X", "",
     state::exchange_complete, 1},
    // Interim responses are passed over: only the final one reaches the owner.
    {"1xx then the final response",
     "HTTP/1.1 100 Continue\r\nContent-Length: 9\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 1,
     "R200 C X", "ok", state::exchange_complete, 1},
    {"103 and 100 then the final response",
     "HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\nHTTP/1.1 100 Continue\r\n\r\n"
     "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
     1, "R200 C X", "ok", state::exchange_complete, 1},
    {"1xx alone is no response", "HTTP/1.1 100 Continue\r\n\r\n", 1, "", "", state::awaiting_first_line, -1},
    {"101 fails", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", -1, "", "",
     state::failed, -1},
    {"HEAD response with a length has no body", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", 1, "R200 C X", "",
     state::exchange_complete, 1, "HEAD"},
    {"status line without reason phrase", "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok", 1, "R200 C X", "ok",
     state::exchange_complete, 1},
    {"empty reason phrase", "HTTP/1.1 404 \r\nContent-Length: 2\r\n\r\nno", 1, "R404 C X", "no",
     state::exchange_complete, 1},
    // The version is "HTTP/1." and one digit; a later minor version reads as 1.1.
    {"HTTP/1.2 reads as 1.1", "HTTP/1.2 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n", 1,
     "R200 C X", "x", state::exchange_complete, 1},
    {"version HTTP/9", "HTTP/9 200 OK\r\nContent-Length: 0\r\n\r\n", -1, "", "", state::failed, -1},
    {"version HTTP/2.0", "HTTP/2.0 200 OK\r\nContent-Length: 0\r\n\r\n", -1, "", "", state::failed, -1},
    {"version HTTP/x.y", "HTTP/x.y 200 OK\r\nContent-Length: 0\r\n\r\n", -1, "", "", state::failed, -1},
    {"version in small letters", "http/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", -1, "", "", state::failed, -1},
    {"version of two minor digits", "HTTP/1.10 200 OK\r\nContent-Length: 0\r\n\r\n", -1, "", "", state::failed,
     -1},
    {"version without a minor digit", "HTTP/1. 200 OK\r\nContent-Length: 0\r\n\r\n", -1, "", "", state::failed,
     -1},
    // The body is passed on as sent; the owner's checks judge it.
    {"Content-Encoding leaves the body as sent",
     "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 3\r\n\r\n\x1f\x8b\x08", 1, "R200 C X",
     "\x1f\x8b\x08", state::exchange_complete, 1},
    {"status 0", "HTTP/1.1 0 Zero\r\n\r\n", -1, "", "", state::failed, -1},
    {"status below 100", "HTTP/1.1 099 Low\r\nContent-Length: 0\r\n\r\n", -1, "", "", state::failed, -1},
    {"status of more than three digits", "HTTP/1.1 2000 OK\r\n\r\n", -1, "", "", state::failed, -1},
    {"status followed by letters", "HTTP/1.1 200abc OK\r\n\r\n", -1, "", "", state::failed, -1},
    {"empty reply", "", 1, "", "", state::awaiting_first_line, -1},
    {"close inside the header block", "HTTP/1.1 200 OK\r\nContent-Len", 1, "", "", state::header_block, -1},
    {"close before the empty line", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n", 1, "", "", state::header_block, -1},
    {"Content-Length without a blank after the colon", "HTTP/1.1 200 OK\r\nContent-Length:5\r\n\r\nhello world", 0,
     "R200 C X", "hello", state::exchange_complete, 1},
    {"Content-Length with blanks around its value", "HTTP/1.1 200 OK\r\nContent-Length: \t 2 \t\r\n\r\nok", 1,
     "R200 C X", "ok", state::exchange_complete, 1},
    {"negative Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nhello", -1, "", "", state::failed, -1},
    {"Content-Length with a plus sign", "HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\nhello", -1, "", "",
     state::failed, -1},
    {"non-numeric Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: five\r\n\r\nhello", -1, "", "",
     state::failed, -1},
    {"Content-Length followed by text", "HTTP/1.1 200 OK\r\nContent-Length: 5 five\r\n\r\nhello", -1, "", "",
     state::failed, -1},
    // Counted in 64 bits: 2^32 + 5 cut to 32 bits would end the body after five bytes.
    {"Content-Length beyond 32 bits", "HTTP/1.1 200 OK\r\nContent-Length: 4294967301\r\n\r\nhello", 1, "R200",
     "hello", state::length_body, -1},
    {"Content-Length of 2^63 - 1", "HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775807\r\n\r\nhello", 1,
     "R200", "hello", state::length_body, -1},
    {"Content-Length of 2^63", "HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775808\r\n\r\nhello", -1, "",
     "", state::failed, -1},
    {"Content-Length of 2^64 + 5", "HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551621\r\n\r\nhello", -1,
     "", "", state::failed, -1},
    {"two different Content-Length values",
     "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc", -1, "", "", state::failed, -1},
    {"two equal Content-Length values", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc", 1,
     "R200 C X", "abc", state::exchange_complete, 1},
    {"Content-Length as a list", "HTTP/1.1 200 OK\r\nContent-Length: 3, 3\r\n\r\nabc", -1, "", "", state::failed,
     -1},
    {"gzip before chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", -1,
     "", "", state::failed, -1},
    {"gzip with a length", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nContent-Length: 0\r\n\r\n", -1, "", "",
     state::failed, -1},
    {"chunked beside a length", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\nabc", -1,
     "", "", state::failed, -1},
    {"chunked on HTTP/1.0", "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", -1, "",
     "", state::failed, -1},
    {"chunked twice", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", -1, "",
     "", state::failed, -1},
    {"empty Transfer-Encoding", "HTTP/1.1 200 OK\r\nTransfer-Encoding:\r\n\r\nabc", -1, "", "", state::failed, -1},
    {"chunked in capitals", "HTTP/1.1 200 OK\r\nTransfer-Encoding: CHUNKED\r\n\r\n1\r\nx\r\n0\r\n\r\n", 1,
     "R200 C X", "x", state::exchange_complete, 1},
    {"folded Transfer-Encoding", "HTTP/1.1 200 OK\r\nTransfer-Encoding:\r\n chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n", 1,
     "R200 C X", "x", state::exchange_complete, 1},
    {"folded line joins with one space",
     "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nX-A: a\r\n \t b\r\n\r\nx", 1, "R200 C X", "x",
     state::exchange_complete, 1},
    {"folded line at the start of the fields", "HTTP/1.1 200 OK\r\n Content-Length: 1\r\n\r\nx", -1, "", "",
     state::failed, -1},
    {"close-delimited body", "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n\r\nbody\r\n", 1,
     "R200 C X", "\r\nbody\r\n", state::close_delimited_body, 1},
    {"bytes after a complete response",
     "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nabHTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nxyz", 0,
     "R200 C X", "ab", state::exchange_complete, 1},
    {"bytes after the last chunk",
     ok_chunked + "2\r\nab\r\n0\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nxyz", 0, "R200 C X", "ab",
     state::exchange_complete, 1},
    {"zero-padded chunk size", ok_chunked + "000000000000000000000a\r\n0123456789\r\n0000\r\n\r\n", 1, "R200 C X",
     "0123456789", state::exchange_complete, 1},
    {"zero-padded chunk size beyond 20 digits", ok_chunked + std::string(40, '0') + "3\r\nabc\r\n0\r\n\r\n", 1,
     "R200 C X", "abc", state::exchange_complete, 1},
    {"chunk size above the largest int", ok_chunked + "80000000\r\nabc", -1, "R200", "", state::failed, -1},
    {"chunk size of many digits", ok_chunked + "FFFFFFFFFFFFFFFFFFFFFFFF\r\nabc", -1, "R200", "", state::failed, -1},
    {"largest chunk size is accepted", ok_chunked + "7fffffff\r\nabc", 1, "R200", "abc", state::chunk_data, -1},
    {"chunk size without hexadecimal digits", ok_chunked + "zz\r\nabc", -1, "R200", "", state::failed, -1},
    {"chunk size followed by text", ok_chunked + "5x\r\nhello\r\n0\r\n\r\n", -1, "R200", "", state::failed, -1},
    {"chunk size with a sign", ok_chunked + "+5\r\nhello\r\n0\r\n\r\n", -1, "R200", "", state::failed, -1},
    {"chunk size with 0x", ok_chunked + "0x5\r\nhello\r\n0\r\n\r\n", -1, "R200", "", state::failed, -1},
    {"chunk size after a blank", ok_chunked + " 5\r\nhello\r\n0\r\n\r\n", -1, "R200", "", state::failed, -1},
    {"empty chunk size line", ok_chunked + "\r\nabc", -1, "R200", "", state::failed, -1},
    {"non-empty line after chunk data", ok_chunked + "5\r\nhelloX\r\n0\r\n\r\n", -1, "R200", "hello", state::failed,
     -1},
    {"malformed trailer field", ok_chunked + "0\r\nnot a field\r\n\r\n", -1, "R200", "", state::failed, -1},
    {"request line where a response is due", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", -1, "", "", state::failed, -1},
    {"field line without a colon", "HTTP/1.1 200 OK\r\nContent-Length 5\r\n\r\nhello", -1, "", "", state::failed,
     -1},
    {"blank before the colon", "HTTP/1.1 200 OK\r\nContent-Length : 5\r\n\r\nhello", -1, "", "", state::failed, -1},
    {"NUL in a field line", "HTTP/1.1 200 OK\r\nContent-Length: 5\0 9\r\n\r\nhello"s, -1, "", "",
     state::failed, -1},
    {"404 with a body", "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone", 1, "R404 C X", "gone",
     state::exchange_complete, 1},
    {"unknown headers and a questionable Connection line",
     "HTTP/1.1 200 OK\r\nX-Thing: y\r\nConnection: keep-alive, upgrade\r\nContent-Length: 1\r\n\r\n!", 1,
     "R200 C X", "!", state::exchange_complete, 1},
    // Bounds.
    {"field line that does not fit the line buffer",
     "HTTP/1.1 200 OK\r\nX-Long: " + std::string(5992, 'a') + "\r\nContent-Length: 0\r\n\r\n", -1, "", "",
     state::failed, -1},
    {"field line that just fits the line buffer",
     "HTTP/1.1 200 OK\r\nX-Long: " + std::string(5991, 'a') + "\r\nContent-Length: 0\r\n\r\n", 1, "R200 C X", "",
     state::exchange_complete, 1},
    {"header block beyond 64 KiB",
     "HTTP/1.1 200 OK\r\n" + repeated("X-Long: " + std::string(5000, 'a') + "\r\n", 14) + "Content-Length: 0\r\n\r\n",
     -1, "", "", state::failed, -1},
    {"header block of exactly 64 KiB", header_block_of(64 * 1024), 1, "R200 C X", "", state::exchange_complete, 1},
    {"header block one byte over 64 KiB", header_block_of(64 * 1024 + 1), -1, "", "", state::failed, -1},
    {"header block of 200 lines",
     "HTTP/1.1 200 OK\r\n" + repeated("X-A: 1\r\n", 197) + "Content-Length: 0\r\n\r\n", 1, "R200 C X", "",
     state::exchange_complete, 1},
    {"header block of 201 lines",
     "HTTP/1.1 200 OK\r\n" + repeated("X-A: 1\r\n", 198) + "Content-Length: 0\r\n\r\n", -1, "", "", state::failed,
     -1},
    {"endless empty lines before the status line", repeated("\r\n", 201) + "HTTP/1.1 200 OK\r\n\r\n", -1, "", "",
     state::failed, -1},
    {"endless interim responses", repeated("HTTP/1.1 100 Continue\r\n\r\n", 101) + "HTTP/1.1 200 OK\r\n\r\n", -1,
     "", "", state::failed, -1},
    {"trailers count with the header block",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + repeated("X-A: 1\r\n", 100) + "\r\n0\r\n" +
         repeated("X-T: 1\r\n", 100) + "\r\n",
     -1, "R200", "", state::failed, -1},
    {"chunk extensions of 4 KiB", ok_chunked + "1;" + std::string(4094, 'e') + "\r\nx\r\n0\r\n\r\n", 1, "R200 C X",
     "x", state::exchange_complete, 1},
    {"chunk extensions beyond 4 KiB", ok_chunked + "1;" + std::string(4095, 'e') + "\r\nx\r\n0\r\n\r\n", -1, "R200",
     "", state::failed, -1},
};

class FramingTest : public ::testing::TestWithParam<framing_case> {
 protected:
  // Compares all five outcomes against the row. The label names the feeding pattern and split, so
  // a failure shows which split broke it.
  void check(const outcome& o, const std::string& how) {
    const framing_case& c = GetParam();
    SCOPED_TRACE(how);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.events, c.events);
    EXPECT_EQ(o.body, c.body);
    EXPECT_EQ(o.final_state, c.final_state);
    EXPECT_EQ(o.end_of_input, c.end_of_input);
  }
  log_capture log_;  // keeps the protocol warnings out of the test output
};

// Feeds the whole response in one call.
TEST_P(FramingTest, Whole) { check(feed(GetParam().response, {}, GetParam().method), "whole"); }

TEST_P(FramingTest, OneBytePerCall) {
  const std::string& input = GetParam().response;
  std::vector<size_t> cuts;
  // Cuts at every offset from 1 to size − 1, so every call carries exactly one byte.
  for (size_t i = 1; i < input.size(); ++i) cuts.push_back(i);
  check(feed(input, cuts, GetParam().method), "one byte per call");
}

TEST_P(FramingTest, SplitAtEveryByte) {
  const std::string& input = GetParam().response;
  // The large bound cases are cut at every byte near their ends and at a
  // stride in between, which keeps them quick and still meets every kind of
  // boundary.
  const size_t stride = input.size() > 2000 ? 61 : 1;
  for (size_t cut = 1; cut < input.size(); ++cut) {
    // The skip applies only to inputs over 2000 bytes. For a 65536-byte block, cuts 1 to 200 and
    // the last 200 are all tried, and in between only multiples of 61.
    if (stride > 1 && cut > 200 && cut + 200 < input.size() && cut % stride != 0) continue;
    check(feed(input, {cut}, GetParam().method), "split at " + std::to_string(cut));
    // Stops at the first split that fails, so that one fault does not repeat for thousands of
    // splits.
    if (HasFailure()) return;
  }
}

// Test parameter names may hold only letters, digits and underscores, so each other character
// becomes '_'. For example, "content length" becomes "content_length".
INSTANTIATE_TEST_SUITE_P(Responses, FramingTest, ::testing::ValuesIn(framing_cases),
                         [](const ::testing::TestParamInfo<framing_case>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p) {
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

TEST(HttpProcessorResponse, HeaderFieldsAreParsed) {
  ovix_http_data_processor_oline p;
  recorder r;
  start_client(p, r);
  // The Content-Type value continues on a folded line. The expected text shows the fold and its
  // surrounding blanks joined as one space, and the trailing blank dropped.
  const std::string response =
      "HTTP/1.1 200 Very Fine Indeed\r\nContent-Type: text/html;\r\n \t charset=utf-8 \r\nContent-Encoding: gzip\r\n"
      "Content-Length: 0\r\n\r\n";
  ASSERT_EQ(p.process_received_data(response.data(), static_cast<int>(response.size())), 1);
  EXPECT_EQ(p.status_code, 200);
  EXPECT_STREQ(p.reason_phrase, "Very Fine Indeed");
  EXPECT_STREQ(p.version_text, "HTTP/1.1");
  // version_number holds major × 10 + minor, so 1.1 gives 11.
  EXPECT_EQ(p.version_number, 11);
  EXPECT_EQ(p.content_type, ovix_content_type_text_html);
  EXPECT_STREQ(p.content_type_text, "text/html; charset=utf-8");
  EXPECT_EQ(p.content_length, 0);
  EXPECT_STREQ(p.first_line.text, "HTTP/1.1 200 Very Fine Indeed");
  // Kept so that a failure can name it; the body was never decoded.
  EXPECT_STREQ(p.content_encoding, "gzip");
}

// Each bad field line gives exactly one warning with class bits 64; the questionable Connection
// line gives 128. Module 3 is the same module the cookie setters log under.
TEST(HttpProcessorResponse, WarningsNameTheLine) {
  struct warning_case {
    std::string response;
    const char* message;
    uint32_t class_bits;
  };
  const warning_case cases[] = {
      {"HTTP/9 200 OK\r\n", "Warning in ovix_http_data_processor_oline::header_line_parse(), failed to parse response line 'HTTP/9 200 OK'.", 64},
      {"HTTP/1.1 200 OK\r\nContent-Length: x\r\n", "Warning in ovix_http_data_processor_oline::header_line_parse(), got bad content length, line: Content-Length: x", 64},
      {"HTTP/1.1 200 OK\r\nContent-Type:\r\n", "Warning in ovix_http_data_processor_oline::header_line_parse(), got bad content type line: Content-Type:", 64},
      {"HTTP/1.1 200 OK\r\nConnection:\r\n", "Warning in ovix_http_data_processor_oline::header_line_parse(), got bad Connection: line: Connection:", 64},
      {"HTTP/1.1 200 OK\r\nConnection: close, upgrade\r\n", "Warning in ovix_http_data_processor_oline::header_line_parse(), got questionable Connection: line: Connection: close, upgrade", 128},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding:\r\n", "Warning in ovix_http_data_processor_oline::header_line_parse(), got bad transfer encoding line: Transfer-Encoding:", 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.response);
    log_capture log;
    ovix_http_data_processor_oline p;
    recorder r;
    start_client(p, r);
    // A field is read once the next line shows that no continuation follows.
    const std::string input = c.response + "X-Next: 1\r\n";
    p.process_received_data(input.data(), static_cast<int>(input.size()));
    // On a count mismatch the first message is printed, to show what was logged instead.
    ASSERT_EQ(log.messages().size(), 1u) << (log.messages().empty() ? "" : log.messages()[0].text);
    EXPECT_EQ(log.messages()[0].text, c.message);
    EXPECT_EQ(log.messages()[0].class_bits, c.class_bits);
    EXPECT_EQ(log.messages()[0].module, 3);
  }
}

TEST(HttpProcessorResponse, CallbackAnsweringZeroFailsTheProcessing) {
  ovix_http_data_processor_oline p;
  recorder r;
  start_client(p, r);
  // The first data call, with "abc", is accepted. The call with "def" is refused, so the second
  // read answers -1 and its bytes never reach the body.
  r.fail_data_after = 1;
  const std::string response = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabc";
  EXPECT_EQ(p.process_received_data(response.data(), static_cast<int>(response.size())), 1);
  EXPECT_EQ(p.process_received_data("def", 3), -1);
  EXPECT_EQ(p.receive_state(), state::failed);
  // Once failed, the processor answers -1 to any input, even zero bytes, answers -1 to
  // get_tx_data, and refuses a new request with 0.
  EXPECT_EQ(p.process_received_data("x", 1), -1) << "a failed processor refuses all input";
  EXPECT_EQ(p.get_tx_data(nullptr, 10), -1);
  EXPECT_EQ(p.start_http_GET("h", "/"), 0);
  EXPECT_EQ(r.body, "abc");
  EXPECT_EQ(p.process_received_data("x", 0), -1);
}

TEST(HttpProcessorResponse, VersionNumbers) {
  // Other versions fail the response (the framing table).
  const std::pair<const char*, int> cases[] = {
      {"HTTP/1.0 200 OK", 10}, {"HTTP/1.1 200 OK", 11}, {"HTTP/1.2 200 OK", 11}, {"HTTP/1.9 200 OK", 11},
  };
  for (const auto& [status_line, version] : cases) {
    ovix_http_data_processor_oline p;
    recorder r;
    start_client(p, r);
    const std::string response = std::string(status_line) + "\r\nContent-Length: 0\r\n\r\n";
    EXPECT_EQ(p.process_received_data(response.data(), static_cast<int>(response.size())), 1);
    EXPECT_EQ(p.version_number, version) << status_line;
  }
}

TEST(HttpProcessorResponse, ContentTypeCodes) {
  // Matching ignores case and stops at a ';' or blank after the type, so "TEXT/HTML;charset=x"
  // gives 2 and "application/json ; q=1" gives 13. A longer name such as "text/plainer" gets the
  // catch-all 99, as does an unlisted type.
  const std::pair<const char*, int> cases[] = {
      {"text/plain", 1},
      {"TEXT/HTML;charset=x", 2},
      {"application/x-www-form-urlencoded", 10},
      {"application/xml", 11},
      {"application/rss+xml", 12},
      {"application/json ; q=1", 13},
      {"application/octet-stream", 14},
      {"image/png", 99},
      {"text/plainer", 99},
  };
  for (const auto& [text, code] : cases) EXPECT_EQ(classify_content_type(text), code) << text;
}

// ---- One connection, several exchanges ----------------------------------

// A client processor set up as a kept connection sets it: no close asked.
void start_kept_client(ovix_http_data_processor_oline& p, recorder& r, const char* method = "GET") {
  r.attach(p);
  ASSERT_EQ(p.start_request(method, "example.test", "/file", nullptr), 1);
  drain_tx(p);
}

// connection_reusable is 1 only when the response is whole, framed by its own length, followed by
// no further bytes, and not closing. Closing means Connection: close in any case or among options,
// HTTP/1.0 without keep-alive, or a request that asked to close. 204, 304, HEAD and an interim
// response before the final one leave it reusable.
TEST(HttpProcessorKeepAlive, WhetherTheConnectionCarriesTheNextRequest) {
  struct reuse_case {
    const char* name;
    std::string response;
    int reusable;
    const char* method = "GET";
    bool close_requested = false;
  };
  const reuse_case cases[] = {
      {"length body ending with the input", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 1},
      {"chunked body ending with the input", ok_chunked + "5\r\nhello\r\n0\r\n\r\n", 1},
      {"empty body", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 1},
      {"204 without a body", "HTTP/1.1 204 No Content\r\n\r\n", 1},
      {"304 without a body", "HTTP/1.1 304 Not Modified\r\nContent-Length: 99\r\n\r\n", 1},
      {"HEAD response announcing a length", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", 1, "HEAD"},
      {"interim response before the final one",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx", 1},
      {"HTTP/1.0 offering keep-alive", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 1\r\n\r\nx", 1},
      {"a byte after the response", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloH", 0},
      {"a response after the response", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", 0},
      {"Connection: close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 1\r\n\r\nx", 0},
      {"Connection: close among options",
       "HTTP/1.1 200 OK\r\nConnection: keep-alive, Close\r\nContent-Length: 1\r\n\r\nx", 0},
      {"HTTP/1.0 without keep-alive", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx", 0},
      {"body up to the connection's end", "HTTP/1.1 200 OK\r\n\r\nabc", 0},
      {"response not yet whole", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhell", 0},
      {"broken framing", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello", 0},
      {"the request asked to close", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 0, "GET", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_capture log;
    ovix_http_data_processor_oline p;
    recorder r;
    // Set before start_kept_client so that the request itself asks to close.
    p.close_requested = c.close_requested ? 1 : 0;
    start_kept_client(p, r, c.method);
    p.process_received_data(c.response.data(), static_cast<int>(c.response.size()));
    EXPECT_EQ(p.connection_reusable(), c.reusable);
    // A body that the connection's end completes never leaves it usable.
    p.process_end_of_input();
    EXPECT_EQ(p.connection_reusable(), c.reusable) << "after the end of input";
  }
}

TEST(HttpProcessorKeepAlive, SeveralResponsesOneAfterAnother) {
  struct exchange_case {
    const char* method;
    std::string response;
    std::string events;  // of this exchange
    std::string body;
  };
  // No "X" appears because no close is asked. Each row is a fresh exchange on the same processor,
  // which must reset per-response state in between.
  const exchange_case exchanges[] = {
      {"GET", "HTTP/1.1 200 OK\r\nETag: \"a\"\r\nContent-Length: 5\r\n\r\nhello", "R200 C", "hello"},
      {"GET", ok_chunked + "3\r\nabc\r\n2\r\nde\r\n0\r\nX-T: 1\r\n\r\n", "R200 C", "abcde"},
      {"GET", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "R200 C", ""},
      {"GET", "HTTP/1.1 204 No Content\r\n\r\n", "R204 C", ""},
      {"GET", "HTTP/1.1 304 Not Modified\r\nETag: \"b\"\r\n\r\n", "R304 C", ""},
      {"HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n", "R200 C", ""},
      {"GET", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "R200 C", "ok"},
      {"GET", ok_chunked + "0\r\n\r\n", "R200 C", ""},
  };
  // Whole, and one byte per call: the end of every response is the end of a read.
  for (const bool byte_by_byte : {false, true}) {
    SCOPED_TRACE(byte_by_byte ? "one byte per call" : "whole");
    ovix_http_data_processor_oline p;
    recorder r;
    r.attach(p);
    for (const auto& e : exchanges) {
      SCOPED_TRACE(e.response);
      ASSERT_EQ(p.start_request(e.method, "example.test", "/file", nullptr), 1);
      drain_tx(p);
      r.events.clear();
      r.body.clear();
      if (byte_by_byte) {
        // Every byte must answer 1. The last byte of each response ends the read, so nothing is
        // left over to make it answer 0.
        for (char c : e.response) ASSERT_EQ(p.process_received_data(&c, 1), 1);
      } else {
        ASSERT_EQ(p.process_received_data(e.response.data(), static_cast<int>(e.response.size())), 1);
      }
      EXPECT_EQ(r.events, e.events);
      EXPECT_EQ(r.body, e.body);
      EXPECT_EQ(p.receive_state(), state::exchange_complete);
      EXPECT_EQ(p.connection_reusable(), 1);
    }
    // Fields of one response never carry over to the next.
    EXPECT_STREQ(p.etag, "");
  }
}

// The body is 3 of 5 bytes in. start_request is refused with a logged error, and it is accepted
// once "lo" completes the response.
TEST(HttpProcessorKeepAlive, NoNewRequestBeforeTheResponse) {
  log_capture log;
  ovix_http_data_processor_oline p;
  recorder r;
  start_kept_client(p, r);
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel";
  ASSERT_EQ(p.process_received_data(head.data(), static_cast<int>(head.size())), 1);
  // The next request's response could not be told from the rest of this one.
  EXPECT_EQ(p.start_request("GET", "example.test", "/next", nullptr), 0);
  EXPECT_TRUE(log.logged("Error in ovix_http_data_processor_oline::start_request(), the previous response is not "
                         "complete."));
  ASSERT_EQ(p.process_received_data("lo", 2), 1);
  EXPECT_EQ(p.start_request("GET", "example.test", "/next", nullptr), 1);
}

TEST(HttpProcessorKeepAlive, RequestSentAheadIsAnsweredAfterTheCurrentResponse) {
  ovix_http_data_processor_oline p;
  recorder r;
  start_kept_client(p, r);
  const std::string first = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nab";
  ASSERT_EQ(p.process_received_data(first.data(), static_cast<int>(first.size())), 1);
  // The current response is complete, so a normal request may go out. The HEAD after it is queued
  // ahead of its turn.
  ASSERT_EQ(p.start_request("GET", "example.test", "/second", nullptr), 1);
  // A HEAD ahead: its response announces a length it does not carry.
  ASSERT_EQ(p.start_request_ahead("HEAD", "example.test", "/third", nullptr), 1);
  // Both requests sit back to back in the send queue. Neither carries Connection: close, since
  // close_requested was never set.
  EXPECT_EQ(drain_tx(p), "GET /second HTTP/1.1\r\nHost: example.test\r\nContent-Length: 0\r\n"
                         "Accept-Encoding: identity\r\n\r\nHEAD /third HTTP/1.1\r\nHost: example.test\r\n"
                         "Content-Length: 0\r\nAccept-Encoding: identity\r\n\r\n");
  EXPECT_EQ(p.request_ahead(), 1);
  // Only one request may be ahead at a time; a second is refused.
  EXPECT_EQ(p.start_request_ahead("GET", "example.test", "/fourth", nullptr), 0);  // one ahead at most
  r.events.clear();
  r.body.clear();
  const std::string second = ok_chunked + "3\r\nabc\r\n0\r\n\r\n";
  const std::string third = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
  const std::string both = second + third;
  // The processor stops where the second response ends; the rest is the third's.
  EXPECT_EQ(p.process_received_data(both.data(), static_cast<int>(both.size())), 0);
  EXPECT_EQ(p.last_taken_bytes(), static_cast<int>(second.size()));
  EXPECT_EQ(r.body, "abc");
  EXPECT_EQ(p.receive_state(), state::exchange_complete);
  EXPECT_EQ(p.connection_reusable(), 1);
  // take_request_ahead makes the HEAD the current request, so the third response's Content-Length
  // of 100 carries no body and completes at its empty line.
  ASSERT_EQ(p.take_request_ahead(), 1);
  EXPECT_EQ(p.request_ahead(), 0);
  r.events.clear();
  ASSERT_EQ(p.process_received_data(third.data(), static_cast<int>(third.size())), 1);
  EXPECT_EQ(r.events, "R200 C");
  EXPECT_EQ(p.receive_state(), state::exchange_complete);
  EXPECT_EQ(p.connection_reusable(), 1);
  EXPECT_EQ(p.take_request_ahead(), 0);  // nothing ahead
}

TEST(HttpProcessorKeepAlive, RequestAheadOnlyWhereItsAnswerCanFollow) {
  struct ahead_case {
    const char* name;
    std::string response;  // the response before, on the connection
    bool close_requested;  // the current request asks to close
    int accepted;
  };
  const ahead_case cases[] = {
      {"HTTP/1.1 with the connection kept", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx", false, 1},
      {"nothing answered yet on the connection", "", false, 0},
      {"HTTP/1.0 offering keep-alive", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 1\r\n\r\nx",
       false, 0},
      {"the current request asks to close", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx", true, 0},
  };
  // A request ahead is accepted only when an HTTP/1.1 response has already come on a connection
  // kept open, and the current request does not ask to close. With no response yet, the second
  // request is never started.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_capture log;
    ovix_http_data_processor_oline p;
    recorder r;
    start_kept_client(p, r);
    if (!c.response.empty()) {
      ASSERT_EQ(p.process_received_data(c.response.data(), static_cast<int>(c.response.size())), 1);
      // Set after the first response and before the second request, so only the request now in
      // flight asks to close.
      p.close_requested = c.close_requested ? 1 : 0;
      ASSERT_EQ(p.start_request("GET", "example.test", "/now", nullptr), 1);
    }
    EXPECT_EQ(p.start_request_ahead("GET", "example.test", "/next", nullptr), c.accepted);
    EXPECT_EQ(p.request_ahead(), c.accepted);
  }
}

TEST(HttpProcessorKeepAlive, BodyBeyondTwoGibibytes) {
  // 2^31 + 10 bytes pass through the callbacks without being kept.
  const long long total = (1LL << 31) + 10;
  struct counter {
    long long bytes = 0;
    int completed = 0;
  } count;
  ovix_http_data_processor_oline p;
  p.callback_user_data = &count;
  p.callback_message_received = [](ovix_http_data_processor_oline*, void*) { return 1; };
  p.callback_message_complete = [](ovix_http_data_processor_oline*, void* self) {
    ++static_cast<counter*>(self)->completed;
    return 1;
  };
  p.callback_content_data_received = [](ovix_http_data_processor_oline*, void* self, const char*, int length) {
    static_cast<counter*>(self)->bytes += length;
    return 1;
  };
  ASSERT_EQ(p.start_request("GET", "example.test", "/big", nullptr), 1);
  drain_tx(p);
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(total) + "\r\n\r\n";
  ASSERT_EQ(p.process_received_data(head.data(), static_cast<int>(head.size())), 1);
  EXPECT_EQ(p.content_length, total);
  const std::vector<char> block(1 << 16, 'x');
  long long fed = 0;
  // 2^31 is 32768 blocks of 65536, so the loop feeds 32768 blocks and leaves 10 bytes. The state
  // must stay length_body throughout.
  while (total - fed > static_cast<long long>(block.size())) {
    ASSERT_EQ(p.process_received_data(block.data(), static_cast<int>(block.size())), 1);
    fed += static_cast<long long>(block.size());
    ASSERT_EQ(p.receive_state(), state::length_body) << "after " << fed;
  }
  // The last read carries the end of the body and one byte more.
  const int rest = static_cast<int>(total - fed);
  // 11 bytes go in, 10 end the body and 1 is left over. So the call answers 0, and the extra byte
  // makes the connection unusable.
  EXPECT_EQ(p.process_received_data(block.data(), rest + 1), 0);
  EXPECT_EQ(count.bytes, total);
  EXPECT_EQ(count.completed, 1);
  EXPECT_EQ(p.receive_state(), state::exchange_complete);
  EXPECT_EQ(p.connection_reusable(), 0);
}

// Location, Content-Range, ETag, Last-Modified, Date and Retry-After are kept as text for later
// steps, blanks inside included. The 202-byte ETag is too long for its field, so it is left empty
// and a warning quotes the line rather than keeping a shortened tag.
TEST(HttpProcessorKeepAlive, FieldsLaterStepsRead) {
  log_capture log;
  ovix_http_data_processor_oline p;
  recorder r;
  start_kept_client(p, r);
  const std::string response =
      "HTTP/1.1 206 Partial Content\r\nLocation: /else where\r\nContent-Range: bytes 10-19/20\r\n"
      "ETag: \"" + std::string(200, 'e') + "\"\r\nLast-Modified: Tue, 15 Nov 1994 08:12:31 GMT\r\n"
      "Date: Wed, 16 Nov 1994 08:12:31 GMT\r\nRetry-After: 120\r\nContent-Length: 0\r\n\r\n";
  ASSERT_EQ(p.process_received_data(response.data(), static_cast<int>(response.size())), 1);
  EXPECT_STREQ(p.location, "/else where");
  EXPECT_STREQ(p.content_range, "bytes 10-19/20");
  EXPECT_STREQ(p.etag, "") << "a tag too long to keep is not cut to another tag";
  EXPECT_STREQ(p.last_modified, "Tue, 15 Nov 1994 08:12:31 GMT");
  EXPECT_STREQ(p.date, "Wed, 16 Nov 1994 08:12:31 GMT");
  EXPECT_STREQ(p.retry_after, "120");
  EXPECT_TRUE(log.logged("Warning in ovix_http_data_processor_oline::header_line_parse(), got a field too long to "
                         "keep, line: ETag: \"" + std::string(200, 'e') + "\""));
}

// ---- Requests sent -------------------------------------------------------

TEST(HttpProcessorRequest, GetRequestBytes) {
  struct request_case {
    const char* name;
    const char* host;
    const char* path;
    void (*configure)(ovix_http_data_processor_oline&);
    std::string expected;
  };
  // Sets the processor up as start_client does: the request asks to close.
  const auto downloader = [](ovix_http_data_processor_oline& p) { p.close_requested = 1; };
  // Bytes outside the allowed set are percent-encoded in lowercase hex: space, non-ASCII bytes,
  // controls and DEL. '%', '?', '&' and '#' pass unchanged. A null path becomes "/", and a path
  // with no slash is sent as given. Connection: close is added when close_requested or
  // use_http_1_0 is set. The header order runs Host, Content-Length, Authorization,
  // Accept-Encoding, Expect, then Set-Cookie.
  const request_case cases[] = {
      {"path encoding", "updates.example", "/dir/a b\xC3\xBC.txt?x=%41&y#z", downloader,
       "GET /dir/a%20b%c3%bc.txt?x=%41&y#z HTTP/1.1\r\nHost: updates.example\r\nContent-Length: 0\r\n"
       "Accept-Encoding: identity\r\nConnection: close\r\n\r\n"},
      {"controls and DEL", "h", "/\t\x7f\x01", downloader,
       "GET /%09%7f%01 HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nAccept-Encoding: identity\r\n"
       "Connection: close\r\n\r\n"},
      {"null path", "h:8080", nullptr, downloader,
       "GET / HTTP/1.1\r\nHost: h:8080\r\nContent-Length: 0\r\nAccept-Encoding: identity\r\nConnection: close\r\n\r\n"},
      {"no slash is added", "h", "x", [](ovix_http_data_processor_oline&) {},
       "GET x HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nAccept-Encoding: identity\r\n\r\n"},
      {"HTTP/1.0 always closes", "h", "/", [](ovix_http_data_processor_oline& p) { p.use_http_1_0 = 1; },
       "GET / HTTP/1.0\r\nHost: h\r\nContent-Length: 0\r\nAccept-Encoding: identity\r\nConnection: close\r\n\r\n"},
      {"credentials, expectation and a cookie", "h", "/",
       [](ovix_http_data_processor_oline& p) {
         std::strcpy(p.user_name, "user");
         std::strcpy(p.password, "pass");
         p.expect_continue = 1;
         // A cookie in cookies_to_send is written as a Set-Cookie line in the request too, in the
         // same form add_set_cookie_lines gives.
         add_cookie(&p.cookies_to_send, "k", "v", "d", 300, 1);
       },
       "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nAuthorization: Basic dXNlcjpwYXNz\r\n"
       "Accept-Encoding: identity\r\nExpect: 100-continue\r\n"
       "Set-Cookie: k=v; Domain=d; Path=/; Max-Age=300; HttpOnly; Secure\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ovix_http_data_processor_oline p;
    c.configure(p);
    ASSERT_EQ(p.start_http_GET(c.host, c.path), 1);
    // start_http_GET marks the processor as a client and records "GET" as the method.
    EXPECT_EQ(p.client_mode, 1);
    EXPECT_STREQ(p.method, "GET");
    EXPECT_EQ(drain_tx(p), c.expected);
    // Once the whole request has been taken, a further call answers -1.
    EXPECT_EQ(p.get_tx_data(nullptr, 0), -1);
  }
}

TEST(HttpProcessorRequest, MethodAndExtraHeaderLines) {
  struct extra_case {
    const char* method;
    const char* lines;
    std::string expected;  // "" when refused
  };
  const std::string tail = "Content-Length: 0\r\nAccept-Encoding: identity\r\n";
  // Extra lines are copied after Accept-Encoding only if each is a whole field line ending in CR
  // LF. Refused are: a line with no ending or a bare LF, a CR inside, no colon, a blank in the
  // name, an empty name, an empty line that would end the head early and start a second request,
  // and a control byte. A refused call queues nothing. Null and "" both add nothing.
  const extra_case cases[] = {
      {"HEAD", nullptr, "HEAD /f HTTP/1.1\r\nHost: h\r\n" + tail + "\r\n"},
      {"GET", "Range: bytes=10-\r\nIf-Range: \"x\"\r\n",
       "GET /f HTTP/1.1\r\nHost: h\r\n" + tail + "Range: bytes=10-\r\nIf-Range: \"x\"\r\n\r\n"},
      {"GET", "", "GET /f HTTP/1.1\r\nHost: h\r\n" + tail + "\r\n"},
      {"GET", "Range: bytes=10-", ""},
      {"GET", "Range: bytes=10-\n", ""},
      {"GET", "Range: a\rb\r\n", ""},
      {"GET", "Range bytes\r\n", ""},
      {"GET", "Ra nge: x\r\n", ""},
      {"GET", ": x\r\n", ""},
      {"GET", "X: a\r\n\r\nGET /smuggled HTTP/1.1\r\n", ""},
      {"GET", "X: \x01\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines ? c.lines : "(none)");
    log_capture log;
    ovix_http_data_processor_oline p;
    const int started = p.start_request(c.method, "h", "/f", c.lines);
    EXPECT_EQ(started, c.expected.empty() ? 0 : 1);
    EXPECT_EQ(drain_tx(p), c.expected);
    if (!started) {
      EXPECT_TRUE(log.logged("Error in ovix_http_data_processor_oline::start_request(), an extra header line is no "
                             "field line."));
    }
  }
}

// A closing client whose request is out has close_after_receive set. Its second start_http_GET is
// refused without a log message.
TEST(HttpProcessorRequest, NewRequestIsRefusedWhileThePreviousOneIsOpen) {
  log_capture log;
  ovix_http_data_processor_oline closing;
  closing.close_requested = 1;
  ASSERT_EQ(closing.start_http_GET("h", "/"), 1);
  EXPECT_EQ(closing.close_after_receive, 1);
  EXPECT_EQ(closing.start_http_GET("h", "/again"), 0);
  EXPECT_TRUE(log.messages().empty()) << "refused silently";

  ovix_http_data_processor_oline sending;
  // A body still owed on the send side, 10 bytes here, makes start_http_GET and send_response_100
  // refuse. Each logs an error naming the call.
  sending.tx_body_remaining = 10;
  EXPECT_EQ(sending.start_http_GET("h", "/"), 0);
  EXPECT_EQ(sending.send_response_100(), 0);
  EXPECT_EQ(log.texts(), (std::vector<std::string>{
                             "Error in ovix_http_data_processor_oline, attempt to 'start_http_GET' without "
                             "completing previous message.",
                             "Error in ovix_http_data_processor_oline, attempt to 'send_response_100' without "
                             "completing previous message."}));
}

TEST(HttpProcessorRequest, RequestHeadThatDoesNotFitIsRefused) {
  log_capture log;
  ovix_http_data_processor_oline p;
  p.close_requested = 1;
  // Each 0xC3 becomes "%c3". 2100 bytes give 6300 characters, which does not fit the request head,
  // while 1900 bytes give 5700, which does.
  const std::string long_path(2100, '\xC3');  // three characters each once encoded
  EXPECT_EQ(p.start_http_GET("h", long_path.c_str()), 0);
  // The refused request leaves nothing queued and close_after_receive unset, so the next
  // start_http_GET can still succeed.
  EXPECT_EQ(p.tx_queue.is_empty(), 1);
  EXPECT_EQ(p.close_after_receive, 0);
  EXPECT_TRUE(log.logged("Error in ovix_http_data_processor_oline::start_http_GET(), request head too long."));
  const std::string fitting_path(1900, '\xC3');
  EXPECT_EQ(p.start_http_GET("h", fitting_path.c_str()), 1);
}

TEST(HttpProcessorRequest, BodyFromTheTxCallback) {
  struct body_source {
    std::vector<std::string> pieces;
    size_t next = 0;
    // Answers -1 when the pieces run out, which ends the body. It answers 0 for a "wait" piece,
    // meaning nothing yet, and otherwise copies up to maximum bytes of the next piece.
    static int give(ovix_http_data_processor_oline*, void* self, char* buffer, int maximum) {
      auto* s = static_cast<body_source*>(self);
      if (s->next == s->pieces.size()) return -1;
      const std::string& piece = s->pieces[s->next++];
      if (piece == "wait") return 0;
      const int n = std::min(maximum, static_cast<int>(piece.size()));
      std::memcpy(buffer, piece.data(), static_cast<size_t>(n));
      return n;
    }
  };
  struct body_case {
    const char* name;
    int remaining;
    int chunked;
    std::vector<std::string> pieces;
    std::string expected;
    int remaining_after;
  };
  // A remaining of -1 means the length is open. Chunked output frames each piece as hex size, CR
  // LF, data, CR LF, and ends with "0\r\n\r\n". This comes either when the callback ends the body
  // or when the owed length reaches 0, as with 5 + 2 = 7. The "wait" leaves no trace in the bytes
  // sent, and tx_body_remaining ends at 0 in every case.
  const body_case cases[] = {
      {"chunked open length", -1, 1, {"hello", "wait", "ab"}, "5\r\nhello\r\n2\r\nab\r\n0\r\n\r\n", 0},
      {"chunked ends at the owed length", 7, 1, {"hello", "ab"}, "5\r\nhello\r\n2\r\nab\r\n0\r\n\r\n", 0},
      {"chunked end of body", -1, 1, {"xyz"}, "3\r\nxyz\r\n0\r\n\r\n", 0},
      {"plain owed length", 4, 0, {"ab", "cd"}, "abcd", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ovix_http_data_processor_oline p;
    body_source source{c.pieces};
    p.callback_user_data = &source;
    p.callback_content_body_get_tx_data = &body_source::give;
    p.tx_body_remaining = c.remaining;
    p.tx_chunked = c.chunked;
    EXPECT_EQ(drain_tx(p), c.expected);
    EXPECT_EQ(p.tx_body_remaining, c.remaining_after);
  }

  log_capture log;
  ovix_http_data_processor_oline owed;
  // The callback ends the body after "ab" with 2 of the 4 promised bytes still owed, so
  // get_tx_data answers -1.
  body_source ends_early{{"ab"}};
  owed.callback_user_data = &ends_early;
  owed.callback_content_body_get_tx_data = &body_source::give;
  owed.tx_body_remaining = 4;
  char buffer[16];
  EXPECT_EQ(owed.get_tx_data(buffer, sizeof buffer), -1) << "the body ended with bytes still owed";

  // A body is owed but no callback is set to supply it: get_tx_data answers -1 and logs the error
  // that the last check expects.
  ovix_http_data_processor_oline no_callback;
  no_callback.tx_body_remaining = 1;
  EXPECT_EQ(no_callback.get_tx_data(buffer, sizeof buffer), -1);
  EXPECT_TRUE(log.logged("Error in ovix_http_data_processor_oline::fill_content_body(), tx callback function was NULL."));
}

// ---- Server side ---------------------------------------------------------

struct server_case {
  const char* name;
  std::string request;
  int result;
  const char* events;
  std::string answer;  // bytes queued for the client
  const char* request_method;
  const char* host;
  const char* path;
  const char* query;
};

// Leading slashes are dropped from the path ("//upload" becomes "upload"), and the query is split
// off at '?'. An absolute target supplies the host and must agree with Host. POST or Expect:
// 100-continue on HTTP/1.1 queues a 100, while HTTP/1.0 gets none. A bad request queues a 400 and
// answers 0. A response line answers -1 with nothing queued. A final coding of chunked overrides
// Content-Length; any other final coding is a 400.
const server_case server_cases[] = {
    {"plain GET", "GET /a/b?x=1&y HTTP/1.1\r\nHost: h.example\r\n\r\n", 1, "R0 C", "", "GET", "h.example", "a/b",
     "x=1&y"},
    {"absolute target", "GET http://abs.example/p/q HTTP/1.1\r\nHost: abs.example\r\n\r\n", 1, "R0 C", "", "GET",
     "abs.example", "p/q", ""},
    {"POST is answered with 100", "POST //upload HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi", 1, "R0 C",
     "HTTP/1.1 100 continue\r\nContent-Length: 0\r\n\r\n", "POST", "", "upload", ""},
    {"Expect is answered with 100", "GET / HTTP/1.1\r\nExpect: 100-continue\r\n\r\n", 1, "R0 C",
     "HTTP/1.1 100 continue\r\nContent-Length: 0\r\n\r\n", "GET", "", "", ""},
    {"HTTP/1.0 PUT gets no 100", "PUT /f HTTP/1.0\r\n\r\n", 1, "R0 C", "", "PUT", "", "f", ""},
    {"malformed request line", "GARBAGE\r\n\r\n", 0, "",
     "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", "GARBAGE", "", "", ""},
    {"conflicting Host", "GET http://a.example/ HTTP/1.1\r\nHost: b.example\r\n\r\n", 0, "",
     "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", "GET", "a.example", "", ""},
    {"response where a request is due", "HTTP/1.1 200 OK\r\n\r\n", -1, "", "", "", "", "", ""},
    {"Transfer-Encoding overrides Content-Length",
     "GET /u HTTP/1.1\r\nContent-Length: 99\r\nTransfer-Encoding: gzip, chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n", 1,
     "R0 C", "", "GET", "", "u", ""},
    {"final coding not chunked", "GET / HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", 0, "",
     "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", "GET", "", "", ""},
    {"folded field line", "GET / HTTP/1.1\r\nHost:\r\n  h.example\r\n\r\n", 1, "R0 C", "", "GET", "h.example",
     "", ""},
};

class ServerTest : public ::testing::TestWithParam<server_case> {};

TEST_P(ServerTest, RequestIsParsedAndAnswered) {
  const server_case& c = GetParam();
  log_capture log;
  // A cut of 0 sends the whole request in one call. Otherwise the second piece is sent only if the
  // first answered 1, as a caller would do.
  for (size_t cut = 0; cut < c.request.size(); ++cut) {
    SCOPED_TRACE("split at " + std::to_string(cut));
    ovix_http_data_processor_oline p;
    recorder r;
    r.attach(p);
    int result = 1;
    if (cut > 0) result = p.process_received_data(c.request.data(), static_cast<int>(cut));
    if (result == 1) {
      result = p.process_received_data(c.request.data() + cut, static_cast<int>(c.request.size() - cut));
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(r.events, c.events);
    EXPECT_STREQ(p.request_method, c.request_method);
    EXPECT_STREQ(p.host, c.host);
    EXPECT_STREQ(p.path, c.path);
    EXPECT_STREQ(p.query, c.query);
    // A failed processor answers -1 to get_tx_data, so there is nothing to drain.
    if (result == -1) continue;
    EXPECT_EQ(drain_tx(p), c.answer);
    if (c.result == 0) {
      // After a 400 the input is discarded and the connection closes once it is sent.
      EXPECT_EQ(r.events, "X");
      EXPECT_EQ(p.receive_state(), state::failed);
    }
    // Stops at the first failing split, so that one fault is not reported once per byte.
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Requests, ServerTest, ::testing::ValuesIn(server_cases),
                         [](const ::testing::TestParamInfo<server_case>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p) {
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

TEST(HttpProcessorServer, CookiesAndConnectionCloseOfARequest) {
  ovix_http_data_processor_oline p;
  recorder r;
  r.attach(p);
  // strcpy is enough here because "app_" fits the prefix field.
  std::strcpy(p.cookie_prefix, "app_");
  const std::string request = "GET / HTTP/1.1\r\nCookie: app_id=7; other=1\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(p.process_received_data(request.data(), static_cast<int>(request.size())), 1);
  ASSERT_NE(p.received_cookies, nullptr);
  EXPECT_STREQ(p.received_cookies->key, "id");
  EXPECT_STREQ(p.received_cookies->value, "7");
  // A request's Connection: close sets both close flags, so the connection closes once the answer
  // is sent.
  EXPECT_EQ(p.close_after_send, 1);
  EXPECT_EQ(p.close_requested, 1);
}

TEST(HttpProcessorServer, RequestHeaderWarningsNameTheLine) {
  const std::pair<std::string, const char*> cases[] = {
      {"GET / HTTP/1.1\r\nExpect: 200-ok\r\n\r\n",
       "Warning in ovix_http_data_processor_oline::header_line_parse(), got bad Expect: line: Expect: 200-ok"},
      {"GET / HTTP/1.1\r\nHost:\r\n\r\n",
       "Warning in ovix_http_data_processor_oline::header_line_parse(), got empty host line 'Host:'."},
  };
  for (const auto& [request, message] : cases) {
    SCOPED_TRACE(request);
    log_capture log;
    ovix_http_data_processor_oline p;
    recorder r;
    r.attach(p);
    // The bad Expect value and the empty Host each cause one warning that quotes the line, a
    // queued 400, and an answer of 0.
    EXPECT_EQ(p.process_received_data(request.data(), static_cast<int>(request.size())), 0);
    EXPECT_EQ(log.texts(), std::vector<std::string>{message});
    EXPECT_EQ(drain_tx(p), "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  }
}

TEST(HttpProcessorServer, AtMostFiftyCookiesPerMessage) {
  log_capture log;
  ovix_http_data_processor_oline p;
  recorder r;
  r.attach(p);
  std::string cookies;
  // 70 cookies on one line and a second Cookie line. Only c0 to c49 are kept; c50 on and "late"
  // are dropped, with one warning for the message.
  for (int i = 0; i < 70; ++i) cookies += "c" + std::to_string(i) + "=v; ";
  const std::string request = "GET / HTTP/1.1\r\nCookie: " + cookies + "\r\nCookie: late=1\r\n\r\n";
  ASSERT_EQ(p.process_received_data(request.data(), static_cast<int>(request.size())), 1);
  int count = 0;
  for (const ovix_http_cookie* c = p.received_cookies; c; c = c->next) {
    ++count;
    EXPECT_STRNE(c->key, "late");
    EXPECT_STRNE(c->key, "c50");
  }
  EXPECT_EQ(count, ovix_http_data_processor_oline::max_cookies_per_message);
  EXPECT_EQ(log.texts(), std::vector<std::string>{"Warning in ovix_http_data_processor_oline::parse_cookie_header(), "
                                                  "more than 50 cookies in a message; the rest are ignored."});

  // The next request on the connection starts a list of its own.
  const std::string next = "GET / HTTP/1.1\r\nCookie: k=1\r\n\r\n";
  ASSERT_EQ(p.process_received_data(next.data(), static_cast<int>(next.size())), 1);
  ASSERT_NE(p.received_cookies, nullptr);
  EXPECT_STREQ(p.received_cookies->key, "k");
  EXPECT_EQ(p.received_cookies->next, nullptr);
}

// On the client side, a Cookie line in a response is not parsed, so received_cookies stays null.
TEST(HttpProcessorResponse, ClientReadsNoCookieLines) {
  ovix_http_data_processor_oline p;
  recorder r;
  start_client(p, r);
  const std::string response = "HTTP/1.1 200 OK\r\nCookie: a=1; b=2\r\nContent-Length: 0\r\n\r\n";
  ASSERT_EQ(p.process_received_data(response.data(), static_cast<int>(response.size())), 1);
  EXPECT_EQ(p.received_cookies, nullptr);
}

TEST(HttpProcessorServer, AnswersThemselves) {
  ovix_http_data_processor_oline p;
  // send_response_400 sets both close flags and queues a 400 that asks the peer to close. A null
  // argument is accepted.
  EXPECT_EQ(p.send_response_400(nullptr), 1);
  EXPECT_EQ(p.close_requested, 1);
  EXPECT_EQ(p.close_after_send, 1);
  EXPECT_EQ(drain_tx(p), "HTTP/1.1 400 Bad request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");

  ovix_http_data_processor_oline old;
  old.use_http_1_0 = 1;
  // With use_http_1_0 set, the 100 answer is sent as HTTP/1.0 and carries Connection: close.
  EXPECT_EQ(old.send_response_100(), 1);
  EXPECT_EQ(drain_tx(old), "HTTP/1.0 100 continue\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(old.close_after_send, 0) << "closing happened once the answer was taken";
}

}  // namespace
