// The update list fetcher's own steps, fed with bytes as the downloader would
// hand them over: inflation through the 64 KiB window, the line splitter, and
// the end step that ends a last line without a line feed. Every list is also
// fed split at every byte boundary.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "compressed_text.h"
#include "ovix/log.h"
#include "talvex/file_manifest.h"
#include "talvex/update_list_fetcher.h"

namespace {

// Copies an entry's hash text, name and size so that results can still be compared after the
// fetcher is gone; equality needs all three fields to match, which lets EXPECT_EQ compare whole
// vectors of entries.
struct entry_text {
  std::string hash, name;
  long long size;
  bool operator==(const entry_text& o) const { return hash == o.hash && name == o.name && size == o.size; }
};
// Lets gtest print mismatched entries; the name is quoted so that trailing blanks or a kept
// carriage return show in a failure message.
std::ostream& operator<<(std::ostream& os, const entry_text& e) {
  return os << "{" << e.hash << " " << e.size << " '" << e.name << "'}";
}

// What one feed produced: ok holds only when every data callback and the end step succeeded, and
// record_count is read from the fetcher after its end step.
struct outcome {
  bool ok;
  std::vector<entry_text> entries;
  int32_t record_count;
};

// Feeds body in the given pieces, then the completion step with total
// (-1: the response announced no length), and ends the fetch.
outcome feed(const std::string& body, const std::vector<size_t>& cuts, int32_t total,
             void (*configure)(http_fetch_remote_manifest_data&) = nullptr) {
  // A fresh fetcher per feed; configure changes its caps before begin, so they hold from the first
  // byte on.
  http_fetch_remote_manifest_data fetcher;
  if (configure) configure(fetcher);
  EXPECT_EQ(1, fetcher.begin());
  bool ok = true;
  size_t start = 0;
  // The cuts plus the body's size, so the last piece always reaches the end of the body: a 10-byte
  // body cut at {4} is fed as bytes 0 to 4, then 4 to 10.
  std::vector<size_t> ends(cuts);
  ends.push_back(body.size());
  // Progress is reported at zero before any data arrives, carrying the announced total, or -1 when
  // no length was announced.
  fetcher.completion_handler(0, total);
  for (size_t end : ends) {
    // Empty pieces are skipped, so a cut at 0 or a repeated cut never hands the fetcher a
    // zero-length call; in the truncation test a cut of 0 or 1 makes cut / 2 equal 0, so the
    // prefix goes over in one piece.
    if (end <= start) continue;
    // A refused piece ends the feed: the bytes after it are never handed over.
    if (!fetcher.download_data_callback(body.data() + start, static_cast<int>(end - start))) {
      ok = false;
      break;
    }
    start = end;
    // After each piece the running count of received bytes is reported with the same total.
    fetcher.completion_handler(static_cast<int32_t>(start), total);
  }
  // end() stands left of the && so that it runs even when a callback already failed; the feed is
  // ok only when both succeed.
  ok = fetcher.end() && ok;
  outcome result{ok, {}, fetcher.record_count};
  // The fetcher's entries are walked head to next; a failed list is expected to leave none here.
  for (const tvu_file_manifest_entry* e = fetcher.entries.head(); e; e = e->next)
    result.entries.push_back({e->hash_text, e->file_name, e->file_size});
  return result;
}

// One piece, with the body's own size announced as the length.
outcome feed_whole(const std::string& body) { return feed(body, {}, static_cast<int32_t>(body.size())); }

// Routes the log into lines for as long as the object lives and removes the sink when it goes, so
// each case sees only the messages of its own feeds.
class quiet_log {
 public:
  quiet_log() { ovix_set_log_sink(&quiet_log::record, this); }
  ~quiet_log() { ovix_set_log_sink(nullptr, nullptr); }
  std::vector<std::string> lines;

 private:
  // Only the message text is kept; the class bits and the module are ignored.
  static void record(const char* text, uint32_t, int, void* self) {
    static_cast<quiet_log*>(self)->lines.push_back(text);
  }
};

// SHA-256 hash texts, as the publisher writes them (of "a" and of "b").
const char* const hash_a = "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb";
const char* const hash_b = "3e23e8160039594a33894f6564e1b1348bbd7a0088d42c4acb73eeaed59c009d";

TEST(UpdateListFetcher, ListsParseAlikeWholeAndSplitAtEveryByte) {
  // Two comment lines and a blank line: on their own they yield no entries, as the case "comments
  // only" expects.
  const std::string header =
      "# This is an automatically generated file - do not modify\n# It contains a list of the files currently\n\n";
  // Blanks or tabs of any number separate the fields, a size may carry a plus sign, and a name
  // keeps its inner and trailing blanks but not the blanks before it, as the expected entries
  // below show.
  const std::string lines = std::string(hash_a) + "         12 dir/my file.txt\n" + hash_b +
                            " 0 empty\n  \t" + hash_a + "\t+7\t name with blanks  \n";
  const std::vector<entry_text> expected = {
      {hash_a, "dir/my file.txt", 12}, {hash_b, "empty", 0}, {hash_a, "name with blanks  ", 7}};
  const struct {
    const char* what;
    std::string body;
    std::vector<entry_text> entries;
  } cases[] = {
      {"gzip", gzip_text(header + lines), expected},
      {"zlib", zlib_text(header + lines), expected},
      {"last line without a line feed", gzip_text(lines.substr(0, lines.size() - 1)), expected},
      {"carriage return kept in the name", gzip_text(std::string(hash_a) + " 1 crlf\r\n"), {{hash_a, "crlf\r", 1}}},
      {"empty list", gzip_text(""), {}},
      {"comments only", zlib_text(header), {}},
      // What `cat a.gz b.gz` makes: every member is read in turn, a line
      // running on across the seam included.
      {"two gzip members", gzip_text(header + lines.substr(0, 20)) + gzip_text(lines.substr(20)), expected},
      {"an empty gzip member between two", gzip_text(lines.substr(0, 50)) + gzip_text("") + gzip_text(lines.substr(50)), expected},
      {"leading separators dropped",
       gzip_text(std::string(hash_a) + " 1 /abs/x\n" + hash_a + " 2 \\\\203.0.113.9\\s\\x\n" + hash_b + " 3 //\\/y\n"),
       {{hash_a, "abs/x", 1}, {hash_a, "203.0.113.9\\s\\x", 2}, {hash_b, "y", 3}}},
  };
  // Each body is fed three ways: in one piece, in two pieces split at every possible byte, and one
  // byte per piece.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    outcome whole = feed_whole(c.body);
    EXPECT_TRUE(whole.ok);
    EXPECT_EQ(c.entries, whole.entries);
    EXPECT_EQ(static_cast<int32_t>(c.entries.size()), whole.record_count);
    // A body of n bytes gives n - 1 two-piece feeds, cut at 1 through n - 1.
    for (size_t cut = 1; cut < c.body.size(); ++cut) {
      outcome split = feed(c.body, {cut}, static_cast<int32_t>(c.body.size()));
      ASSERT_TRUE(split.ok) << "cut at " << cut;
      ASSERT_EQ(c.entries, split.entries) << "cut at " << cut;
    }
    std::vector<size_t> every_byte;
    for (size_t i = 1; i < c.body.size(); ++i) every_byte.push_back(i);
    EXPECT_EQ(c.entries, feed(c.body, every_byte, static_cast<int32_t>(c.body.size())).entries);
  }
}

TEST(UpdateListFetcher, BadListsFailTheFetch) {
  const std::string good = std::string(hash_a) + " 1 a\n";
  const struct {
    const char* what;
    std::string body;
    const char* logged;  // a line that must have been logged
  } cases[] = {
      {"uncompressed", good, "Error in http_fetch_remote_manifest_data::download_data_callback(), ZLip inflate failed?"},
      {"corrupt deflate data", gzip_text(good + good).replace(12, 4, "\xff\xff\xff\xff"),
       "Error in http_fetch_remote_manifest_data::download_data_callback(), ZLip inflate failed?"},
      {"syntax error inside", gzip_text(good + "ZZ23456789 1 x\n" + good),
       "Syntax error in downloaded data - bad or missing hash field for line:"},
      {"syntax error in a last line without a line feed", gzip_text(good + std::string(hash_b) + " 12"),
       "Syntax error in downloaded data - missing file name for line:"},
      {"bad size", gzip_text(good + std::string(hash_b) + " x y\n"),
       "Syntax error in downloaded data - bad or missing file size for line:"},
  };
  // A failed list must leave no entries, a record count of 0, and its message among whatever else
  // was logged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    quiet_log log;
    outcome result = feed_whole(c.body);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.entries.empty()) << "entries of a failed list are freed";
    EXPECT_EQ(0, result.record_count);
    bool found = false;
    // The message has to match a logged line exactly.
    for (const std::string& line : log.lines) found = found || line == c.logged;
    EXPECT_TRUE(found) << c.logged;
  }
}

TEST(UpdateListFetcher, OnlyAStreamThatEndedExactlyIsAList) {
  const std::string text = std::string(hash_a) + " 1 first\n" + hash_b + " 22 second half line\n";
  const std::string inflate_failed =
      "Error in http_fetch_remote_manifest_data::download_data_callback(), ZLip inflate failed?";
  const std::string data_after_end =
      "Error in http_fetch_remote_manifest_data::download_data_callback(), data after the end of the compressed list.";
  const struct {
    const char* what;
    std::string body;
    std::string logged;  // empty: nothing in particular
  } cases[] = {
      {"empty body", "", ""},
      {"gzip member and a stray byte", gzip_text(text) + "x", ""},
      {"gzip member and a stray header", gzip_text(text) + "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", ""},
      {"gzip member and zero padding", gzip_text(text) + std::string(8, '\0'), inflate_failed},
      {"gzip member and a zlib stream", gzip_text(text) + zlib_text(text), inflate_failed},
      {"zlib stream and a stray byte", zlib_text(text) + "x", data_after_end},
      {"zlib stream twice", zlib_text(text) + zlib_text(text), data_after_end},
      {"second gzip member cut short", gzip_text(text) + gzip_text(text).substr(0, 15), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    quiet_log log;
    const outcome result = feed_whole(c.body);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.entries.empty());
    EXPECT_EQ(0, result.record_count);
    // Where no message is named, only the failure itself is checked.
    if (!c.logged.empty()) {
      EXPECT_NE(log.lines.end(), std::find(log.lines.begin(), log.lines.end(), c.logged));
    }
  }
  // A list cut anywhere inside its compressed data fails, with or without a
  // length, and a half line at the cut never becomes an entry.
  for (const std::string& body : {gzip_text(text), zlib_text(text), gzip_text(text) + gzip_text(text)}) {
    // Every proper prefix, the empty one included, is tried as a truncated body.
    for (size_t cut = 0; cut < body.size(); ++cut) {
      // For two joined gzip members, a cut exactly at the end of the first leaves one whole
      // member, which is a complete list, so that prefix is left out.
      if (cut == gzip_text(text).size() && body.size() > cut) continue;  // one whole member: a list
      quiet_log log;
      const std::string part = body.substr(0, cut);
      // The announced length equals the prefix's size, so the length agrees with what arrived and
      // the failure has to come from the unfinished stream; the prefix is split at its middle.
      const outcome with_length = feed(part, {cut / 2}, static_cast<int32_t>(cut));
      ASSERT_FALSE(with_length.ok) << "cut at " << cut << " of " << body.size();
      ASSERT_TRUE(with_length.entries.empty());
      // The same prefix with no length announced, in one piece, must fail too.
      ASSERT_FALSE(feed(part, {}, -1).ok) << "cut at " << cut;
      // No syntax error may be logged: the half line at the cut must never reach the line parser.
      for (const std::string& line : log.lines) ASSERT_EQ(std::string::npos, line.find("Syntax error")) << line;
    }
  }
}

TEST(UpdateListFetcher, CapsFailTheFetchWithTheirMessage) {
  std::string text;
  // Ten lines of 74 bytes each: 64 hash characters, a blank, a one-digit size, " file ", one digit
  // and a line feed, giving the 740 asserted below.
  for (int i = 0; i < 10; ++i) text += std::string(hash_a) + " " + std::to_string(i) + " file " + std::to_string(i) + "\n";
  const std::string body = gzip_text(text);
  // The cap's exact boundary: a body of exactly the cap is a list.
  static int64_t compressed_size;
  compressed_size = static_cast<int64_t>(body.size());
  // The message that a cap one byte under the body's size must log.
  const std::string one_over = "Update list is too large (compressed list over " + std::to_string(body.size() - 1) +
                               "), aborting update.";
  const char* const compressed_one_over = one_over.c_str();
  const struct {
    const char* what;
    void (*configure)(http_fetch_remote_manifest_data&);
    bool ok;
    const char* logged;
  } cases[] = {
      {"ten entries allowed", [](http_fetch_remote_manifest_data& f) { f.maximum_entries = 10; }, true, nullptr},
      {"nine entries allowed", [](http_fetch_remote_manifest_data& f) { f.maximum_entries = 9; }, false,
       "Update list is too large (entries over 9), aborting update."},
      {"inflated text allowed", [](http_fetch_remote_manifest_data& f) { f.maximum_inflated_bytes = 740; }, true,
       nullptr},
      {"inflated text one byte over", [](http_fetch_remote_manifest_data& f) { f.maximum_inflated_bytes = 739; },
       false, "Update list is too large (inflated list over 739), aborting update."},
      {"compressed body far over",
       [](http_fetch_remote_manifest_data& f) { f.maximum_compressed_bytes = 20; }, false,
       "Update list is too large (compressed list over 20), aborting update."},
      {"compressed body exactly at the cap",
       [](http_fetch_remote_manifest_data& f) { f.maximum_compressed_bytes = compressed_size; }, true, nullptr},
      {"compressed body one byte over",
       [](http_fetch_remote_manifest_data& f) { f.maximum_compressed_bytes = compressed_size - 1; }, false,
       compressed_one_over},
      {"256 MiB", [](http_fetch_remote_manifest_data& f) { f.maximum_compressed_bytes = int64_t{256} << 20; }, true,
       nullptr},
  };
  // The inflated caps of 740 and 739 sit exactly at the text's size and one byte under it.
  ASSERT_EQ(740u, text.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    quiet_log log;
    std::vector<size_t> every_byte;
    for (size_t i = 1; i < body.size(); ++i) every_byte.push_back(i);
    // Each case is fed whole and byte by byte, so a cap has to trip alike whatever the piece
    // sizes.
    for (const outcome& result : {feed(body, {}, static_cast<int32_t>(body.size()), c.configure),
                                  feed(body, every_byte, static_cast<int32_t>(body.size()), c.configure)}) {
      EXPECT_EQ(c.ok, result.ok);
      EXPECT_EQ(c.ok ? 10u : 0u, result.entries.size());
    }
    if (c.logged) {
      EXPECT_NE(log.lines.end(), std::find(log.lines.begin(), log.lines.end(), c.logged));
    } else {
      // A fetch within its caps logs nothing at all.
      EXPECT_TRUE(log.lines.empty());
    }
  }
  // The defaults: 256 MiB of compressed body, 256 MiB of inflated text and two million entries.
  http_fetch_remote_manifest_data defaults;
  EXPECT_EQ(int64_t{256} << 20, defaults.maximum_compressed_bytes);
  EXPECT_EQ(int64_t{256} << 20, defaults.maximum_inflated_bytes);
  EXPECT_EQ(2000000, defaults.maximum_entries);
}

TEST(UpdateListFetcher, ABombStopsAtTheInflatedCap) {
  // A megabyte of blank lines per kilobyte: the default cap stops it at 256
  // MiB of text, long before it could fill memory with entries.
  z_stream s{};
  // Window bits of 31 are zlib's 15 plus 16, which gives the stream a gzip wrapper.
  ASSERT_EQ(Z_OK, deflateInit2(&s, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY));
  std::string bomb;
  std::string zeros(1 << 20, ' ');
  // A line feed at byte 999 and every 1000th byte after it, giving lines of 999 blanks.
  for (size_t i = 999; i < zeros.size(); i += 1000) zeros[i] = '\n';
  unsigned char out[1 << 16];
  // 300 rounds of 1 MiB make 300 MiB of text, more than the 256 MiB default cap.
  for (int i = 0; i < 300; ++i) {
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    s.avail_in = static_cast<uInt>(zeros.size());
    // Output is drained until deflate leaves room in the buffer, so each round's input has been
    // fully taken before the next round.
    do {
      s.next_out = out;
      s.avail_out = sizeof out;
      // Only the last round finishes the stream.
      deflate(&s, i == 299 ? Z_FINISH : Z_NO_FLUSH);
      bomb.append(reinterpret_cast<char*>(out), sizeof out - s.avail_out);
    } while (s.avail_out == 0);
  }
  deflateEnd(&s);
  quiet_log log;
  const outcome result = feed_whole(bomb);
  EXPECT_FALSE(result.ok);
  EXPECT_NE(log.lines.end(), std::find(log.lines.begin(), log.lines.end(),
                                       "Update list is too large (inflated list over 256 MiB), aborting update."));
}

TEST(UpdateListFetcher, ChunkInflatingToMoreThanTheWindowIsSplitCompletely) {
  // About 400 KiB of list text compresses to a few KiB: one piece, many windows.
  std::string text;
  std::vector<entry_text> expected;
  for (int i = 0; i < 5000; ++i) {
    const std::string name = "sounds/loop " + std::to_string(i) + std::string(40, 'x') + ".wav";
    text += std::string(hash_a) + " " + std::to_string(i) + " " + name + "\n";
    expected.push_back({hash_a, name, i});
  }
  const std::string body = gzip_text(text);
  // Under 64 KiB of body yet over four 64 KiB windows of text, so a single data call must inflate
  // and split window after window.
  ASSERT_LT(body.size(), 64u * 1024);
  ASSERT_GT(text.size(), 4u * 64 * 1024);
  outcome result = feed_whole(body);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(expected, result.entries);
}

// Chunked and close-delimited responses announce no length: the last line
// without a line feed is read all the same, so that nobody can drop the last
// entry by re-framing the response.
TEST(UpdateListFetcher, WithoutALengthTheLastLineWithoutALineFeedIsAnEntry) {
  const std::string text = std::string(hash_a) + " 1 first\n" + hash_b + " 2 last";
  const std::vector<entry_text> expected = {{hash_a, "first", 1}, {hash_b, "last", 2}};
  // Plain gzip, zlib, and two gzip members whose seam falls inside the first line.
  for (const std::string& body : {gzip_text(text), zlib_text(text), gzip_text(text.substr(0, 20)) + gzip_text(text.substr(20))}) {
    // No length, one piece; the next line is no length, two pieces; then the length announced.
    EXPECT_EQ(expected, feed(body, {}, -1).entries);
    EXPECT_EQ(expected, feed(body, {body.size() / 2}, -1).entries);
    EXPECT_EQ(expected, feed_whole(body).entries);
    // The same text ending in a line feed gives the same entries, so the end step adds no entry of
    // its own.
    EXPECT_EQ(expected, feed(gzip_text(text + "\n"), {}, -1).entries);
  }
}

TEST(UpdateListFetcher, ALineLongerThanTheBufferFailsTheList) {
  // 64 hash characters, " 5 " and 5932 letters give exactly 5999 characters before the line feed.
  const std::string fits = std::string(hash_a) + " 5 " + std::string(5999 - std::strlen(hash_a) - 3, 'n');
  ASSERT_EQ(5999u, fits.size());
  const std::string next = std::string(hash_b) + " 6 next\n";
  const std::string message = "Update list has a line longer than 5999 characters, aborting update.";
  const struct {
    const char* what;
    std::string text;
    bool ok;
  } cases[] = {
      {"5999 characters", fits + "\n" + next, true},
      {"5999 characters, last without a line feed", next + fits, true},
      {"6000 characters", fits + "n\n" + next, false},
      {"6000 characters, last without a line feed", next + fits + "n", false},
      {"a line that never ends", std::string(hash_a) + " 5 " + std::string(100000, 'n'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string body = gzip_text(c.text);
    // Each case is fed whole and split at a third of the body.
    for (const std::vector<size_t>& cuts : {std::vector<size_t>{}, std::vector<size_t>{body.size() / 3}}) {
      quiet_log log;
      const outcome result = feed(body, cuts, static_cast<int32_t>(body.size()));
      EXPECT_EQ(c.ok, result.ok);
      EXPECT_EQ(c.ok ? 2u : 0u, result.entries.size());
      if (c.ok) {
        EXPECT_TRUE(log.lines.empty());
      } else {
        // A failed case logs exactly one line, the line-length message.
        EXPECT_EQ(std::vector<std::string>{message}, log.lines);
      }
    }
  }
}

TEST(UpdateListFetcher, ChainedProgressSeesEveryCount) {
  struct seen_counts {
    std::vector<std::pair<int32_t, int32_t>> calls;
  } seen;
  http_fetch_remote_manifest_data fetcher;
  // The captureless lambda converts to a plain function pointer; seen reaches it through the user
  // data.
  fetcher.chained_user_data = &seen;
  fetcher.chained_progress = [](void* user_data, int32_t received, int32_t total) {
    static_cast<seen_counts*>(user_data)->calls.push_back({received, total});
  };
  ASSERT_EQ(1, fetcher.begin());
  const std::string body = gzip_text(std::string(hash_a) + " 1 a");
  fetcher.completion_handler(0, static_cast<int32_t>(body.size()));
  fetcher.download_data_callback(body.data(), static_cast<int>(body.size()));
  fetcher.completion_handler(static_cast<int32_t>(body.size()), static_cast<int32_t>(body.size()));
  EXPECT_EQ(1, fetcher.end());
  EXPECT_EQ(1, fetcher.record_count);
  const std::vector<std::pair<int32_t, int32_t>> expected = {{0, static_cast<int32_t>(body.size())},
                                                              {static_cast<int32_t>(body.size()),
                                                               static_cast<int32_t>(body.size())}};
  // Both completion calls must arrive in order, each with its received and total counts unchanged.
  EXPECT_EQ(expected, seen.calls);
}

}  // namespace
