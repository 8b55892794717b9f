/*
 * Reads and writes a small text record for a partly downloaded file: its listed size and hash, how
 * many bytes were flushed, an ETag or Last-Modified validator, and its installed name. The text is
 * a fixed header line and then the fields size, hash, flushed, etag or last-modified, and name.
 * Each field is "<key> <value>" on its own line, in exactly that order, with nothing after the
 * last one. tvu_format_resume_record checks the fields and builds the text that
 * tvu_write_resume_record stores with ovix_write_file_durably. tvu_read_resume_record reads at
 * most one byte past the size limit and parses it, leaving a default record on any failure.
 */
#include "talvex/resume_record.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "ovix/durable_file.h"
#include "ovix/file_owner.h"

namespace {

constexpr char header_line[] = "talvex resume record 1";

// Printable ASCII, space included; callers that must refuse blanks test for space separately.
bool is_printable(unsigned char c) { return c >= 0x20 && c < 0x7f; }

// A non-empty run of printable ASCII with no spaces and at most max_length bytes.
bool is_word(const std::string& text, size_t max_length) {
  if (text.empty() || text.size() > max_length) return false;
  for (char c : text) {
    if (!is_printable(static_cast<unsigned char>(c)) || c == ' ') return false;
  }
  return true;
}

// Allows spaces and bytes above 0x7f, but refuses control characters and DEL, so a line feed can
// never split the name line.
bool is_name(const std::string& text) {
  if (text.empty() || text.size() > static_cast<size_t>(tvu_resume_record_max_bytes)) return false;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

// At most 19 digits keeps the value below 10^19, so the uint64_t loop cannot overflow; leading
// zeros are refused so each number has one spelling. "9223372036854775808" passes the loop but is
// above INT64_MAX and is refused.
bool parse_count(const std::string& text, int64_t* value) {
  if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0')) return false;
  uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<uint64_t>(c - '0');
  }
  if (result > static_cast<uint64_t>(INT64_MAX)) return false;
  *value = static_cast<int64_t>(result);
  return true;
}

// The next line's value after "<key> "; false when the line is not that.
bool take_field(const char*& p, const char* end, const char* key, std::string* value) {
  // A line without a line feed fails, so the last field must also end with one.
  const void* line_end = std::memchr(p, '\n', static_cast<size_t>(end - p));
  if (!line_end) return false;
  const char* stop = static_cast<const char*>(line_end);
  const size_t key_length = std::strlen(key);
  if (static_cast<size_t>(stop - p) < key_length + 1 || std::memcmp(p, key, key_length) != 0 || p[key_length] != ' ')
    return false;
  value->assign(p + key_length + 1, stop);
  p = stop + 1;
  return true;
}

bool parse(const char* data, size_t size, tvu_resume_record* record) {
  if (size > static_cast<size_t>(tvu_resume_record_max_bytes)) return false;
  const char* p = data;
  const char* end = data + size;
  const size_t header_length = sizeof header_line - 1;
  if (size < header_length + 1 || std::memcmp(p, header_line, header_length) != 0 || p[header_length] != '\n')
    return false;
  p += header_length + 1;
  std::string value;
  if (!take_field(p, end, "size", &value) || !parse_count(value, &record->listed_size)) return false;
  if (!take_field(p, end, "hash", &record->hash_text) || !is_word(record->hash_text, tvu_resume_record_max_bytes))
    return false;
  if (!take_field(p, end, "flushed", &value) || !parse_count(value, &record->flushed_bytes)) return false;
  // A failed take_field leaves p where it was, so the same line can then be tried as
  // last-modified.
  if (take_field(p, end, "etag", &record->validator.value)) {
    record->validator.kind = tvu_validator_kind::etag;
  } else if (take_field(p, end, "last-modified", &record->validator.value)) {
    record->validator.kind = tvu_validator_kind::last_modified;
  } else {
    return false;
  }
  if (!tvu_is_validator_text(record->validator.value)) return false;
  // p == end refuses any bytes after the name line.
  return take_field(p, end, "name", &record->installed_name) && is_name(record->installed_name) && p == end;
}

}  // namespace

bool tvu_is_validator_text(const std::string& text) {
  if (text.empty() || text.size() > static_cast<size_t>(tvu_validator_max_length)) return false;
  for (char c : text) {
    if (!is_printable(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Applies the checks that parse applies to each field and returns false without touching text when
// one fails.
bool tvu_format_resume_record(const tvu_resume_record& record, std::string* text) {
  if (record.validator.kind == tvu_validator_kind::none || !tvu_is_validator_text(record.validator.value) ||
      !is_word(record.hash_text, tvu_resume_record_max_bytes) || !is_name(record.installed_name) ||
      record.listed_size < 0 || record.flushed_bytes < 0)
    return false;
  // Large enough for "flushed ", a 20-character int64 and the line feed.
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, "size %" PRId64 "\n", record.listed_size);
  std::string result(header_line);
  result.append("\n").append(numbers).append("hash ").append(record.hash_text).append("\n");
  std::snprintf(numbers, sizeof numbers, "flushed %" PRId64 "\n", record.flushed_bytes);
  result.append(numbers);
  result.append(record.validator.kind == tvu_validator_kind::etag ? "etag " : "last-modified ");
  result.append(record.validator.value).append("\nname ").append(record.installed_name).append("\n");
  // The same byte limit that parse enforces.
  if (result.size() > static_cast<size_t>(tvu_resume_record_max_bytes)) return false;
  *text = std::move(result);
  return true;
}

bool tvu_parse_resume_record(const char* data, size_t size, tvu_resume_record* record) {
  *record = tvu_resume_record();
  bool parsed = false;
  // Allocation failure while copying fields counts as a parse failure, not a crash.
  try {
    parsed = parse(data, size, record);
  } catch (const std::bad_alloc&) {
    parsed = false;
  }
  if (!parsed) *record = tvu_resume_record();
  return parsed;
}

bool tvu_read_resume_record(const char* path, tvu_resume_record* record) {
  *record = tvu_resume_record();
  ovix_file_owner file(std::fopen(path, "rb"));
  if (!file) return false;
  // One byte more than the limit: a file that fills the whole buffer is too large and is refused.
  char data[tvu_resume_record_max_bytes + 1];
  const size_t got = std::fread(data, 1, sizeof data, file.get());
  if (std::ferror(file.get()) || got > static_cast<size_t>(tvu_resume_record_max_bytes)) return false;
  return tvu_parse_resume_record(data, got, record);
}

// Returns 0 when the record fails validation or allocation; otherwise returns what
// ovix_write_file_durably returns.
int tvu_write_resume_record(const char* path, const tvu_resume_record& record) {
  std::string text;
  try {
    if (!tvu_format_resume_record(record, &text)) return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return ovix_write_file_durably(path, ".new", text.data(), text.size());
}
