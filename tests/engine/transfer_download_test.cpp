// A transfer fetching one file over HTTP from a scripted server on loopback:
// which tries are made (retries and their waits, the requests for the rest
// and their validators, the requests for the whole file again), what the
// server had to send, and what ends up in the staged file and its resume
// record. Each server reply is played exactly as written, one per connection,
// and every request's head is kept.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "loopback_peer.h"

#include "ovix/log.h"
#include "talvex/transfer.h"
#include "talvex/transfer_download.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t body_size = 20000;
constexpr size_t cut_at = 18000;  // where a broken-off reply stops: 90 %

// Two versions of the served file. The hash texts were computed from the same
// rule with another tool (Python's hashlib), never with the engine's digest.
std::string version_bytes(int version) {
  std::string bytes(body_size, '\0');
  for (size_t i = 0; i < body_size; ++i) {
    bytes[i] = static_cast<char>(version == 1 ? (i * 31 + (i >> 8)) % 251 : (i * 17 + 5 + (i >> 7)) % 253);
  }
  return bytes;
}
const char* const v1_hash = "5953678354f7e7dbafeae3dda202f3bcbf7cc6f52aef1f5a586a9eeb7100fa3e";
const char* const v2_hash = "25fc1b5df2d5fad61621bca31cf3f03ad4a913871f74149b26cc43e51c824256";

const char* const target = "/root/blob.bin";

// One reply of a script: the head as sent (status line and fields) and the
// body bytes sent after it, then the server closes the connection.
struct reply {
  std::string head;
  std::string body;
};

std::string head_of(const std::string& status, const std::string& fields) {
  return "HTTP/1.1 " + status + "\r\n" + fields + "Connection: close\r\n\r\n";
}
// The whole body with its length.
reply whole(const std::string& body, const std::string& fields = "") {
  return {head_of("200 OK", "Content-Length: " + std::to_string(body.size()) + "\r\n" + fields), body};
}
// The whole length announced, the connection closed after cut_at bytes.
reply broken_off(const std::string& body, const std::string& fields) {
  return {head_of("200 OK", "Content-Length: " + std::to_string(body.size()) + "\r\n" + fields),
          body.substr(0, cut_at)};
}
// The body from byte `from` on, as a range answer.
reply rest(const std::string& body, size_t from, const std::string& fields) {
  const std::string range = "bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) + "/" +
                            std::to_string(body.size());
  return {head_of("206 Partial Content", "Content-Range: " + range +
                                             "\r\nContent-Length: " + std::to_string(body.size() - from) + "\r\n" +
                                             fields),
          body.substr(from)};
}
reply status_only(const std::string& status, const std::string& fields = "") {
  return {head_of(status, "Content-Length: 0\r\n" + fields), ""};
}

struct served_request {
  std::string head;
  size_t body_bytes = 0;  // body bytes of the reply the server sent
  std::chrono::steady_clock::time_point arrived;
  std::string note;       // what the server's note said as the request arrived
};

// Plays its replies in order, one per connection; a request past the script
// gets a status no client retries. `note` (optional) is asked as each request
// arrives, to capture what the disk held when the request was sent.
class scripted_server {
 public:
  explicit scripted_server(std::vector<reply> script, std::function<std::string()> note = nullptr)
      : script_(std::move(script)), note_(std::move(note)), thread_([this] { serve(); }) {}
  ~scripted_server() {
    stopping_ = true;
    thread_.join();
  }
  int port() const { return listener_.port(); }
  std::vector<served_request> requests() {
    std::lock_guard<std::mutex> hold(lock_);
    return requests_;
  }

 private:
  void serve() {
    while (!stopping_) {
      loopback::peer connection = listener_.accept(50);
      if (!connection.valid()) continue;
      served_request request;
      while (request.head.find("\r\n\r\n") == std::string::npos) {
        const std::string piece = connection.receive(1, 2000);
        if (piece.empty()) break;
        request.head += piece;
      }
      request.arrived = std::chrono::steady_clock::now();
      if (note_) request.note = note_();
      std::lock_guard<std::mutex> hold(lock_);
      const reply answer = requests_.size() < script_.size() ? script_[requests_.size()]
                                                             : status_only("418 Not In The Script");
      // One send: the bytes are on their way before the client can refuse them.
      if (connection.send_text(answer.head + answer.body)) request.body_bytes = answer.body.size();
      requests_.push_back(request);
    }
  }

  const std::vector<reply> script_;
  const std::function<std::string()> note_;
  std::mutex lock_;
  std::vector<served_request> requests_;
  loopback::listener listener_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// A field's value in a request head; "" when absent.
std::string field(const std::string& head, const std::string& name) {
  std::istringstream lines(head);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > name.size() && line[name.size()] == ':') {
      bool same = true;
      for (size_t i = 0; i < name.size(); ++i) same = same && std::tolower(line[i]) == std::tolower(name[i]);
      if (same) return line.substr(line.find_first_not_of(' ', name.size() + 1));
    }
  }
  return "";
}

std::vector<std::string> fields_of(const std::vector<served_request>& requests, const std::string& name) {
  std::vector<std::string> values;
  for (const served_request& r : requests) values.push_back(field(r.head, name));
  return values;
}
std::vector<size_t> body_bytes_of(const std::vector<served_request>& requests) {
  std::vector<size_t> counts;
  for (const served_request& r : requests) counts.push_back(r.body_bytes);
  return counts;
}
std::vector<std::string> notes_of(const std::vector<served_request>& requests) {
  std::vector<std::string> notes;
  for (const served_request& r : requests) notes.push_back(r.note);
  return notes;
}

std::string file_text(const fs::path& path) {
  if (!fs::exists(path)) return "(none)";
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What one carry of a file said and did.
struct outcome {
  int fetched = 0;
  std::string failure;
  std::vector<std::string> messages;  // the report's messages (the progress dots left out)
};

// Stops the run once the transfer has as many bytes of the file: the earlier
// run that left a part behind.
struct stop_when_reached {
  std::atomic<bool>* stop;
  const tvu_transfer* transfer;
  long long bytes;
  static void check(void* context) {
    auto* self = static_cast<stop_when_reached*>(context);
    if (self->transfer && self->transfer->received_bytes() >= self->bytes) self->stop->store(true);
  }
};

class TransferDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("tvu-download-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
           std::to_string(reinterpret_cast<uintptr_t>(this) & 0xffffff));
    fs::remove_all(dir);
    fs::create_directories(dir);
    ovix_set_log_sink([](const char*, uint32_t, int, void*) {}, nullptr);
  }
  void TearDown() override {
    ovix_set_log_sink(nullptr, nullptr);
    fs::remove_all(dir);
  }

  // A job for blob.bin as listed with hash_text, its staged file and record in dir.
  tvu_transfer_job job_for(const char* hash_text) {
    entries.emplace_back(new tvu_file_manifest_entry("blob.bin", hash_text, static_cast<long long>(body_size)));
    tvu_transfer_job job;
    job.entry = entries.back().get();
    job.staged_path = staged().generic_string();
    job.record_path = record().generic_string();
    job.hash_checked = true;
    return job;
  }
  fs::path staged() const { return dir / "blob.staged"; }
  fs::path record() const { return dir / "blob.resume"; }
  void clear_staging() {
    fs::remove(staged());
    fs::remove(record());
  }
  // "record" when a resume record lies beside the staged file.
  std::function<std::string()> record_note() const {
    const fs::path path = record();
    return [path] { return fs::exists(path) ? std::string("record") : std::string("none"); };
  }

  static tvu_download_source source_for(const scripted_server& server) {
    tvu_download_source source{};
    const std::string text = "127.0.0.1:" + std::to_string(server.port());
    EXPECT_EQ(tvu_update_server_accepted, tvu_parse_update_server(text.c_str(), &source.server));
    source.address = loopback::address();
    source.resolved = 1;
    source.root_path = "/root";
    source.verify_sha256 = 1;
    source.verbose = 1;
    return source;
  }

  static outcome carry(const scripted_server& server, const tvu_transfer_job& job) {
    std::atomic<bool> stop{false};
    tvu_transfer transfer(1, stop, nullptr, nullptr);
    transfer.begin_file(job);
    tvu_http_transfer_work work(source_for(server));
    outcome result;
    result.fetched = work.carry(transfer);
    result.failure = transfer.failure();
    for (const tvu_transfer_line& line : transfer.take_report()) {
      if (line.kind == tvu_transfer_line::message) result.messages.push_back(line.text);
    }
    return result;
  }

  // An earlier run that got cut_at bytes of `body` with these fields and was
  // stopped then: the part stays with its resume record.
  void leave_part(const tvu_transfer_job& job, const std::string& body, const std::string& fields) {
    scripted_server server({broken_off(body, fields)});
    std::atomic<bool> stop{false};
    stop_when_reached hook{&stop, nullptr, static_cast<long long>(cut_at)};
    tvu_transfer transfer(1, stop, &stop_when_reached::check, &hook);
    hook.transfer = &transfer;
    transfer.begin_file(job);
    tvu_http_transfer_work work(source_for(server));
    ASSERT_EQ(0, work.carry(transfer));
    ASSERT_EQ(1u, server.requests().size());
    ASSERT_EQ(body.substr(0, cut_at), file_text(staged()));
    ASSERT_TRUE(fs::exists(record()));
  }

  fs::path dir;
  std::vector<std::unique_ptr<tvu_file_manifest_entry>> entries;
  const std::string v1 = version_bytes(1);
  const std::string v2 = version_bytes(2);
};

const std::string starting = std::string("Starting download of file '") + target + "'.";
const std::string retry_after_cut = std::string("Trying again in 1 s: the server closed the connection before the "
                                                "response was complete for ") + target + ".";

TEST_F(TransferDownload, ABrokenOffTryContinuesWhenTheServerNamedTheVersion) {
  const std::string date = "Date: Sun, 06 Nov 1994 08:50:37 GMT\r\n";
  const struct {
    const char* what;
    std::string fields;    // of both replies
    std::string if_range;  // of the retry; "": the retry asks for the whole file
  } cases[] = {
      {"a strong entity tag", "ETag: \"v1\"\r\n", "\"v1\""},
      {"a weak entity tag", "ETag: W/\"v1\"\r\n", ""},
      {"no validator", "", ""},
      {"Last-Modified a minute before Date", date + "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n",
       "Sun, 06 Nov 1994 08:49:37 GMT"},
      {"Last-Modified 59 s before Date", date + "Last-Modified: Sun, 06 Nov 1994 08:49:38 GMT\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear_staging();
    const bool resumes = !c.if_range.empty();
    scripted_server server({broken_off(v1, c.fields), resumes ? rest(v1, cut_at, c.fields) : whole(v1, c.fields)});
    const tvu_transfer_job job = job_for(v1_hash);
    const outcome result = carry(server, job);

    EXPECT_EQ(1, result.fetched) << result.failure;
    EXPECT_EQ(v1, file_text(staged()));
    EXPECT_FALSE(fs::exists(record()));
    EXPECT_EQ((std::vector<std::string>{starting, retry_after_cut}), result.messages);
    const std::vector<served_request> requests = server.requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ((std::vector<std::string>{"", resumes ? "bytes=18000-" : ""}), fields_of(requests, "Range"));
    EXPECT_EQ((std::vector<std::string>{"", c.if_range}), fields_of(requests, "If-Range"));
    EXPECT_EQ((std::vector<size_t>{cut_at, resumes ? body_size - cut_at : body_size}), body_bytes_of(requests));
    // The back-off is a lower bound only: nothing here waits on a speed.
    EXPECT_GE(requests[1].arrived - requests[0].arrived, std::chrono::seconds(1));
  }
}

TEST_F(TransferDownload, APartLeftByAnEarlierRunIsContinuedOnlyWhenTheAnswerFits) {
  const std::string v1_tag = "ETag: \"v1\"\r\n";
  const std::string v2_tag = "ETag: \"v2\"\r\n";
  // Every earlier run got cut_at bytes of v1 with v1's tag.
  const struct {
    const char* what;
    const char* earlier_hash;  // the hash the earlier run's list gave
    const char* listed_hash;   // this run's
    std::vector<reply> replies;
    std::vector<std::string> ranges;  // each request's Range ("": the whole file)
    std::string staged;
    std::vector<size_t> sent;
  } cases[] = {
      {"the rest of the same version", v1_hash, v1_hash, {rest(v1, cut_at, v1_tag)}, {"bytes=18000-"}, v1,
       {body_size - cut_at}},
      // As nginx answers a request whose If-Range no longer matches.
      {"a changed file comes whole", v2_hash, v2_hash, {whole(v2, v2_tag)}, {"bytes=18000-"}, v2, {body_size}},
      {"a range that starts elsewhere", v1_hash, v1_hash, {rest(v1, cut_at - 1000, v1_tag), whole(v1, v1_tag)},
       {"bytes=18000-", ""}, v1, {body_size - cut_at + 1000, body_size}},
      // A server that ignores If-Range sends the rest of its new version.
      {"the rest of another version", v2_hash, v2_hash, {rest(v2, cut_at, v2_tag), whole(v2, v2_tag)},
       {"bytes=18000-", ""}, v2, {body_size - cut_at, body_size}},
      {"no rest to send", v1_hash, v1_hash,
       {status_only("416 Range Not Satisfiable", "Content-Range: bytes */20000\r\n"), whole(v1, v1_tag)},
       {"bytes=18000-", ""}, v1, {0, body_size}},
      {"a record of another listed file", v1_hash, v2_hash, {whole(v2, v2_tag)}, {""}, v2, {body_size}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear_staging();
    ASSERT_NO_FATAL_FAILURE(leave_part(job_for(c.earlier_hash), v1, v1_tag));

    scripted_server server(c.replies, record_note());
    const tvu_transfer_job job = job_for(c.listed_hash);
    const outcome result = carry(server, job);

    EXPECT_EQ(1, result.fetched) << result.failure;
    EXPECT_EQ(c.staged, file_text(staged()));
    EXPECT_FALSE(fs::exists(record()));
    // Asking for the whole file again is no retry: nothing waits, nothing is said.
    EXPECT_EQ(std::vector<std::string>{starting}, result.messages);
    const std::vector<served_request> requests = server.requests();
    EXPECT_EQ(c.ranges, fields_of(requests, "Range"));
    std::vector<std::string> if_ranges;
    // A record lies beside the staged file exactly while its part is to be continued.
    std::vector<std::string> notes;
    for (const std::string& range : c.ranges) {
      if_ranges.push_back(range.empty() ? "" : "\"v1\"");
      notes.push_back(range.empty() ? "none" : "record");
    }
    EXPECT_EQ(if_ranges, fields_of(requests, "If-Range"));
    EXPECT_EQ(notes, notes_of(requests));
    EXPECT_EQ(c.sent, body_bytes_of(requests));
  }
}

TEST_F(TransferDownload, AskingForTheWholeFileAgainIsNoRetry) {
  // A range answer that does not fit, then the server stays unavailable: the
  // request for the whole file and its three retries all go out.
  ASSERT_NO_FATAL_FAILURE(leave_part(job_for(v1_hash), v1, "ETag: \"v1\"\r\n"));
  const reply unavailable = status_only("503 Service Unavailable");
  scripted_server server(
      {rest(v1, cut_at - 1000, "ETag: \"v1\"\r\n"), unavailable, unavailable, unavailable, unavailable, whole(v1)});
  const tvu_transfer_job job = job_for(v1_hash);
  const outcome result = carry(server, job);

  EXPECT_EQ(0, result.fetched);
  const std::string cause = std::string("the server answered 503 Service Unavailable for ") + target;
  EXPECT_EQ(cause, result.failure);
  EXPECT_EQ((std::vector<std::string>{starting, "Trying again in 1 s: " + cause + ".",
                                      "Trying again in 2 s: " + cause + ".", "Trying again in 4 s: " + cause + "."}),
            result.messages);
  EXPECT_EQ((std::vector<std::string>{"bytes=18000-", "", "", "", ""}), fields_of(server.requests(), "Range"));
  EXPECT_FALSE(fs::exists(staged()));
  EXPECT_FALSE(fs::exists(record()));
}

TEST_F(TransferDownload, RetryAfterIsHonoured) {
  scripted_server server({status_only("503 Service Unavailable", "Retry-After: 2\r\n"), whole(v1)});
  const tvu_transfer_job job = job_for(v1_hash);
  const outcome result = carry(server, job);

  EXPECT_EQ(1, result.fetched) << result.failure;
  EXPECT_EQ(v1, file_text(staged()));
  EXPECT_EQ((std::vector<std::string>{starting, std::string("Trying again in 2 s: the server answered 503 Service "
                                                            "Unavailable for ") + target + "."}),
            result.messages);
  const std::vector<served_request> requests = server.requests();
  ASSERT_EQ(2u, requests.size());
  EXPECT_GE(requests[1].arrived - requests[0].arrived, std::chrono::seconds(2));
}

TEST_F(TransferDownload, LastingFailuresAreNotRetried) {
  const std::string mismatch = std::string("File 'blob.bin' does not match the update list: expected 20000 bytes ") +
                               v1_hash + ", received ";
  const std::string longer = v1 + "!";
  const struct {
    const char* what;
    reply answer;
    std::string failure;
    std::vector<std::string> messages;
  } cases[] = {
      {"not found", status_only("404 Not Found"), std::string("the server answered 404 Not Found for ") + target,
       {starting}},
      {"forbidden", status_only("403 Forbidden"), std::string("the server answered 403 Forbidden for ") + target,
       {starting}},
      {"a longer length announced", whole(longer), "", {starting, mismatch + "20001 bytes (announced; not downloaded)."}},
      {"a shorter length announced", whole(v1.substr(1)), "",
       {starting, mismatch + "19999 bytes (announced; not downloaded)."}},
      {"another hash", whole(v2, "ETag: \"v2\"\r\n"), "", {starting, mismatch + "20000 bytes " + v2_hash + "."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear_staging();
    scripted_server server({c.answer, whole(v1)});
    const tvu_transfer_job job = job_for(v1_hash);
    const outcome result = carry(server, job);

    EXPECT_EQ(0, result.fetched);
    EXPECT_EQ(c.failure, result.failure);
    EXPECT_EQ(c.messages, result.messages);
    EXPECT_EQ(1u, server.requests().size());
    EXPECT_FALSE(fs::exists(staged()));
    EXPECT_FALSE(fs::exists(record()));
  }
}

TEST_F(TransferDownload, AQuietRunKeepsOnlyTheLastTrysDiagnostics) {
  // Each try that fails logs the downloader's lines; a quiet run prints the
  // file's end once, a verbose one every try.
  const struct {
    int verbose;
    size_t log_lines;
  } cases[] = {{0, 2}, {1, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verbose);
    clear_staging();
    scripted_server server({status_only("503 Service Unavailable", ""), status_only("404 Not Found", "")});
    const tvu_transfer_job job = job_for(v1_hash);
    std::atomic<bool> stop{false};
    tvu_transfer transfer(1, stop, nullptr, nullptr);
    transfer.begin_file(job);
    tvu_download_source source = source_for(server);
    source.verbose = c.verbose;
    tvu_http_transfer_work work(source);
    // The transfer's thread keeps its diagnostics with the file, as in a run.
    ovix_set_thread_log_sink(
        [](const char* text, uint32_t class_bits, int module, void* t) {
          static_cast<tvu_transfer*>(t)->add_log_line(text, class_bits, module);
        },
        &transfer);
    EXPECT_EQ(0, work.carry(transfer));
    ovix_set_thread_log_sink(nullptr, nullptr);
    size_t log_lines = 0;
    for (const tvu_transfer_line& line : transfer.take_report()) log_lines += line.kind == tvu_transfer_line::log;
    EXPECT_EQ(c.log_lines, log_lines);
    EXPECT_EQ(2u, server.requests().size());
  }
}

}  // namespace
