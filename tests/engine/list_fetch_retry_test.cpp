// The update list and its signature file are fetched again after a transient
// failure (a refused or broken connection, 502, 503, 504), at most three times
// per fetch, after 1, 2 and 4 seconds or the server's Retry-After; a
// permanent answer is final. A scripted server on loopback plays one answer
// per connection, and the updater platform's sleep records each wait instead
// of waiting, so that no test here depends on time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "compressed_text.h"
#include "loopback_peer.h"

#include "ovix/log.h"
#include "talvex/updater.h"
#include "talvex/updater_platform.h"
#include "../support/temp_directory.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string fixture(const std::string& name) { return read_file(std::string(SIGNATURE_FIXTURES) + "/" + name); }

// One answer of the scripted server, on a connection of its own.
struct reply {
  std::string bytes;   // sent as they are
  bool reset = false;  // then the connection is reset, not closed in order
};

reply answer(const std::string& status, const std::string& body, const std::string& header_lines = "") {
  return {"HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\nConnection: close\r\n" + header_lines + "\r\n" + body};
}

// The head of a 200 and the first keep bytes of its body, then a reset.
reply cut_off(const std::string& body, size_t keep) {
  return {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, keep),
          true};
}

const reply reset_at_once = {"", true};

// Plays the replies in order, one per connection, and answers 404 to any
// request beyond them. Keeps every request target.
class scripted_server {
 public:
  explicit scripted_server(std::vector<reply> replies)
      : replies_(std::move(replies)), thread_([this] { serve(); }) {}
  ~scripted_server() {
    stopping_ = true;
    thread_.join();
  }
  int port() const { return listener_.port(); }
  std::vector<std::string> targets() {
    std::lock_guard<std::mutex> hold(lock_);
    return targets_;
  }

 private:
  void serve() {
    size_t next = 0;
    while (!stopping_) {
      loopback::peer connection = listener_.accept(50);
      if (!connection.valid()) continue;
      // The request line only: a reset then leaves the rest of the head
      // unread, which makes every system reset the connection.
      std::string line;
      char c;
      while (line.size() < 4096 && line.find("\r\n") == std::string::npos &&
             loopback::wait_readable(connection.handle(), 2000) &&
             loopback::receive_bytes(connection.handle(), &c, 1) == 1)
        line += c;
      const size_t start = line.find(' ') + 1;
      {
        std::lock_guard<std::mutex> hold(lock_);
        targets_.push_back(line.substr(start, line.find(' ', start) - start));
      }
      const reply played = next < replies_.size() ? replies_[next++] : answer("404 Not Found", "");
      if (played.reset) {
        connection.send_text(played.bytes);
        loopback::set_linger_zero(connection.handle());
        connection.close();
        continue;
      }
      std::string head = line;
      while (head.find("\r\n\r\n") == std::string::npos) {
        const std::string piece = connection.receive(1, 2000);
        if (piece.empty()) break;
        head += piece;
      }
      connection.send_text(played.bytes);
    }
  }
  std::vector<reply> replies_;
  loopback::listener listener_;
  std::atomic<bool> stopping_{false};
  std::mutex lock_;
  std::vector<std::string> targets_;
  std::thread thread_;
};

// The calendar clock stands still at now, and every wait is recorded, not made.
constexpr int64_t now = 1700000000;  // Tue, 14 Nov 2023 22:13:20 GMT
class recorded_waits : public tvu_system_updater_platform {
 public:
  std::vector<int> waits;
  int64_t seconds_since_epoch() override { return now; }
  void sleep_milliseconds(int milliseconds) override { waits.push_back(milliseconds); }
};

struct run_outcome {
  int result;
  std::vector<std::string> messages;  // the engine's
  std::vector<std::string> retries;   // the log's "Trying again" lines
  std::vector<int> waits;
  std::vector<std::string> targets;
  std::vector<long long> received;  // the list's progress counts, in order
};

// Updates an installation with an empty manifest from a server that plays
// replies; no file is downloaded, only the list (and its signature).
run_outcome run_against(const std::vector<reply>& replies, bool signed_list) {
  temp_directory dir("retry");
  std::ofstream(dir / "m.lst", std::ios::binary) << "# manifest\n";
  run_outcome outcome{};
  recorded_waits platform;
  tvu_use_updater_platform(&platform);
  ovix_set_log_sink(
      [](const char* text, uint32_t class_bits, int, void* user_data) {
        // Verbose only: a run without -v suppresses the operation class.
        if (std::string(text).rfind("Trying again", 0) == 0 && class_bits == ovix_log_operation)
          static_cast<run_outcome*>(user_data)->retries.push_back(text);
      },
      &outcome);
  const std::string key_file = fixture("key.pub");
  const std::string key = key_file.substr(key_file.find('\n') + 1, key_file.find('\n', key_file.find('\n') + 1) -
                                                                          key_file.find('\n') - 1);
  {
    scripted_server server(replies);
    tvu_updater engine;
    engine.verbose = 1;
    engine.user_data = &outcome;
    engine.message_callback = [](void* user_data, const char* text) {
      static_cast<run_outcome*>(user_data)->messages.push_back(text);
    };
    engine.chunk_callback = [](void* user_data, long long received, long long) {
      static_cast<run_outcome*>(user_data)->received.push_back(received);
    };
    engine.file_filter_callback = [](const char*) { return 0; };
    if (signed_list) engine.update_public_key = key.c_str();
    EXPECT_EQ(1, engine.set_download_target_directory(dir.generic().c_str()));
    EXPECT_EQ(1, engine.set_temporary_download_file((dir / "tmp/update.tmp").c_str()));
    EXPECT_EQ(1, engine.load_manifest_file((dir / "m.lst").c_str()));
    const std::string server_text = "127.0.0.1:" + std::to_string(server.port());
    outcome.result = engine.run_update(server_text.c_str(), "/root", "list.gz");
    outcome.targets = server.targets();
  }
  ovix_set_log_sink(nullptr, nullptr);
  tvu_use_updater_platform(nullptr);
  outcome.waits = platform.waits;
  return outcome;
}

// SHA-256 of "abc" for every file; the run downloads none of them.
const std::string three_files = gzip_text(
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad 3 a.txt\n"
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad 3 b.txt\n"
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad 3 c.txt\n");
const char* const list = "/root/list.gz";
const char* const signature = "/root/list.gz.minisig";
const std::string unavailable = "503 Service Unavailable";
const std::string said_unavailable = "the server answered 503 Service Unavailable for /root/list.gz";
const std::string said_reset = "the connection was reset before the response was complete for /root/list.gz";

// Wine's receive reports a reset connection as closed in order; either is
// transient.
std::string as_reset(std::string line) {
#ifdef _WIN32
  const std::string closed = "the server closed the connection before";
  const size_t at = line.find(closed);
  if (at != std::string::npos) line.replace(at, closed.size(), "the connection was reset before");
#endif
  return line;
}

bool said(const run_outcome& outcome, const std::string& message) {
  for (const std::string& m : outcome.messages) {
    if (m == message) return true;
  }
  return false;
}

TEST(ListFetchRetry, TransientFailuresOfTheListAreTriedAgainAfterTheirWait) {
  const std::string redirect = "302 Found";
  const std::string to_mirror = "Location: /mirror/list.gz\r\n";
  const struct {
    const char* what;
    std::vector<reply> replies;
    int result;
    std::vector<int> waits;
    std::vector<std::string> targets;
    std::vector<std::string> retry_causes;  // of the verbose lines
  } cases[] = {
      {"503 then 200", {answer(unavailable, ""), answer("200 OK", three_files)}, tvu_update_completed, {1000},
       {list, list}, {said_unavailable}},
      {"503 four times",
       {answer(unavailable, ""), answer(unavailable, ""), answer(unavailable, ""), answer(unavailable, "")},
       tvu_update_list_failed, {1000, 2000, 4000}, {list, list, list, list},
       {said_unavailable, said_unavailable, said_unavailable}},
      {"502 and 504 are transient too",
       {answer("502 Bad Gateway", ""), answer("504 Gateway Timeout", ""), answer("200 OK", three_files)},
       tvu_update_completed, {1000, 2000}, {list, list, list},
       {"the server answered 502 Bad Gateway for /root/list.gz",
        "the server answered 504 Gateway Timeout for /root/list.gz"}},
      {"a Retry-After longer than the back-off",
       {answer(unavailable, "", "Retry-After: 3\r\n"), answer("200 OK", three_files)}, tvu_update_completed, {3000},
       {list, list}, {said_unavailable}},
      {"a Retry-After shorter than the back-off",
       {answer(unavailable, ""), answer(unavailable, "", "Retry-After: 1\r\n"), answer("200 OK", three_files)},
       tvu_update_completed, {1000, 2000}, {list, list, list}, {said_unavailable, said_unavailable}},
      {"a Retry-After date, counted from the platform's clock",
       {answer(unavailable, "", "Retry-After: Tue, 14 Nov 2023 22:13:25 GMT\r\n"), answer("200 OK", three_files)},
       tvu_update_completed, {5000}, {list, list}, {said_unavailable}},
      {"a Retry-After of 31 seconds is not waited for", {answer(unavailable, "", "Retry-After: 31\r\n")},
       tvu_update_list_failed, {}, {list}, {}},
      {"404 is final", {answer("404 Not Found", "")}, tvu_update_list_failed, {}, {list}, {}},
      {"403 is final", {answer("403 Forbidden", "")}, tvu_update_list_failed, {}, {list}, {}},
      {"a reset connection, then 200", {reset_at_once, answer("200 OK", three_files)}, tvu_update_completed, {1000},
       {list, list}, {said_reset}},
      // Nothing of the first attempt's half list may remain: its entries,
      // its half line, the inflater's place in its stream.
      {"the list cut off by a reset in its middle, then whole",
       {cut_off(three_files, three_files.size() / 2), answer("200 OK", three_files)}, tvu_update_completed, {1000},
       {list, list}, {said_reset}},
      // A retry starts at the edition's server again, and a fetch's
      // redirects are no retries of it.
      {"redirected, 503, redirected again, 200",
       {answer(redirect, "", to_mirror), answer(unavailable, ""), answer(redirect, "", to_mirror),
        answer("200 OK", three_files)},
       tvu_update_completed, {1000}, {list, "/mirror/list.gz", list, "/mirror/list.gz"},
       {"the server answered 503 Service Unavailable for http://127.0.0.1:{port}/mirror/list.gz (redirected from "
        "/root/list.gz)"}},
      {"redirected to 503 four times",
       {answer(redirect, "", to_mirror), answer(unavailable, ""), answer(redirect, "", to_mirror),
        answer(unavailable, ""), answer(redirect, "", to_mirror), answer(unavailable, ""),
        answer(redirect, "", to_mirror), answer(unavailable, "")},
       tvu_update_list_failed, {1000, 2000, 4000},
       {list, "/mirror/list.gz", list, "/mirror/list.gz", list, "/mirror/list.gz", list, "/mirror/list.gz"},
       {"", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const run_outcome outcome = run_against(c.replies, false);
    EXPECT_EQ(c.result, outcome.result);
    EXPECT_EQ(c.waits, outcome.waits);
    EXPECT_EQ(c.targets, outcome.targets);
    ASSERT_EQ(c.retry_causes.size(), outcome.retries.size()) << ::testing::PrintToString(outcome.retries);
    for (size_t i = 0; i < c.retry_causes.size(); ++i) {
      if (c.retry_causes[i].empty()) continue;
      std::string cause = c.retry_causes[i];
      const size_t port_at = cause.find("{port}");
      // The port is the scripted server's, known only while it ran.
      if (port_at != std::string::npos) {
        const std::string seen = outcome.retries[i];
        const size_t from = seen.find("127.0.0.1:") + 10;
        cause.replace(port_at, 6, seen.substr(from, seen.find('/', from) - from));
      }
      char seconds[16];
      std::snprintf(seconds, sizeof seconds, "%d", c.waits[i] / 1000);
      EXPECT_EQ("Trying again in " + std::string(seconds) + " s: " + cause + ".", as_reset(outcome.retries[i]));
    }
    // The last failure is said as it always was: once, whatever came before.
    if (c.result == tvu_update_list_failed) {
      ASSERT_FALSE(outcome.messages.empty());
      EXPECT_EQ(0u, outcome.messages.back().rfind("Error fetching update file 'list.gz' from remote server, "
                                                  "aborting update: the server answered ",
                                                  0))
          << outcome.messages.back();
      EXPECT_EQ(1u, std::count_if(outcome.messages.begin(), outcome.messages.end(), [](const std::string& m) {
                  return m.rfind("Error fetching", 0) == 0;
                }));
    } else {
      EXPECT_TRUE(said(outcome, "Retrieved 3 records from remote server."))
          << ::testing::PrintToString(outcome.messages);
      EXPECT_EQ("Everything appears to be up to date already.", outcome.messages.back());
    }
  }
}

TEST(ListFetchRetry, TheFinalFailureIsSaidAsBeforeWithTheLastCause) {
  const run_outcome outcome = run_against({answer(unavailable, ""), answer(unavailable, ""), answer(unavailable, ""),
                                           answer("503 Still Unavailable", "")},
                                          false);
  ASSERT_FALSE(outcome.messages.empty());
  EXPECT_EQ("Error fetching update file 'list.gz' from remote server, aborting update: the server answered 503 Still "
            "Unavailable for /root/list.gz.",
            outcome.messages.back());
}

TEST(ListFetchRetry, ASignedListIsVerifiedWhateverEarlierAttemptsBrought) {
  const std::string good_list = fixture("good_list.gz");
  const std::string good_signature = fixture("good_list.minisig");
  const std::string broken_list = fixture("broken_list.gz");
  const std::string verified = "Update list signature verified (timestamp 1700000003).";
  const struct {
    const char* what;
    std::vector<reply> replies;
    int result;
    std::vector<int> waits;
    std::vector<std::string> targets;
    std::string last_message;
  } cases[] = {
      {"the signature file after a 503",
       {answer(unavailable, ""), answer("200 OK", good_signature), answer("200 OK", good_list)}, tvu_update_completed,
       {1000}, {signature, signature, list}, "Everything appears to be up to date already."},
      // The bytes of the first attempt must not count toward the signature's hash.
      {"the list cut off by a reset in its middle",
       {answer("200 OK", good_signature), cut_off(good_list, good_list.size() / 2), answer("200 OK", good_list)},
       tvu_update_completed, {1000}, {signature, list, list}, "Everything appears to be up to date already."},
      {"the signature file cut off by a reset in its middle",
       {cut_off(good_signature, 100), answer("200 OK", good_signature), answer("200 OK", good_list)},
       tvu_update_completed, {1000}, {signature, signature, list}, "Everything appears to be up to date already."},
      // Each fetch has retries of its own.
      {"the signature file and then the list after three 503s each",
       {answer(unavailable, ""), answer(unavailable, ""), answer(unavailable, ""), answer("200 OK", good_signature),
        answer(unavailable, ""), answer(unavailable, ""), answer(unavailable, ""), answer("200 OK", good_list)},
       tvu_update_completed, {1000, 2000, 4000, 1000, 2000, 4000},
       {signature, signature, signature, signature, list, list, list, list},
       "Everything appears to be up to date already."},
      {"the signature file failing four times",
       {answer(unavailable, ""), answer(unavailable, ""), answer(unavailable, ""), answer(unavailable, "")},
       tvu_update_list_failed, {1000, 2000, 4000}, {signature, signature, signature, signature},
       "Error fetching update file 'list.gz.minisig' from remote server, aborting update: the server answered 503 "
       "Service Unavailable for /root/list.gz.minisig."},
      {"no signature file", {answer("404 Not Found", "")}, tvu_update_list_failed, {}, {signature},
       "Update list 'list.gz' refused: no signature file, aborting update: the server answered 404 Not Found for "
       "/root/list.gz.minisig."},
      // A line that does not parse is the list as served: the reset that
      // follows it does not make it worth another attempt.
      {"a list that failed to parse before a reset",
       {answer("200 OK", fixture("broken_list.minisig")), cut_off(broken_list, broken_list.size() - 8)},
       tvu_update_list_failed, {}, {signature, list},
       "Error fetching update file 'list.gz' from remote server, aborting update."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const run_outcome outcome = run_against(c.replies, true);
    EXPECT_EQ(c.result, outcome.result);
    EXPECT_EQ(c.waits, outcome.waits);
    EXPECT_EQ(c.targets, outcome.targets);
    EXPECT_EQ(c.waits.size(), outcome.retries.size()) << ::testing::PrintToString(outcome.retries);
    ASSERT_FALSE(outcome.messages.empty());
    EXPECT_EQ(c.last_message, outcome.messages.back()) << ::testing::PrintToString(outcome.messages);
    EXPECT_EQ(c.result == tvu_update_completed, said(outcome, verified))
        << ::testing::PrintToString(outcome.messages);
  }
}

// The cut-off list case above catches a hash that is not restarted only when
// the first attempt's bytes reached the fetcher before the reset.
TEST(ListFetchRetry, ACutOffAttemptDeliversItsBytesBeforeTheReset) {
  const std::string good_list = fixture("good_list.gz");
  const run_outcome outcome = run_against({answer("200 OK", fixture("good_list.minisig")),
                                           cut_off(good_list, good_list.size() / 2), answer("200 OK", good_list)},
                                          true);
  long long first_attempt = 0;
  for (size_t i = 0; i < outcome.received.size() && (i == 0 || outcome.received[i] >= outcome.received[i - 1]); ++i)
    first_attempt = outcome.received[i];
  EXPECT_EQ(static_cast<long long>(good_list.size() / 2), first_attempt)
      << ::testing::PrintToString(outcome.received);
  EXPECT_EQ(static_cast<long long>(good_list.size()), outcome.received.back());
}

}  // namespace
