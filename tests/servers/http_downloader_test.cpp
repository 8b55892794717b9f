// The downloader against real peers on loopback: nginx serving files as they are
// and chunked, nginx over TLS, and the scripted server that misbehaves in exact
// ways. run_downloader_test.py starts the peers and passes their ports.
#include "ovix/http_downloader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "log_capture.h"
#include "ovix/tls.h"

namespace {

// Filled once by main from the command line before any test runs, and only read afterwards. main
// refuses to start while any port is 0 or either path is empty.
struct peers {
  int nginx_port = 0;
  int tls_port = 0;
  int script_port = 0;
  int closed_port = 0;
  std::string ca_file;
  std::string nginx_log;  // nginx's access log: "<connection> <number> <uri>" per request
} g_peers;

namespace fs = std::filesystem;

// Byte i of every file nginx serves is i % 251.
std::string served_bytes(size_t size) {
  // Period 251 is prime, so it divides no power of two. A block that lands at a wrong offset, such
  // as one shifted by 8192 bytes, therefore differs from the expected bytes.
  std::string bytes(size, 0);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

// Whether the file holds exactly the served bytes of that size; compares in
// blocks, so that 50 MB stay quick in the sanitizer build.
bool holds_served_bytes(const fs::path& path, size_t size) {
  // Reads and compares one mebibyte at a time, so even the 50 MB file needs only one buffer of
  // that size.
  constexpr size_t block = 1 << 20;
  // One block plus 251 bytes, so a comparison starting anywhere in 0..250 stays inside the
  // pattern. For example, at offset 1048576 the start is 1048576 % 251 = 149, and the compared
  // range ends at 149 + 1048576, within the 1048827 bytes.
  static const std::string pattern = served_bytes(block + 251);
  std::ifstream in(path, std::ios::binary);
  std::string buffer(block, 0);
  size_t offset = 0;
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(block));
    const size_t got = static_cast<size_t>(in.gcount());
    // A file longer than size fails as soon as a read passes it, before its extra bytes are
    // compared. A partial last block is still compared, because gcount reports the short read.
    if (offset + got > size || std::memcmp(buffer.data(), pattern.data() + offset % 251, got) != 0) return false;
    offset += got;
  }
  // A file shorter than size fails here. An empty file with size 0 passes: the first read returns
  // nothing and the memcmp over 0 bytes matches.
  return offset == size;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using progress_list = std::vector<std::pair<long long, long long>>;

// Used as the downloader's progress callback. user is the progress_list that fetch stores in
// callback_user_data, and each call appends one (received, expected) pair.
void record_progress(void* user, long long received, long long expected) {
  static_cast<progress_list*>(user)->emplace_back(received, expected);
}

class DownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    // A random suffix gives each test its own directory under the system temporary directory.
    directory_ = fs::temp_directory_path() / ("talvex-downloader-" + std::to_string(random()));
    fs::create_directories(directory_);
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overload keeps TearDown from throwing, even when the directory is already
    // gone.
    fs::remove_all(directory_, ignored);
  }

  fs::path destination(const std::string& name) const { return directory_ / name; }

  // A file-mode download from the given port; records the progress calls.
  int fetch(ovix_http_downloader& d, int port, const std::string& path, const fs::path& file,
            const char* host = "127.0.0.1") {
    EXPECT_EQ(d.set_connection("127.0.0.1", port, 0), 1);
    d.download_progress_callback = &record_progress;
    d.callback_user_data = &progress_;
    // The temporary string from file.string() lives until the end of the full expression, so the
    // pointer stays valid for the whole download.
    return d.download(host, path.c_str(), file.string().c_str());
  }

  fs::path directory_;
  progress_list progress_;
  log_capture log_;
};

// ---- nginx -------------------------------------------------------------

TEST_F(DownloaderTest, FilesFromNginxWithLengthAndChunked) {
  // Sizes at the edges: empty, one byte, and one below, at and above 8192, plus a 50 MB file. Each
  // size is fetched with a known length from "/" and chunked from "/chunked/".
  const size_t sizes[] = {0, 1, 8191, 8192, 8193, 50u * 1024 * 1024};
  for (const char* location : {"/", "/chunked/"}) {
    for (size_t size : sizes) {
      const std::string path = std::string(location) + "f" + std::to_string(size);
      SCOPED_TRACE(path);
      const fs::path file = destination("f" + std::to_string(size));
      progress_.clear();
      ovix_http_downloader d;
      // On failure the message shows the downloader's last log line, if any.
      ASSERT_EQ(fetch(d, g_peers.nginx_port, path, file), 1) << (log_.texts().empty() ? "" : log_.texts().back());
      ASSERT_TRUE(fs::exists(file));
      EXPECT_EQ(fs::file_size(file), size);
      EXPECT_TRUE(holds_served_bytes(file, size)) << "content differs";

      // nginx cannot chunk an empty file through sub_filter: it keeps its length.
      const bool chunked = std::strcmp(location, "/chunked/") == 0 && size > 0;
      // A chunked response announces no length, and the downloader then reports -1 as the expected
      // byte count. The same value must appear in every progress call.
      const long long expected = chunked ? -1 : static_cast<long long>(size);
      EXPECT_EQ(d.expected_bytes, expected);
      EXPECT_EQ(d.received_bytes, static_cast<int>(size));
      if (size == 0) {
        EXPECT_TRUE(progress_.empty());
      } else {
        // A non-empty body gives at least two progress calls: one with 0 received before any byte,
        // and one with the full size at the end. An empty body gives none.
        ASSERT_GE(progress_.size(), 2u);
        EXPECT_EQ(progress_.front(), std::make_pair(0LL, expected));
        EXPECT_EQ(progress_.back(), std::make_pair(static_cast<long long>(size), expected));
        // Received counts grow strictly, by at most receive_block_size per call. For example, 8193
        // bytes need at least two steps after the call with 0 if that block size is 8192.
        for (size_t i = 1; i < progress_.size(); ++i) {
          EXPECT_LT(progress_[i - 1].first, progress_[i].first);
          EXPECT_LE(progress_[i].first - progress_[i - 1].first, ovix_http_downloader::receive_block_size);
        }
      }
      // Removed at once so that the 50 MB file does not stay on disk for the rest of the loop.
      fs::remove(file);
    }
  }
}

// A 404 must leave no destination file behind and make no progress call. The callback's warning
// names the file and is followed by download's own error.
TEST_F(DownloaderTest, NotFoundCreatesNoFile) {
  const fs::path file = destination("missing");
  ovix_http_downloader d;
  EXPECT_EQ(fetch(d, g_peers.nginx_port, "/no-such-file", file), 0);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(progress_.empty());
  EXPECT_TRUE(log_.logged("Warning in ovix_http_downloader::callback_message_received(), download failed for file '" +
                          file.string() + "'.  Aborting download."));
  EXPECT_TRUE(log_.logged("Error in ovix_http_downloader::download(), http data fetch failed."));
}

// The path holds a space and the raw UTF-8 bytes of "ü". The downloader encodes them for the
// request line, and nginx maps them back to the file that holds "umlaut\n".
TEST_F(DownloaderTest, EncodedPathReachesNginx) {
  const fs::path file = destination("umlaut");
  ovix_http_downloader d;
  EXPECT_EQ(fetch(d, g_peers.nginx_port, "/dir with space/\xC3\xBC.bin", file), 1);
  EXPECT_EQ(read_file(file), "umlaut\n");
}

// The old file holds 20000 bytes, more than the 8191 fetched. holds_served_bytes then fails if the
// old file is not truncated, because offset + got would pass 8191.
TEST_F(DownloaderTest, ExistingFileIsReplaced) {
  const fs::path file = destination("replaced");
  std::ofstream(file, std::ios::binary) << std::string(20000, 'x');
  ovix_http_downloader d;
  EXPECT_EQ(fetch(d, g_peers.nginx_port, "/f8191", file), 1);
  EXPECT_TRUE(holds_served_bytes(file, 8191));
}

struct collected_data {
  std::string bytes;
  int calls = 0;
  int refuse_at_call = -1;  // answer 0 at this call
  progress_list progress;
};

void record_data_progress(void* user, long long received, long long expected) {
  static_cast<collected_data*>(user)->progress.emplace_back(received, expected);
}

// calls counts every call, the refused one included. With refuse_at_call at -1 no call is refused,
// since calls starts at 0.
int collect_data(void* user, const char* data, int length) {
  auto* c = static_cast<collected_data*>(user);
  // Post-increment: the first call compares 0, so refuse_at_call 1 refuses the second call. The
  // refused piece is not appended.
  if (c->calls++ == c->refuse_at_call) return 0;
  c->bytes.append(data, static_cast<size_t>(length));
  return 1;
}

TEST_F(DownloaderTest, DataCallbackModeFromNginx) {
  for (const char* path : {"/f8193", "/chunked/f8193"}) {
    SCOPED_TRACE(path);
    collected_data data;
    ovix_http_downloader d;
    ASSERT_EQ(d.set_connection("127.0.0.1", g_peers.nginx_port, 0), 1);
    d.download_data_callback = &collect_data;
    d.callback_user_data = &data;
    EXPECT_EQ(d.download("127.0.0.1", path), 1);
    // EXPECT_TRUE on the comparison, so a mismatch does not print 8193 bytes twice.
    EXPECT_TRUE(data.bytes == served_bytes(8193));
  }

  collected_data data;
  ovix_http_downloader d;
  ASSERT_EQ(d.set_connection("127.0.0.1", g_peers.nginx_port, 0), 1);
  d.download_data_callback = &collect_data;
  d.callback_user_data = &data;
  EXPECT_EQ(d.download("127.0.0.1", "/no-such-file"), 0);
  EXPECT_TRUE(
      log_.logged("Warning in ovix_http_downloader::callback_message_received(), download failed in callback mode."));
  // The 404's body never reaches the data callback.
  EXPECT_EQ(data.calls, 0);
}

// The CA file goes into the process-wide start-up configuration, and init_ssl rebuilds the context
// from it before the TLS downloads.
TEST_F(DownloaderTest, TlsDownloadsVerifyTheServer) {
  ovix_ssl_startup_config().server_certificate_chain_files = {g_peers.ca_file};
  ASSERT_EQ(init_ssl(), 1);

  const fs::path file = destination("tls");
  ovix_http_downloader d;
  ASSERT_EQ(d.set_connection("127.0.0.1", g_peers.tls_port, 1), 1);
  EXPECT_EQ(d.download("localhost", "/f8193", file.string().c_str()), 1) << ::testing::PrintToString(log_.texts());
  EXPECT_TRUE(holds_served_bytes(file, 8193));

  // The same downloader without TLS on the next download: plain HTTP works again.
  ASSERT_EQ(d.set_connection("127.0.0.1", g_peers.nginx_port, 0), 1);
  // After set_connection with TLS off, the same downloader fetches over plain HTTP from the nginx
  // port.
  EXPECT_EQ(d.download("127.0.0.1", "/f1", file.string().c_str()), 1);
  EXPECT_EQ(read_file(file), served_bytes(1));

  const fs::path wrong = destination("wrong-name");
  ovix_http_downloader other;
  ASSERT_EQ(other.set_connection("127.0.0.1", g_peers.tls_port, 1), 1);
  // A name the server's certificate does not carry makes the connect fail, so no file is created
  // and the connect error is logged.
  EXPECT_EQ(other.download("wrong.example", "/f1", wrong.string().c_str()), 0);
  EXPECT_FALSE(fs::exists(wrong));
  EXPECT_TRUE(log_.logged("Error in ovix_http_downloader::download(), connect failed."));
}

// ---- The scripted server -----------------------------------------------

struct scripted_case {
  const char* path;
  // The value download must return: 1 for success, 0 for failure.
  int result;
  bool file_exists;
  std::string content;        // when the file exists
  const char* logged;         // a message the download must log, or null
  progress_list progress;     // exact progress calls, when not empty
  const char* or_logged = nullptr;  // another message that would do as well
};

// Ten distinct bytes. Many scripted bodies are made of repeats of it, so a lost or doubled piece
// shows in the content.
const std::string ten = "0123456789";

const char* const closed_early =
    "Error in ovix_http_downloader::download(), connection closed before the response was complete.  Deleting file.";
const char* const fetch_failed = "Error in ovix_http_downloader::download(), http data fetch failed.";
const char* const read_failed =
    "Error in ovix_http_downloader::download(), blocking read failed, unknown file state.  Deleting file.";

// One row per script on the scripted server, keyed by its path. Cases with result 0 also expect no
// file: a failed download deletes what it had written.
const scripted_case scripted_cases[] = {
    {"/exact-10", 1, true, ten, nullptr, {{0, 10}, {10, 10}}},
    {"/pieces", 1, true, ten + ten + ten, nullptr, {}},
    {"/keep-open-after-response", 1, true, "hello", nullptr, {{0, 5}, {5, 5}}},
    {"/close-delimited", 1, true, ten + ten + ten, nullptr, {}},
    {"/chunked-empty", 1, true, "", nullptr, {}},
    {"/chunked-trailer", 1, true, ten, nullptr, {{0, -1}, {10, -1}}},
    {"/early-close", 0, false, "", closed_early, {}},
    {"/chunked-cut", 0, false, "", closed_early, {}},
    {"/empty-reply", 0, false, "",
     "Error in ovix_http_downloader::download(), connection closed before the response was complete.", {}},
    {"/cut-in-header", 0, false, "",
     "Error in ovix_http_downloader::download(), connection closed before the response was complete.", {}},
    // Wine reads a reset as an orderly close, Windows and Linux as an error:
    // either way the download fails and the partial file is gone.
    {"/reset-mid-body", 0, false, "", read_failed, {}, closed_early},
#ifndef _WIN32
    // A body that ends with the connection is whole only when the connection
    // ends in order. Wine cannot tell a reset from that order (Windows can).
    {"/reset-in-close-delimited", 0, false, "", read_failed, {}},
#endif
    {"/redirect", 0, false, "", fetch_failed, {}},
    {"/status-203", 0, false, "", fetch_failed, {}},
    {"/status-204", 0, false, "", fetch_failed, {}},
    {"/status-206", 0, false, "", fetch_failed, {}},
    // The server's bytes after the response never become a response of their own.
    {"/extra-after-length", 1, true, "ab", nullptr, {{0, 2}, {2, 2}}},
    {"/extra-after-chunked", 1, true, "ab", nullptr, {}},
    {"/zero-padded-chunk", 1, true, ten, nullptr, {}},
    {"/zero-padded-empty", 0, false, "", closed_early, {}},
    {"/two-lengths", 0, false, "", fetch_failed, {}},
    {"/chunked-with-length", 0, false, "",
     "Error in ovix_http_data_processor_oline::process_received_data(), the response carries both "
     "Transfer-Encoding and Content-Length.",
     {}},
    {"/bare-lf-empty", 1, true, "", nullptr, {}},
    {"/bare-lf-close-delimited", 1, true, ten, nullptr, {}},
    {"/bare-lf-chunked", 0, false, "",
     "Error in ovix_http_data_processor_oline::process_received_data(), chunk framing line not ended by CR LF.", {}},
    {"/bare-cr-close-delimited", 0, false, "",
     "Error in ovix_http_data_processor_oline::process_received_data(), a CR not followed by LF.", {}},
    {"/interim-then-ok", 1, true, ten, nullptr, {}},
    {"/empty-reason", 1, true, ten, nullptr, {}},
    {"/gzip-labelled", 1, true, ten, nullptr, {}},
    {"/switching-protocols", 0, false, "",
     "Error in ovix_http_data_processor_oline::process_received_data(), a 101 Switching Protocols response to a "
     "request that asked for no upgrade.", {}},
    {"/endless-header-lines", 0, false, "",
     "Error in ovix_http_data_processor_oline::process_received_data(), header block of more than 200 lines.", {}},
    {"/endless-header-bytes", 0, false, "",
     "Error in ovix_http_data_processor_oline::process_received_data(), header block longer than 65536 bytes.", {}},
    {"/line-beyond-buffer", 0, false, "",
     "Error in ovix_http_data_processor_oline::process_received_data(), received line longer than 5999 characters.",
     {}},
    {"/cookie-flood", 1, true, "ok", nullptr, {}},
};

// Every case uses a fresh downloader and clears the log and progress first, so each row is judged
// on its own messages and calls.
TEST_F(DownloaderTest, ScriptedResponses) {
  for (const auto& c : scripted_cases) {
    SCOPED_TRACE(c.path);
    log_.clear();
    progress_.clear();
    // c.path + 1 skips the leading '/', so "/exact-10" is saved as "exact-10" in the test
    // directory.
    const fs::path file = destination(c.path + 1);
    ovix_http_downloader d;
    const auto start = std::chrono::steady_clock::now();
    // The log is printed on a wrong result to show which error the downloader took.
    EXPECT_EQ(fetch(d, g_peers.script_port, c.path, file), c.result) << ::testing::PrintToString(log_.texts());
    // Every case ends on the server's bytes, never on a time limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_EQ(fs::exists(file), c.file_exists);
    if (c.file_exists) {
      EXPECT_EQ(read_file(file), c.content);
    }
    if (c.logged) {
      // or_logged lets a row accept either of two messages, used where platforms report a reset
      // differently.
      EXPECT_TRUE(log_.logged(c.logged) || (c.or_logged && log_.logged(c.or_logged)))
          << ::testing::PrintToString(log_.texts());
    }
    if (!c.progress.empty()) {
      EXPECT_EQ(progress_, c.progress);
    }
  }
}

// The echo script returns the request bytes it received as the body. The path's space becomes %20
// and the two UTF-8 bytes of "ü" become %c3%bc, in lower-case hex.
TEST_F(DownloaderTest, RequestBytesAsTheServerSawThem) {
  const fs::path file = destination("echo");
  ovix_http_downloader d;
  ASSERT_EQ(fetch(d, g_peers.script_port, "/echo/a b\xC3\xBC", file, "updates.example"), 1);
  // The scripted server listens on a port other than 80, so the Host field names it.
  EXPECT_EQ(read_file(file),
            "GET /echo/a%20b%c3%bc HTTP/1.1\r\nHost: updates.example:" + std::to_string(g_peers.script_port) +
                "\r\nContent-Length: 0\r\nAccept-Encoding: identity\r\n\r\n");
}

// A limit of 100 bytes per 1.5 s window: a byte every 0.2 s gives about 7 bytes per window, far
// below it. So the drip fails just like the two stalls.
TEST_F(DownloaderTest, TooSlowServerFailsAfterTheLowSpeedWindow) {
  // Silence and a drip of a byte every 0.2 seconds fail alike.
  for (const char* path : {"/stall-in-body", "/stall-before-response", "/slow-drip"}) {
    SCOPED_TRACE(path);
    log_.clear();
    const fs::path file = destination("slow");
    ovix_http_downloader d;
    d.low_speed_window_ms = 1500;
    d.low_speed_limit_bytes = 100;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch(d, g_peers.script_port, path, file), 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    // Not before the window has passed, and well before 6 s, so the limit, not the server, ends
    // the wait.
    EXPECT_GE(waited, std::chrono::milliseconds(1500));
    EXPECT_LT(waited, std::chrono::milliseconds(6000));
    EXPECT_FALSE(fs::exists(file));
    // The window of 1500 ms is written as "1.5 seconds" in the message, and the partial file is
    // gone.
    EXPECT_TRUE(log_.logged(
        "Error in ovix_http_downloader::download(), fewer than 100 bytes received in 1.5 seconds, giving up."))
        << ::testing::PrintToString(log_.texts());
  }
}

// Each 1000 ms window sees at least two 10-byte pieces (20 bytes ≥ 10), so no window falls short.
// The download succeeds although the body takes longer than one window.
TEST_F(DownloaderTest, LowSpeedLimitCountsEveryWindowNotTotalTime) {
  const fs::path file = destination("steady");
  ovix_http_downloader d;
  d.low_speed_window_ms = 1000;  // the body takes 1.6 s, in pieces of 10 bytes 0.4 s apart
  d.low_speed_limit_bytes = 10;
  EXPECT_EQ(fetch(d, g_peers.script_port, "/slow-but-steady", file), 1) << ::testing::PrintToString(log_.texts());
  EXPECT_EQ(read_file(file), ten + ten + ten + ten);
}

// In data mode the bytes already handed to the callback stay with the caller. For example,
// "/early-close" delivers 40 bytes yet returns 0, so only the result tells a cut response from a
// whole one.
TEST_F(DownloaderTest, DataCallbackModeNeedsTheWholeResponseToo) {
  struct data_case {
    const char* path;
    int result;
    std::string bytes;
  };
  const data_case cases[] = {
      {"/close-delimited", 1, ten + ten + ten},
      {"/chunked-trailer", 1, ten},
      {"/early-close", 0, ten + ten + ten + ten},
      {"/chunked-cut", 0, ten},
      {"/empty-reply", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    log_.clear();
    collected_data data;
    ovix_http_downloader d;
    ASSERT_EQ(d.set_connection("127.0.0.1", g_peers.script_port, 0), 1);
    d.download_data_callback = &collect_data;
    d.callback_user_data = &data;
    EXPECT_EQ(d.download("127.0.0.1", c.path), c.result);
    EXPECT_EQ(data.bytes, c.bytes);
    // A failed case must be a cut response, reported with the same message as in file mode.
    if (!c.result) {
      EXPECT_TRUE(log_.logged(
          "Error in ovix_http_downloader::download(), connection closed before the response was complete."));
    }
  }
}

// The second data call is refused. Progress is reported for the start and for each piece, the
// refused one included, so three calls in all.
TEST_F(DownloaderTest, DataCallbackAnsweringZeroStopsTheDownload) {
  collected_data data;
  data.refuse_at_call = 1;
  ovix_http_downloader d;
  ASSERT_EQ(d.set_connection("127.0.0.1", g_peers.script_port, 0), 1);
  d.download_data_callback = &collect_data;
  d.callback_user_data = &data;
  d.download_progress_callback = &record_data_progress;
  EXPECT_EQ(d.download("127.0.0.1", "/data-20000"), 0);
  // Exactly two calls, so no piece is offered after the refusal.
  EXPECT_EQ(data.calls, 2);
  EXPECT_TRUE(log_.logged("Error in ovix_http_downloader::download(), http data fetch failed."));
  ASSERT_EQ(data.progress.size(), 3u);
  EXPECT_EQ(data.progress[0], std::make_pair(0LL, 20000LL));
  // received_bytes includes the refused piece, so it matches the last progress value while being
  // larger than what was collected.
  EXPECT_EQ(data.progress[2].first, d.received_bytes) << "the refused piece is counted too";
  EXPECT_GT(d.received_bytes, static_cast<long long>(data.bytes.size()));
}

// A Content-Length above the maximum fails before any body byte. Chunked and close-delimited
// bodies fail as soon as the running count passes the maximum. An equal count passes: 10 of 10
// succeeds.
TEST_F(DownloaderTest, MaximumBodyLength) {
  struct limit_case {
    const char* path;
    int maximum;
    int result;
    std::string content;  // of the file after a success
    const char* logged;   // after a failure
  };
  const limit_case cases[] = {
      {"/exact-10", 10, 1, ten, nullptr},
      {"/exact-10", 9, 0, "",
       "Error in ovix_http_downloader::download(), the response announces 10 bytes, more than the 9 allowed."},
      {"/exact-10", 0, 0, "",
       "Error in ovix_http_downloader::download(), the response announces 10 bytes, more than the 0 allowed."},
      {"/chunked-trailer", 10, 1, ten, nullptr},
      {"/chunked-trailer", 9, 0, "",
       "Error in ovix_http_downloader::download(), the body grows past the 9 bytes allowed."},
      // The first 20 bytes have reached the file by the time the third piece arrives.
      {"/close-delimited", 25, 0, "",
       "Error in ovix_http_downloader::download(), the body grows past the 25 bytes allowed."},
      {"/close-delimited", 30, 1, ten + ten + ten, nullptr},
      // No byte is allowed: the first one fails the download, never a whole body.
      {"/close-delimited", 0, 0, "",
       "Error in ovix_http_downloader::download(), the body grows past the 0 bytes allowed."},
      {"/chunked-trailer", 0, 0, "",
       "Error in ovix_http_downloader::download(), the body grows past the 0 bytes allowed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " at most " + std::to_string(c.maximum));
    log_.clear();
    const fs::path file = destination("limited");
    ovix_http_downloader d;
    // Set per downloader. A maximum of 0 still applies and allows no byte at all.
    d.maximum_body_length = c.maximum;
    EXPECT_EQ(fetch(d, g_peers.script_port, c.path, file), c.result) << ::testing::PrintToString(log_.texts());
    if (c.result) {
      EXPECT_EQ(read_file(file), c.content);
    } else {
      // Every failure deletes the file, even when bytes such as the first 20 of "/close-delimited"
      // had already been written.
      EXPECT_FALSE(fs::exists(file));
      EXPECT_TRUE(log_.logged(c.logged)) << ::testing::PrintToString(log_.texts());
    }
    fs::remove(file);
  }

  // The limit holds in data-callback mode too.
  collected_data data;
  ovix_http_downloader d;
  ASSERT_EQ(d.set_connection("127.0.0.1", g_peers.script_port, 0), 1);
  d.download_data_callback = &collect_data;
  d.callback_user_data = &data;
  // The response announces 20000 bytes, more than 15000, so it is refused before any data reaches
  // the callback.
  d.maximum_body_length = 15000;
  EXPECT_EQ(d.download("127.0.0.1", "/data-20000"), 0);
  EXPECT_TRUE(data.bytes.empty());
}

TEST_F(DownloaderTest, ErrorPageLongerThanTheMaximumIsAFailedStatus) {
  // The scripted server answers an unknown path with a 404 of 10 bytes.
  struct status_case {
    const char* path;
    int maximum;
    int status;
  };
  // An unknown path gives a 404 with a 10-byte body. Whether the maximum is 9 or -1, the status is
  // what fails it. For "/exact-10" with 9, the status is 200 and the length fails it instead.
  const status_case cases[] = {{"/no-such-script", 9, 404}, {"/no-such-script", -1, 404}, {"/exact-10", 9, 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " at most " + std::to_string(c.maximum));
    log_.clear();
    const fs::path file = destination("error page");
    ovix_http_downloader d;
    d.maximum_body_length = c.maximum;
    // Each case fails, and no destination file is left behind.
    EXPECT_EQ(fetch(d, g_peers.script_port, c.path, file), 0);
    EXPECT_EQ(d.status_code, c.status);
    EXPECT_EQ(d.expected_bytes, 10);
    EXPECT_FALSE(fs::exists(file));
    const bool refused_for_status = log_.logged(
        "Warning in ovix_http_downloader::callback_message_received(), download failed for file '" + file.string() +
        "'.  Aborting download.");
    // The status warning appears exactly for the non-200 cases. The 200 case fails on its length
    // alone.
    EXPECT_EQ(refused_for_status, c.status != 200) << ::testing::PrintToString(log_.texts());
  }
}

// Same shape as collected_data, kept apart so the observer and the data callback have separate
// counters.
struct observed_body {
  std::string bytes;
  int calls = 0;
  int refuse_at_call = -1;  // answer 0 at this call
};

int observe_body(void* user, const char* data, int length) {
  auto* o = static_cast<observed_body*>(user);
  if (o->calls++ == o->refuse_at_call) return 0;
  o->bytes.append(data, static_cast<size_t>(length));
  return 1;
}

// The observer runs alongside file mode. For plain, chunked and pieced bodies from both servers,
// it must see exactly the bytes the file gets.
TEST_F(DownloaderTest, BodyObserverSeesWhatTheFileGets) {
  const std::pair<int, const char*> sources[] = {{g_peers.script_port, "/pieces"},
                                                 {g_peers.script_port, "/chunked-trailer"},
                                                 {g_peers.nginx_port, "/f8193"},
                                                 {g_peers.nginx_port, "/chunked/f8193"}};
  for (const auto& [port, path] : sources) {
    SCOPED_TRACE(path);
    observed_body observed;
    const fs::path file = destination("observed");
    ovix_http_downloader d;
    d.body_observer = &observe_body;
    d.body_observer_user_data = &observed;
    ASSERT_EQ(fetch(d, port, path, file), 1) << ::testing::PrintToString(log_.texts());
    // Compared with the file's contents as written, so any byte the observer misses or gains shows
    // here.
    EXPECT_EQ(observed.bytes, read_file(file));
    EXPECT_FALSE(observed.bytes.empty());
    fs::remove(file);
  }

  log_.clear();
  observed_body observed;
  // The observer refuses its second call, which fails the download, deletes the file and logs that
  // it refused the data.
  observed.refuse_at_call = 1;
  const fs::path file = destination("refused");
  ovix_http_downloader d;
  d.body_observer = &observe_body;
  d.body_observer_user_data = &observed;
  EXPECT_EQ(fetch(d, g_peers.script_port, "/data-20000", file), 0);
  // Exactly two observer calls, so none follows the refusal.
  EXPECT_EQ(observed.calls, 2);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(log_.logged("Error in ovix_http_downloader::download(), the body observer refused the data."))
      << ::testing::PrintToString(log_.texts());
}

// The closed port has no listener, so the connect is refused at once rather than timing out. The
// failure kind is connect_failed, not connect_timed_out.
TEST_F(DownloaderTest, NothingListening) {
  const fs::path file = destination("refused");
  ovix_http_downloader d;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(fetch(d, g_peers.closed_port, "/f1", file), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000)) << "a refusal is immediate";
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(log_.logged("Error in ovix_http_downloader::download(), connect failed."));
  // Set on refusal, whereas the silent TLS peer elsewhere gives connect_timed_out.
  EXPECT_EQ(d.last_response().failure, ovix_http_failure::connect_failed);
}

// Each bad argument is refused by download with exactly one message and no connect. A file
// download while a data callback is set is refused as well.
TEST_F(DownloaderTest, MisuseIsRefused) {
  struct misuse_case {
    const char* host;
    const char* path;
    const char* file;
    bool data_callback;
    const char* message;
  };
  const misuse_case cases[] = {
      {nullptr, "/", "x", false, "Error in ovix_http_downloader::download(), NULL host."},
      {"h", nullptr, "x", false, "Error in ovix_http_downloader::download(), NULL path."},
      {"h", "/", nullptr, false, "Error in ovix_http_downloader::download(), NULL destination file name."},
      {"h", "/", "x", true,
       "Error in ovix_http_downloader::download(), attempt to do file based download after setting data callback."},
  };
  for (const auto& c : cases) {
    log_.clear();
    ovix_http_downloader d;
    if (c.data_callback) d.download_data_callback = &collect_data;
    EXPECT_EQ(d.download(c.host, c.path, c.file), 0);
    // The whole log must equal that single message, so nothing else was attempted.
    EXPECT_EQ(log_.texts(), std::vector<std::string>{c.message});
  }
  log_.clear();
  ovix_http_downloader d;
  // The two-argument form with no data callback has neither a file nor a callback to write to.
  EXPECT_EQ(d.download("h", "/"), 0);
  EXPECT_TRUE(log_.logged(
      "Error in ovix_http_downloader::download(), NULL destination file name and NULL download data callback."));
  // A null host name makes set_connection fail and log its own error.
  EXPECT_EQ(d.set_connection(nullptr, 80, 0), 0);
  EXPECT_TRUE(log_.logged("Error in ovix_http_downloader::set_connection(), NULL host name."));
}

// ---- Kept connections ---------------------------------------------------

int collect_text(void* user, const char* data, int length) {
  // Appends each piece to the std::string passed as user data and never refuses.
  static_cast<std::string*>(user)->append(data, static_cast<size_t>(length));
  return 1;
}

// What the scripted server's "tag" answers: the connection, the request's
// number on it, the target.
struct tag {
  // The fields default to zero and empty, which is also what read_tag returns when a body does not
  // parse.
  int connection = 0;
  int number = 0;
  std::string target;
};

// Parses "<connection> <number> <target>". Any other body gives the all-default tag, so a later
// comparison of number or target fails visibly.
tag read_tag(const std::string& text) {
  tag t;
  // 256 bytes hold the 255 characters that %255s may store, plus the terminator.
  char target[256] = "";
  // All three fields must parse, or the default tag is returned.
  if (std::sscanf(text.c_str(), "%d %d %255s", &t.connection, &t.number, target) != 3) return tag{};
  t.target = target;
  return t;
}

// A data-callback download with the given downloader; the body arrives in text.
int fetch_text(ovix_http_downloader& d, int port, const std::string& path, std::string& text) {
  // Clears text first, so a failed download leaves only what this call delivered.
  text.clear();
  // Reuses the caller's downloader, so the connection it keeps goes on across calls. The result of
  // set_connection is not checked here.
  d.set_connection("127.0.0.1", port, 0);
  d.download_data_callback = &collect_text;
  d.callback_user_data = &text;
  return d.download("127.0.0.1", path.c_str());
}

// The connections on which the scripted server saw requests for target, in order.
std::vector<int> connections_that_asked_for(const std::string& target) {
  ovix_http_downloader d;
  std::string log;
  EXPECT_EQ(fetch_text(d, g_peers.script_port, "/log", log), 1);
  std::vector<int> connections;
  char line_target[256];
  int connection = 0;
  // Walks the log line by line. A last line without '\n' is taken up to the end, and start then
  // jumps to log.size() to stop.
  for (size_t start = 0; start < log.size();) {
    const size_t end = log.find('\n', start);
    const std::string line = log.substr(start, end - start);
    // Lines that do not parse as a number and a word are skipped. A match must be the whole word,
    // not a prefix.
    if (std::sscanf(line.c_str(), "%d %255s", &connection, line_target) == 2 && target == line_target) {
      connections.push_back(connection);
    }
    // Moves past the newline, or to the end when none is left.
    start = end == std::string::npos ? log.size() : end + 1;
  }
  return connections;
}

class KeptConnectionTest : public DownloaderTest {};

// One ovix_http_connection answers nine different responses in a row, and a tenth request follows.
// is_kept stays 1 after 204, 304, a 404 with a body, and a 301.
TEST_F(KeptConnectionTest, ResponsesOneAfterAnotherOnOneConnection) {
  struct exchange_case {
    ovix_http_method method;
    ovix_http_outcome outcome;
    int status;
    std::string body;
    long long content_length;
  };
  const exchange_case exchanges[] = {
      {ovix_http_method::get, ovix_http_outcome::complete, 200, ten, 10},
      {ovix_http_method::get, ovix_http_outcome::complete, 200, ten, -1},
      {ovix_http_method::get, ovix_http_outcome::complete, 200, "", 0},
      {ovix_http_method::get, ovix_http_outcome::server_status, 204, "", -1},
      {ovix_http_method::get, ovix_http_outcome::not_modified, 304, "", -1},
      {ovix_http_method::get, ovix_http_outcome::complete, 200, "", -1},
      {ovix_http_method::head, ovix_http_outcome::complete, 200, "", 1000},
      // An error page is read and dropped: the connection goes on.
      {ovix_http_method::get, ovix_http_outcome::server_status, 404, "", 7},
      {ovix_http_method::get, ovix_http_outcome::redirected, 301, "", 0},
  };
  ovix_ipv4_address address{};
  // Resolves the numeric address once. The connection is given the address itself, not a name.
  ASSERT_EQ(ovix_resolve_ipv4_address("127.0.0.1", &address), 1);
  ovix_http_connection connection;
  connection.set_server(address, g_peers.script_port, 0);
  std::string body;
  ovix_http_body_sink sink;
  sink.data_callback = &collect_text;
  sink.data_user_data = &body;
  ovix_http_request request;
  request.host = "127.0.0.1";
  request.path = "/ka-mixed";
  int number = 0;
  for (const auto& e : exchanges) {
    SCOPED_TRACE(++number);
    body.clear();
    request.method = e.method;
    ovix_http_response response;
    // exchange returns 1 only for a complete outcome. Statuses such as 204, 304, 404 and 301
    // return 0 with their own outcome.
    EXPECT_EQ(connection.exchange(request, sink, response), e.outcome == ovix_http_outcome::complete ? 1 : 0)
        << response.reason;
    EXPECT_EQ(response.outcome, e.outcome);
    EXPECT_EQ(response.status_code, e.status);
    EXPECT_EQ(response.content_length, e.content_length);
    EXPECT_EQ(body, e.body);
    // The first exchange opens the connection, and every later one reuses it.
    EXPECT_EQ(response.connection_reused, number > 1 ? 1 : 0);
    // The connection stays kept after every kind of answer in the table.
    EXPECT_EQ(connection.is_kept(), 1);
    if (e.status == 304) {
      EXPECT_STREQ(response.etag, "\"v1\"");
    }
    if (e.status == 301) {
      EXPECT_STREQ(response.location, "/elsewhere");
    }
  }
  request.method = ovix_http_method::get;
  ovix_http_response response;
  // The tenth request on the same connection.
  ASSERT_EQ(connection.exchange(request, sink, response), 1);
  // The script numbers requests per connection, so 10 shows that all ten went over one connection.
  EXPECT_EQ(read_tag(body).number, 10) << body;
}

// The first response ends exactly where a read ends. The second request must still go over the
// same connection, as number 2 shows.
TEST_F(KeptConnectionTest, ResponseEndingWithARead) {
  ovix_http_downloader d;
  std::string text;
  ASSERT_EQ(fetch_text(d, g_peers.script_port, "/ka-boundary", text), 1);
  EXPECT_EQ(text, ten);
  ASSERT_EQ(fetch_text(d, g_peers.script_port, "/ka-boundary-next", text), 1);
  // Number 2 on the connection proves that the first response left nothing behind on it.
  EXPECT_EQ(read_tag(text).number, 2) << text;
  EXPECT_EQ(d.last_response().connection_reused, 1);
}

// The first five responses leave a connection that must not be reused, so the "-next" request is
// number 1 on a new one. The last two keep it, giving number 2.
TEST_F(KeptConnectionTest, ConnectionsThatAreNotReused) {
  struct not_reused_case {
    const char* path;
    int result;
    std::string body;
    int next_number;  // of the next request on the connection it goes on
  };
  const not_reused_case cases[] = {
      {"/ka-extra", 1, "ab", 1},
      {"/ka-close", 1, "ab", 1},
      {"/ka-http10", 1, "ab", 1},
      {"/ka-until-close", 1, "ab", 1},
      {"/ka-long-error-page", 0, "", 1},
      // The counterparts that keep it.
      {"/ka-http10-kept", 1, "ab", 2},
      {"/ka-error-page", 0, "", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ovix_http_downloader d;
    std::string text;
    EXPECT_EQ(fetch_text(d, g_peers.script_port, c.path, text), c.result);
    EXPECT_EQ(text, c.body);
    // Run on the same downloader, so it goes over the kept connection when there is one.
    ASSERT_EQ(fetch_text(d, g_peers.script_port, std::string(c.path) + "-next", text), 1);
    const tag t = read_tag(text);
    EXPECT_EQ(t.number, c.next_number) << text;
    EXPECT_EQ(t.target, std::string(c.path) + "-next");
    // Reuse is reported exactly when the script saw the request as the second on its connection.
    // No case resends.
    EXPECT_EQ(d.last_response().connection_reused, c.next_number > 1 ? 1 : 0);
    EXPECT_EQ(d.last_response().resent, 0);
  }
}

// The server ends a kept connection in three ways: idle close before the next request, dropping it
// when the next request arrives, and a reset after two answers. The next request must arrive once
// whole, on a new connection.
TEST_F(KeptConnectionTest, ServerEndsAKeptConnection) {
  struct ending_case {
    const char* path;
    int requests_before;  // answered on the kept connection
    int resent;           // the request met the connection's end and went again
  };
  const ending_case cases[] = {
      {"/ka-idle-close", 1, 0},
      {"/ka-drop-next", 1, 1},
      {"/ka-two-then-reset", 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ovix_http_downloader d;
    std::string text;
    tag kept;
    for (int i = 1; i <= c.requests_before; ++i) {
      ASSERT_EQ(fetch_text(d, g_peers.script_port, c.path, text), 1);
      kept = read_tag(text);
      EXPECT_EQ(kept.number, i);
    }
    if (!c.resent) {
      // The server has closed the idle connection before the next request.
      bool closed = false;
      // Polls the server's log up to 500 times, 10 ms apart (about 5 s), until it records the kept
      // connection as closed. The next request therefore meets a connection already gone.
      for (int tries = 0; tries < 500 && !closed; ++tries) {
        const std::vector<int> closers = connections_that_asked_for("(closed)");
        closed = std::find(closers.begin(), closers.end(), kept.connection) != closers.end();
        if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ASSERT_TRUE(closed);
    }
    const std::string next = std::string(c.path) + "-next";
    ASSERT_EQ(fetch_text(d, g_peers.script_port, next, text), 1) << ::testing::PrintToString(log_.texts());
    // One whole answer from a new connection: nothing lost, nothing twice.
    const tag answer = read_tag(text);
    EXPECT_EQ(answer.target, next) << text;
    EXPECT_EQ(answer.number, 1);
    // The answer comes from a different connection than the one kept.
    EXPECT_NE(answer.connection, kept.connection);
    EXPECT_EQ(d.last_response().resent, c.resent);
    // After a resend, the kept connection and the new one both asked for next. Without a resend,
    // only the new one did.
    const std::vector<int> expected_askers =
        c.resent ? std::vector<int>{kept.connection, answer.connection} : std::vector<int>{answer.connection};
    EXPECT_EQ(connections_that_asked_for(next), expected_askers);
  }
}

// Once part of an answer ("abc") has arrived, a connection that closes is not retried, and the
// request was asked once. A request on a brand-new connection that is dropped is not resent
// either.
TEST_F(KeptConnectionTest, NoResendOnceTheResponseBeganOrOnANewConnection) {
  ovix_http_downloader d;
  std::string text;
  ASSERT_EQ(fetch_text(d, g_peers.script_port, "/ka-partial-then-close", text), 1);
  EXPECT_EQ(fetch_text(d, g_peers.script_port, "/ka-partial-then-close-next", text), 0);
  // The bytes delivered before the close stay with the caller.
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(d.last_response().failure, ovix_http_failure::connection_closed);
  EXPECT_EQ(connections_that_asked_for("/ka-partial-then-close-next").size(), 1u);

  // A downloader of its own, so its first request opens a new connection.
  ovix_http_downloader fresh;
  EXPECT_EQ(fetch_text(fresh, g_peers.script_port, "/ka-fresh-drop", text), 0);
  EXPECT_EQ(fresh.last_response().failure, ovix_http_failure::connection_closed);
  EXPECT_EQ(fresh.last_response().resent, 0);
  EXPECT_EQ(connections_that_asked_for("/ka-fresh-drop").size(), 1u);
}

// A connection to the scripted server and a sink that collects the body.
struct scripted_connection {
  // Resolves the address and wires the sink to append into body. Failures are only reported, since
  // a constructor cannot use ASSERT.
  scripted_connection() {
    ovix_ipv4_address address{};
    EXPECT_EQ(ovix_resolve_ipv4_address("127.0.0.1", &address), 1);
    connection.set_server(address, g_peers.script_port, 0);
    sink.data_callback = &collect_text;
    sink.data_user_data = &body;
  }
  // Asks for path (with ahead behind it, when given); the body lands in body.
  int exchange(const std::string& path, const std::string& ahead_path = "") {
    body.clear();
    ovix_http_request request;
    request.host = "127.0.0.1";
    // request.path points into the caller's string, which outlives the exchange call.
    request.path = path.c_str();
    ovix_http_request ahead;
    ahead.host = "127.0.0.1";
    ahead.path = ahead_path.c_str();
    // A request ahead is passed only when a path was given. Otherwise exchange gets nullptr.
    return connection.exchange(request, sink, response, ahead_path.empty() ? nullptr : &ahead);
  }

  ovix_http_connection connection;
  ovix_http_body_sink sink;
  ovix_http_response response;
  std::string body;
};

// Each exchange asks for one path and names the next as the request ahead. The script answers in
// pairs, so each answer in the table comes from a request the previous exchange sent ahead.
TEST_F(KeptConnectionTest, ResponsesToRequestsSentAhead) {
  struct answer_case {
    ovix_http_outcome outcome;
    int status;
    std::string body;
  };
  // As the script answers them, two at a time.
  const answer_case answers[] = {
      {ovix_http_outcome::complete, 200, ten},
      {ovix_http_outcome::complete, 200, ten},
      {ovix_http_outcome::complete, 200, "ab"},
      {ovix_http_outcome::complete, 200, ""},
      {ovix_http_outcome::server_status, 204, ""},
      {ovix_http_outcome::complete, 200, "ab"},
      {ovix_http_outcome::not_modified, 304, ""},
      {ovix_http_outcome::complete, 200, ""},
      {ovix_http_outcome::server_status, 404, ""},
      {ovix_http_outcome::redirected, 301, ""},
      {ovix_http_outcome::complete, 200, ten},
      {ovix_http_outcome::complete, 200, "ab"},
  };
  // The answer count, 12, computed from the array so the table can grow.
  const int count = static_cast<int>(sizeof answers / sizeof answers[0]);
  scripted_connection c;
  auto path = [](int number) { return "/ahead-pairs/" + std::to_string(number); };
  // A new connection carries one request: nothing is known of the server yet.
  ASSERT_EQ(c.exchange(path(1), path(2)), 1);
  // On the first exchange the connection is new, so the request ahead was not sent.
  EXPECT_EQ(c.response.sent_ahead, 0);
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(i + 2);
    const int number = i + 2;
    EXPECT_EQ(c.exchange(path(number), path(number + 1)), answers[i].outcome == ovix_http_outcome::complete ? 1 : 0)
        << c.response.reason;
    EXPECT_EQ(c.response.outcome, answers[i].outcome);
    EXPECT_EQ(c.response.status_code, answers[i].status);
    EXPECT_EQ(c.body, answers[i].body);
    EXPECT_EQ(c.response.connection_reused, 1);
    // Request 2 went out when asked for; every later one went ahead of its exchange.
    EXPECT_EQ(c.response.sent_ahead, number > 2 ? 1 : 0);
    if (answers[i].status == 304) {
      EXPECT_STREQ(c.response.etag, "\"v1\"");
    }
    if (answers[i].status == 301) {
      EXPECT_STREQ(c.response.location, "/elsewhere");
    }
  }
  // The last request ahead is answered with the script's tag, on the same connection.
  ASSERT_EQ(c.exchange(path(count + 2)), 1);
  // Request 14 (count + 2) went out ahead during the exchange for 13. Its tag shows it was the
  // 14th on one connection.
  const tag t = read_tag(c.body);
  EXPECT_EQ(t.number, count + 2) << c.body;
  EXPECT_EQ(t.target, path(count + 2));
  EXPECT_EQ(c.response.sent_ahead, 1);
  // Asked once, so going ahead did not send it a second time.
  EXPECT_EQ(connections_that_asked_for(path(count + 2)).size(), 1u);
}

// A request sent ahead goes unanswered in four ways: the server says it closes, sends FIN, ignores
// it, or the caller asks for another path. The next exchange is answered once, as number 1 on a
// new connection.
TEST_F(KeptConnectionTest, RequestsAheadThatGoUnanswered) {
  struct unanswered_case {
    const char* script;
    bool ask_for_another;  // the next exchange is not the request ahead
    int resent;            // the request ahead met the connection's end before its answer
  };
  const unanswered_case cases[] = {
      {"/ahead-close-said", false, 0},
      {"/ahead-fin", false, 1},
      {"/ahead-ignored", false, 1},
      {"/ahead-other", true, 0},
  };
  for (const auto& u : cases) {
    SCOPED_TRACE(u.script);
    scripted_connection c;
    c.connection.low_speed_window_ms = 1000;  // the ignored request ahead fails after it
    const std::string first(u.script), again = first + "-next";
    // A new connection carries no request ahead, so the first exchange only opens and keeps it.
    ASSERT_EQ(c.exchange(first + "/1"), 1);
    // Here /3 goes ahead of its own exchange, behind /2, on the kept connection.
    ASSERT_EQ(c.exchange(first + "/2", again + "/3"), 1);
    const std::string next = again + (u.ask_for_another ? "/other" : "/3");
    // Answered once, on a new connection, whatever became of the one ahead.
    ASSERT_EQ(c.exchange(next, again + "/4"), 1) << c.response.reason;
    const tag t = read_tag(c.body);
    EXPECT_EQ(t.target, next);
    EXPECT_EQ(t.number, 1);
    // The new connection sent nothing ahead, and the request reports no reuse.
    EXPECT_EQ(c.response.sent_ahead, 0);
    EXPECT_EQ(c.response.resent, u.resent);
    EXPECT_EQ(c.response.connection_reused, 0);
    // The new connection is kept and asked ahead, unless the server left a
    // request ahead unanswered: then it never is again.
    const bool refused = std::string(u.script) == "/ahead-ignored";
    // The new connection is asked again with /5 ahead. Its answers are numbers 2 and 3, so it is
    // kept.
    ASSERT_EQ(c.exchange(again + "/4", again + "/5"), 1);
    EXPECT_EQ(read_tag(c.body).number, 2) << c.body;
    ASSERT_EQ(c.exchange(again + "/5"), 1);
    EXPECT_EQ(read_tag(c.body).number, 3) << c.body;
    // After "/ahead-ignored" the connection no longer sends requests ahead. After the other three
    // it does again.
    EXPECT_EQ(c.response.sent_ahead, refused ? 0 : 1);
  }
}

// 3000000000 exceeds the largest 32-bit signed value, 2147483647. The length and progress must
// carry it whole, and the 10 bytes that arrive before the cut are reported against it.
TEST_F(KeptConnectionTest, LengthBeyondThirtyTwoBits) {
  collected_data data;
  ovix_http_downloader d;
  ASSERT_EQ(d.set_connection("127.0.0.1", g_peers.script_port, 0), 1);
  d.download_data_callback = &collect_data;
  d.callback_user_data = &data;
  d.download_progress_callback = &record_data_progress;
  EXPECT_EQ(d.download("127.0.0.1", "/huge-announced"), 0);
  EXPECT_EQ(d.expected_bytes, 3000000000LL);
  EXPECT_EQ(d.last_response().content_length, 3000000000LL);
  // Exactly two progress calls: the start, and the 10 bytes received before the download fails.
  EXPECT_EQ(data.progress, (progress_list{{0, 3000000000LL}, {10, 3000000000LL}}));

  log_.clear();
  // One below the announced length, so the download is refused on the announcement. The message
  // prints both numbers in full.
  d.maximum_body_length = 2999999999LL;
  EXPECT_EQ(d.download("127.0.0.1", "/huge-announced"), 0);
  EXPECT_TRUE(log_.logged("Error in ovix_http_downloader::download(), the response announces 3000000000 bytes, more "
                          "than the 2999999999 allowed."))
      << ::testing::PrintToString(log_.texts());
}

// nginx's own count: the connection of each logged request.
std::vector<std::pair<int, int>> nginx_connections_for(const std::vector<std::string>& uris) {
  // Reads nginx's access log, one "<connection> <number> <uri>" per line. For each line whose uri
  // is wanted, it records that pair in log order.
  std::ifstream in(g_peers.nginx_log);
  std::vector<std::pair<int, int>> found;
  for (std::string line; std::getline(in, line);) {
    char uri[512];
    int connection = 0;
    int number = 0;
    // Lines not in that form are skipped.
    if (std::sscanf(line.c_str(), "%d %d %511s", &connection, &number, uri) != 3) continue;
    for (const std::string& wanted : uris) {
      if (wanted == uri) found.emplace_back(connection, number);
    }
  }
  return found;
}

// Six files, including an empty one and a 404, are fetched on one downloader, over plain HTTP and
// then TLS. In nginx's log they share a single connection with consecutive request numbers.
TEST_F(KeptConnectionTest, NginxServesSeveralFilesOnOneConnection) {
  ovix_ssl_startup_config().server_certificate_chain_files = {g_peers.ca_file};
  ASSERT_EQ(init_ssl(), 1);
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    // Paths of their own, so that the log's lines are this test's.
    const std::string marker = tls ? "?tls" : "?plain";
    // The TLS server has no chunked location.
    const std::vector<std::string> paths = {"/f1" + marker, "/f8193" + marker, "/f0" + marker,
                                            (tls ? "/f8192" : "/chunked/f8192") + marker, "/no-such-file" + marker,
                                            "/f8191" + marker};
    ovix_http_downloader d;
    ASSERT_EQ(d.set_connection("127.0.0.1", tls ? g_peers.tls_port : g_peers.nginx_port, tls ? 1 : 0), 1);
    for (const std::string& path : paths) {
      SCOPED_TRACE(path);
      const fs::path file = destination("kept");
      const bool missing = path.find("no-such") != std::string::npos;
      // A missing file must fail without breaking the run of requests on the kept connection.
      EXPECT_EQ(d.download(tls ? "localhost" : "127.0.0.1", path.c_str(), file.string().c_str()), missing ? 0 : 1);
      if (!missing) {
        // The size is read after "/f". stoul stops at the '?' of the marker, so
        // "/chunked/f8192?plain" gives 8192.
        const size_t size = std::stoul(path.substr(path.find("/f") + 2));
        EXPECT_TRUE(holds_served_bytes(file, size));
      }
    }
    if (tls) {
      // The kept connection was verified for another name: this one gets a
      // connection of its own, whose certificate does not carry it.
      EXPECT_EQ(d.download("wrong.example", "/f1", destination("wrong").string().c_str()), 0);
      // The failure is tls_verification, not a connect refusal.
      EXPECT_EQ(d.last_response().failure, ovix_http_failure::tls_verification);
    }
    // A request on another connection after the last answer: nginx has
    // logged the requests before it by then.
    ovix_http_downloader other;
    ASSERT_EQ(fetch(other, g_peers.nginx_port, "/f1", destination("other")), 1);

    // The "/f1" of the other downloader and the wrong-name request carry no marker, so only the
    // six paths are counted, each exactly once.
    const auto seen = nginx_connections_for(paths);
    ASSERT_EQ(seen.size(), paths.size());
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].first, seen[0].first) << "request " << i << " on another connection";
      // Request numbers rise by one per path, so no other request came between them on that
      // connection.
      EXPECT_EQ(seen[i].second, seen[0].second + static_cast<int>(i));
    }
  }
}

// Four threads each run 30 downloads, alternating plain and chunked, on a downloader of their own.
// Every download must be whole.
TEST_F(KeptConnectionTest, SeveralThreadsWithConnectionsOfTheirOwn) {
  constexpr int thread_count = 4;
  constexpr int downloads_per_thread = 30;
  const std::string expected = served_bytes(8193);
  std::vector<int> whole(thread_count, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t) {
    // Each thread writes only whole[t], so the threads share no counter.
    threads.emplace_back([t, &whole, &expected] {
      ovix_http_downloader d;
      std::string text;
      for (int i = 0; i < downloads_per_thread; ++i) {
        const char* path = i % 2 ? "/chunked/f8193" : "/f8193";
        // A download counts only when it succeeds and the text equals the 8193 served bytes.
        if (fetch_text(d, g_peers.nginx_port, path, text) == 1 && text == expected) ++whole[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(whole, std::vector<int>(thread_count, downloads_per_thread));
}

}  // namespace

// The runner script passes the ports and paths. Without all six, main exits with 2 before any test
// starts.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest has already taken its own flags out of argv, so this loop sees only the
  // remaining arguments.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&](const char* name) -> const char* {
      const size_t n = std::strlen(name);
      // Returns the text after a matching prefix, or null. For example, "--tls-port=8443" under
      // "--tls-port=" gives "8443".
      return arg.compare(0, n, name) == 0 ? argv[i] + n : nullptr;
    };
    if (const char* v = value("--nginx-port=")) g_peers.nginx_port = std::atoi(v);
    if (const char* v = value("--tls-port=")) g_peers.tls_port = std::atoi(v);
    if (const char* v = value("--script-port=")) g_peers.script_port = std::atoi(v);
    if (const char* v = value("--closed-port=")) g_peers.closed_port = std::atoi(v);
    if (const char* v = value("--ca-file=")) g_peers.ca_file = v;
    if (const char* v = value("--nginx-log=")) g_peers.nginx_log = v;
  }
  // A port of 0 or an empty path means that option was not given.
  if (!g_peers.nginx_port || !g_peers.tls_port || !g_peers.script_port || !g_peers.closed_port ||
      g_peers.ca_file.empty() || g_peers.nginx_log.empty()) {
    std::fprintf(stderr, "run through run_downloader_test.py, which starts the servers and passes their ports\n");
    return 2;
  }
  return RUN_ALL_TESTS();
}
