// Fuzz target of the update list fetcher's inflate and line-splitting steps.
// Byte 0 picks the mode, byte 1 seeds the piece sizes; the rest is the input.
// - Compressed mode (bit 0): the input is list text; it is compressed (gzip,
//   or zlib with bit 1) and fed in pieces. The entries must equal those of a
//   plain reference reading of the same text: split at line feeds, a last
//   line without a line feed parsed whether or not the length was announced
//   (bit 2), names without leading separators; any syntax error or line
//   longer than 5999 characters fails the whole list. The body may be changed first, and the reference then knows the outcome:
//   bit 3 splits a gzip text into two members at a seeded point (same
//   entries); bit 4 cuts the body at a seeded point inside its compressed
//   data (fails, no entries); bit 5 appends a seeded byte after the end
//   (fails, no entries).
// - Raw mode: the input itself is the body: no crash, and the entries read
//   so far number exactly record_count (fetch frees them when a list fails).
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ovix/log.h"
#include "talvex/file_manifest.h"
#include "talvex/update_list_fetcher.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

void ignore(const char*, uint32_t, int, void*) {}

std::string compress(const std::string& text, bool gzip_wrapper) {
  z_stream s{};
  require(deflateInit2(&s, 6, Z_DEFLATED, gzip_wrapper ? 31 : 15, 8, Z_DEFAULT_STRATEGY) == Z_OK);
  std::string out(deflateBound(&s, text.size()) + 32, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  s.avail_in = static_cast<uInt>(text.size());
  s.next_out = reinterpret_cast<Bytef*>(&out[0]);
  s.avail_out = static_cast<uInt>(out.size());
  require(deflate(&s, Z_FINISH) == Z_STREAM_END);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

struct entry_text {
  std::string hash, name;
  long long size;
  bool operator==(const entry_text& o) const { return hash == o.hash && name == o.name && size == o.size; }
};

// The reference reading: whole text at once, no state carried between calls.
bool reference_entries(const std::string& text, std::vector<entry_text>* entries) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t line_feed = text.find('\n', start);
    if (line_feed == std::string::npos) break;
    lines.push_back(text.substr(start, line_feed - start));
    start = line_feed + 1;
  }
  lines.push_back(text.substr(start));  // the end step's line feed
  for (std::string& line : lines) {
    if (line.size() > 5999) {
      entries->clear();
      return false;
    }
    tvu_file_manifest_entry* entry = nullptr;
    if (parse_manifest_line("downloaded data", line.c_str(), &entry) != tvu_line_parsed) {
      entries->clear();
      return false;
    }
    if (entry) {
      // Names count from the installation directory: leading separators go.
      std::string name = entry->file_name;
      name.erase(0, name.find_first_not_of("/\\"));
      entries->push_back({entry->hash_text, name, entry->file_size});
    }
    delete entry;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool sink_set = (ovix_set_log_sink(ignore, nullptr), true);
  (void)sink_set;
  if (size < 2) return 0;
  const int mode = data[0];
  uint32_t seed = data[1] | 1u;
  const std::string input(reinterpret_cast<const char*>(data + 2), size - 2);
  const bool compressed_mode = mode & 1;
  const bool length_known = !(mode & 4);
  const bool gzip_wrapper = !(mode & 2);
  std::string body = compressed_mode ? compress(input, gzip_wrapper) : input;
  bool stream_intact = true;
  std::string text = input;  // what the reference reads
  size_t first_member_end = 0;
  size_t split = 0;
  if (compressed_mode && gzip_wrapper && (mode & 8)) {
    split = input.empty() ? 0 : (seed >> 3) % (input.size() + 1);
    body = compress(input.substr(0, split), true);
    first_member_end = body.size();
    body += compress(input.substr(split), true);
  }
  if (compressed_mode && (mode & 16)) {
    body.resize((seed >> 5) % body.size());  // never the whole body: some compressed data is missing
    stream_intact = false;
    // A cut just after a whole first member leaves a whole list of one member.
    if (first_member_end != 0 && body.size() == first_member_end) {
      stream_intact = true;
      text = input.substr(0, split);
    }
  }
  if (compressed_mode && (mode & 32)) {
    body.push_back(static_cast<char>(seed >> 11));
    stream_intact = false;
  }
  const int32_t total = length_known ? static_cast<int32_t>(body.size()) : -1;

  http_fetch_remote_manifest_data fetcher;
  require(fetcher.begin() == 1);
  bool ok = true;
  fetcher.completion_handler(0, total);
  for (size_t at = 0; at < body.size();) {
    seed = seed * 1103515245u + 12345u;
    const size_t piece = std::min<size_t>(body.size() - at, 1 + (seed >> 16) % 300);
    if (!fetcher.download_data_callback(body.data() + at, static_cast<int>(piece))) {
      ok = false;
      break;
    }
    at += piece;
    fetcher.completion_handler(static_cast<int32_t>(at), total);
  }
  ok = fetcher.end() && ok;

  std::vector<entry_text> got;
  for (const tvu_file_manifest_entry* e = fetcher.entries.head(); e; e = e->next)
    got.push_back({e->hash_text, e->file_name, e->file_size});
  require(static_cast<int32_t>(got.size()) == fetcher.record_count);
  if (compressed_mode) {
    std::vector<entry_text> expected;
    bool expected_ok = reference_entries(text, &expected);
    if (!stream_intact) {
      expected_ok = false;
      expected.clear();
    }
    require(ok == expected_ok);
    require(got == expected);
  }
  return 0;
}
