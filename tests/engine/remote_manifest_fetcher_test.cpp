// The remote-list fetcher's own steps, fed with bytes as the downloader would
// hand them over: inflation through the 64 KiB window, the line splitter, and
// the completion step that ends a last line without a line feed. Every list is
// also fed split at every byte boundary.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "ovix/log.h"
#include "talvex/file_manifest.h"
#include "talvex/remote_manifest_fetcher.h"

namespace {

// Deflates text in one call: the output is sized from deflateBound with spare room so Z_FINISH can
// finish in a single step, and the Z_STREAM_END check confirms it did. A window_bits of 15 + 16
// asks zlib for a gzip wrapper; 15 alone gives a zlib wrapper.
std::string compress(const std::string& text, int window_bits) {
  z_stream s{};
  deflateInit2(&s, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&s, text.size()) + 64, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  s.avail_in = static_cast<uInt>(text.size());
  s.next_out = reinterpret_cast<Bytef*>(&out[0]);
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(Z_STREAM_END, deflate(&s, Z_FINISH));
  // Trims the spare room so only the compressed bytes are returned.
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}
std::string gzip(const std::string& text) { return compress(text, 15 + 16); }
std::string zlib(const std::string& text) { return compress(text, 15); }

// A plain copy of one entry's fields, so gtest can compare vectors of them with == and print them
// with << when an expectation fails.
struct entry_text {
  std::string hash, name;
  int32_t size;
  bool operator==(const entry_text& o) const { return hash == o.hash && name == o.name && size == o.size; }
};
std::ostream& operator<<(std::ostream& os, const entry_text& e) {
  return os << "{" << e.hash << " " << e.size << " '" << e.name << "'}";
}

// ok is false when the fetcher refused a piece or end() failed; entries and record_count are read
// after end().
struct outcome {
  bool ok;
  std::vector<entry_text> entries;
  int32_t record_count;
};

// Feeds body in the given pieces, then the completion step with total
// (-1: the response announced no length), and ends the fetch.
outcome feed(const std::string& body, const std::vector<size_t>& cuts, int32_t total) {
  // The completion step runs once with 0 before any data and again after each piece with the bytes
  // so far. For a 10-byte body cut at {4}, the pieces are [0,4) and [4,10), and the calls are
  // (0,10), (4,10) and (10,10). The last call, where received equals total, is the one that ends a
  // final line without a line feed.
  http_fetch_remote_manifest_data fetcher;
  EXPECT_EQ(1, fetcher.begin());
  bool ok = true;
  size_t start = 0;
  std::vector<size_t> ends(cuts);
  ends.push_back(body.size());
  fetcher.completion_handler(0, total);
  for (size_t end : ends) {
    // Skips a cut at 0 or a repeated cut, so no piece of zero length is passed.
    if (end <= start) continue;
    if (!fetcher.download_data_callback(body.data() + start, static_cast<int>(end - start))) {
      ok = false;
      break;
    }
    start = end;
    fetcher.completion_handler(static_cast<int32_t>(start), total);
  }
  // end() is evaluated first, so it runs even after a refused piece and the entries are still
  // collected.
  ok = fetcher.end() && ok;
  outcome result{ok, {}, fetcher.record_count};
  // The parsed entries form a list linked through next, which is walked in order.
  for (const tvu_file_manifest_entry* e = fetcher.entries; e; e = e->next)
    result.entries.push_back({e->hash_text, e->file_name, e->file_size});
  return result;
}

// Hands the whole body over as one piece, with its length known.
outcome feed_whole(const std::string& body) { return feed(body, {}, static_cast<int32_t>(body.size())); }

// Sends log lines into a vector for the lifetime of the object, so a test can look for one line;
// the destructor removes the sink.
class quiet_log {
 public:
  quiet_log() { ovix_set_log_sink(&quiet_log::record, this); }
  ~quiet_log() { ovix_set_log_sink(nullptr, nullptr); }
  std::vector<std::string> lines;

 private:
  // A static trampoline: self is the quiet_log registered as the sink's user data.
  static void record(const char* text, uint32_t, int, void* self) {
    static_cast<quiet_log*>(self)->lines.push_back(text);
  }
};

// Each hash is 32 characters long; the overlong-line test counts on that length.
const char* const hash_a = "0123456789abcdef0123456789abcdef";
const char* const hash_b = "fedcba9876543210fedcba9876543210";

TEST(RemoteManifestFetcher, ListsParseAlikeWholeAndSplitAtEveryByte) {
  const std::string header =
      "# This is an automatically generated file - do not modify\n# It contains a list of the files currently\n\n";
  // These lines cover blanks padding the size, leading blanks and a tab before the hash, tabs as
  // separators, a '+' sign on the size, and trailing blanks kept in the name.
  const std::string lines = std::string(hash_a) + "         12 dir/my file.txt\n" + hash_b +
                            " 0 empty\n  \t" + hash_a + "\t+7\t name with blanks  \n";
  const std::vector<entry_text> expected = {
      {hash_a, "dir/my file.txt", 12}, {hash_b, "empty", 0}, {hash_a, "name with blanks  ", 7}};
  const struct {
    const char* what;
    std::string body;
    std::vector<entry_text> entries;
  } cases[] = {
      {"gzip", gzip(header + lines), expected},
      {"zlib", zlib(header + lines), expected},
      {"last line without a line feed", gzip(lines.substr(0, lines.size() - 1)), expected},
      {"carriage return kept in the name", gzip(std::string(hash_a) + " 1 crlf\r\n"), {{hash_a, "crlf\r", 1}}},
      {"empty list", gzip(""), {}},
      {"comments only", zlib(header), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    outcome whole = feed_whole(c.body);
    EXPECT_TRUE(whole.ok);
    EXPECT_EQ(c.entries, whole.entries);
    EXPECT_EQ(static_cast<int32_t>(c.entries.size()), whole.record_count);
    // Splits the body into two pieces at every inner offset, so every place a piece can end is
    // tried, including inside the compressed header.
    for (size_t cut = 1; cut < c.body.size(); ++cut) {
      outcome split = feed(c.body, {cut}, static_cast<int32_t>(c.body.size()));
      ASSERT_TRUE(split.ok) << "cut at " << cut;
      ASSERT_EQ(c.entries, split.entries) << "cut at " << cut;
    }
    std::vector<size_t> every_byte;
    // Here every piece is a single byte, with a completion call after each one.
    for (size_t i = 1; i < c.body.size(); ++i) every_byte.push_back(i);
    EXPECT_EQ(c.entries, feed(c.body, every_byte, static_cast<int32_t>(c.body.size())).entries);
  }
}

TEST(RemoteManifestFetcher, BadListsFailTheFetch) {
  const std::string good = std::string(hash_a) + " 1 a\n";
  const struct {
    const char* what;
    std::string body;
    const char* logged;  // a line that must have been logged
  } cases[] = {
      {"uncompressed", good, "Error in http_fetch_remote_manifest_data::download_data_callback(), ZLip inflate failed?"},
      {"corrupt deflate data", gzip(good + good).replace(12, 4, "\xff\xff\xff\xff"),
       "Error in http_fetch_remote_manifest_data::download_data_callback(), ZLip inflate failed?"},
      {"syntax error inside", gzip(good + "ZZ23456789 1 x\n" + good),
       "Syntax error in downloaded data - bad or missing hash field for line:"},
      {"syntax error in a last line without a line feed", gzip(good + std::string(hash_b) + " 12"),
       "Syntax error in downloaded data - missing file name for line:"},
      {"bad size", gzip(good + std::string(hash_b) + " x y\n"),
       "Syntax error in downloaded data - bad or missing file size for line:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    quiet_log log;
    outcome result = feed_whole(c.body);
    EXPECT_FALSE(result.ok);
    // When a list fails, its entries are freed and its count is reset to zero.
    EXPECT_TRUE(result.entries.empty()) << "entries of a failed list are freed";
    EXPECT_EQ(0, result.record_count);
    bool found = false;
    for (const std::string& line : log.lines) found = found || line == c.logged;
    EXPECT_TRUE(found) << c.logged;
  }
}

TEST(RemoteManifestFetcher, ChunkInflatingToMoreThanTheWindowIsSplitCompletely) {
  // About 400 KiB of list text compresses to a few KiB: one piece, many windows.
  std::string text;
  std::vector<entry_text> expected;
  for (int i = 0; i < 5000; ++i) {
    const std::string name = "sounds/loop " + std::to_string(i) + std::string(40, 'x') + ".wav";
    text += std::string(hash_a) + " " + std::to_string(i) + " " + name + "\n";
    expected.push_back({hash_a, name, i});
  }
  const std::string body = gzip(text);
  // Under 64 KiB, the body arrives as one piece. Over four windows of text, one piece must be
  // inflated in several rounds.
  ASSERT_LT(body.size(), 64u * 1024);
  ASSERT_GT(text.size(), 4u * 64 * 1024);
  outcome result = feed_whole(body);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(expected, result.entries);
}

TEST(RemoteManifestFetcher, WithoutALengthTheLastLineWithoutALineFeedIsLost) {
  const std::string text = std::string(hash_a) + " 1 kept\n" + hash_b + " 2 lost";
  // A total of -1 means the final completion call cannot tell that the data is complete. The
  // unterminated "lost" line is dropped, yet the fetch still succeeds.
  outcome result = feed(gzip(text), {}, -1);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ((std::vector<entry_text>{{hash_a, "kept", 1}}), result.entries);
  // A list whose last line ends in a line feed is unaffected.
  EXPECT_EQ(2u, feed(gzip(text + "\n"), {}, -1).entries.size());
}

TEST(RemoteManifestFetcher, OverlongLinesKeepTheir5999FirstCharacters) {
  const std::string name(7000, 'n');
  outcome result = feed_whole(gzip(std::string(hash_a) + " 5 " + name + "\n" + hash_b + " 6 next\n"));
  ASSERT_TRUE(result.ok);
  ASSERT_EQ(2u, result.entries.size());
  // The kept 5999 characters are the 32-character hash, " 5 " and 5964 name characters. The rest
  // of that line is dropped, and the next line is parsed normally.
  EXPECT_EQ(std::string(5999 - 32 - 3, 'n'), result.entries[0].name);
  EXPECT_EQ("next", result.entries[1].name);
}

TEST(RemoteManifestFetcher, ChainedProgressSeesEveryCount) {
  struct seen_counts {
    std::vector<std::pair<int32_t, int32_t>> calls;
  } seen;
  http_fetch_remote_manifest_data fetcher;
  fetcher.chained_user_data = &seen;
  // A lambda without captures converts to the plain function pointer chained_progress expects;
  // each completion call should reach it with the same pair of counts.
  fetcher.chained_progress = [](void* user_data, int32_t received, int32_t total) {
    static_cast<seen_counts*>(user_data)->calls.push_back({received, total});
  };
  ASSERT_EQ(1, fetcher.begin());
  const std::string body = gzip(std::string(hash_a) + " 1 a");
  fetcher.completion_handler(0, static_cast<int32_t>(body.size()));
  fetcher.download_data_callback(body.data(), static_cast<int>(body.size()));
  fetcher.completion_handler(static_cast<int32_t>(body.size()), static_cast<int32_t>(body.size()));
  EXPECT_EQ(1, fetcher.end());
  // The one line has no line feed, yet it is counted, because the final completion call has
  // received equal to total.
  EXPECT_EQ(1, fetcher.record_count);
  const std::vector<std::pair<int32_t, int32_t>> expected = {{0, static_cast<int32_t>(body.size())},
                                                              {static_cast<int32_t>(body.size()),
                                                               static_cast<int32_t>(body.size())}};
  EXPECT_EQ(expected, seen.calls);
}

}  // namespace
