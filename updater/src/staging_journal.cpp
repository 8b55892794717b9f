/*
 * Reads and writes the staging journal, a text file that lists the files staged for one edition.
 * It holds a header line, an edition line with the source identifier in uppercase hex and then
 * either the key id in hex or "-", one "file <staged> <size> <hash> <installed>" line per entry,
 * and "end <count>". Every line ends in a line feed. tvu_format_staging_journal checks each entry
 * and builds the text that tvu_write_staging_journal stores durably. tvu_read_staging_journal
 * loads the file within the byte limit, and tvu_parse_staging_journal checks every line, bound and
 * name clash; it leaves an empty journal unless it returns read.
 */
#include "talvex/staging_journal.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>

#include "ovix/durable_file.h"
#include "ovix/file_owner.h"
#include "ovix/file_system.h"
#include "talvex/manifest_line.h"
#include "talvex/unsafe_file_name.h"

const char tvu_staging_journal_file_name[] = "staging_journal.lst";

namespace {

constexpr char header_line[] = "talvex staging journal 1";
// Uppercase only, and hex_value accepts only these, so the edition hex that format writes is the
// only spelling parse takes.
constexpr char hex_digits[] = "0123456789ABCDEF";

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The first ten characters must be lowercase hex. The rest may be any visible byte, including
// bytes above 0x7f, but never a blank or control character, so the hash stays a single word for
// take_word.
bool is_hash_text(const std::string& text) {
  if (text.size() < 10 || text.size() > static_cast<size_t>(tvu_manifest_line_max)) return false;
  for (size_t i = 0; i < 10; ++i) {
    if (!is_lower_hex(text[i])) return false;
  }
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return false;
  }
  return true;
}

// The list's own spelling: no leading separator (the list reader dropped
// them), and nothing the unsafe-name rule refuses.
bool is_installed_name(const std::string& name) {
  // A std::string can hold a NUL that c_str would cut off; refusing it means the unsafe-name rule
  // sees the whole name.
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  if (name.find('\0') != std::string::npos) return false;
  return !tvu_is_unsafe_file_name(name.c_str());
}

void append_hex(std::string& text, const unsigned char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    text += hex_digits[bytes[i] >> 4];
    text += hex_digits[bytes[i] & 15];
  }
}

// Returns -1 for lowercase digits as well as for non-hex characters.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text must be exactly twice count long: 16 bytes need 32 digits.
bool parse_hex(const char* text, size_t length, unsigned char* bytes, size_t count) {
  if (length != count * 2) return false;
  for (size_t i = 0; i < count; ++i) {
    const int high = hex_value(text[2 * i]);
    const int low = hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return true;
}

// A decimal count without sign or leading zeros, at most INT64_MAX.
bool parse_count(const char* text, size_t length, int64_t* value) {
  // Nineteen digits at most, so the uint64_t loop cannot overflow before the INT64_MAX check.
  if (length == 0 || length > 19 || (length > 1 && text[0] == '0')) return false;
  uint64_t result = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    result = result * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  if (result > static_cast<uint64_t>(INT64_MAX)) return false;
  *value = static_cast<int64_t>(result);
  return true;
}

// The lines of the text, one at a time; a line must end with a line feed.
class line_cursor {
 public:
  // Reads lines from the caller's buffer without copying it, so the buffer must outlive the
  // cursor.
  line_cursor(const char* data, size_t size) : data_(data), size_(size) {}
  // False at the end, for a last line without its line feed, or for a line
  // longer than the bound.
  bool next(const char** line, size_t* length) {
    if (position_ >= size_) return false;
    const size_t left = size_ - position_;
    // Searches at most line_max + 1 bytes, so a line of exactly line_max characters and its line
    // feed is found, while a longer line fails without a scan of the rest. With line_max 10 and 20
    // bytes left, only 11 bytes are searched.
    const size_t window = left < static_cast<size_t>(tvu_staging_journal_line_max) + 1
                              ? left
                              : static_cast<size_t>(tvu_staging_journal_line_max) + 1;
    const void* end = std::memchr(data_ + position_, '\n', window);
    if (!end) return false;
    *line = data_ + position_;
    *length = static_cast<size_t>(static_cast<const char*>(end) - *line);
    // Moves past the line feed as well.
    position_ += *length + 1;
    return true;
  }
  // True only when every byte, including the last line feed, has been consumed.
  bool at_end() const { return position_ == size_; }

 private:
  const char* data_;
  size_t size_;
  size_t position_ = 0;
};

// Splits off the next word (up to one blank); false when none is there.
bool take_word(const char*& line, size_t& length, const char** word, size_t* word_length) {
  const void* blank = std::memchr(line, ' ', length);
  const size_t taken = blank ? static_cast<size_t>(static_cast<const char*>(blank) - line) : length;
  if (taken == 0) return false;
  *word = line;
  *word_length = taken;
  line += taken;
  length -= taken;
  if (blank) {
    ++line;
    --length;
  }
  return true;
}

bool starts_with(const char* line, size_t length, const char* prefix) {
  const size_t prefix_length = std::strlen(prefix);
  return length >= prefix_length && std::memcmp(line, prefix, prefix_length) == 0;
}

// Expects "edition ", the source identifier in hex, one blank, and then either a lone "-" or the
// key id in hex filling the rest of the line.
bool parse_edition(const char* line, size_t length, tvu_edition_id* edition) {
  if (!starts_with(line, length, "edition ")) return false;
  line += 8;
  length -= 8;
  const char* word;
  size_t word_length;
  if (!take_word(line, length, &word, &word_length) ||
      !parse_hex(word, word_length, edition->update_source_identifier, sizeof edition->update_source_identifier))
    return false;
  if (length == 1 && line[0] == '-') {
    edition->has_key = false;
    return true;
  }
  edition->has_key = true;
  return parse_hex(line, length, edition->key_id, sizeof edition->key_id);
}

// Staged name, size and hash are single words; the installed name is everything after the hash, so
// it may contain blanks.
bool parse_entry(const char* line, size_t length, tvu_staging_journal_entry* entry) {
  if (!starts_with(line, length, "file ")) return false;
  line += 5;
  length -= 5;
  const char* word;
  size_t word_length;
  if (!take_word(line, length, &word, &word_length)) return false;
  entry->staged_name.assign(word, word_length);
  if (!tvu_is_valid_staged_name(entry->staged_name.c_str())) return false;
  if (!take_word(line, length, &word, &word_length) || !parse_count(word, word_length, &entry->listed_size))
    return false;
  if (!take_word(line, length, &word, &word_length)) return false;
  entry->hash_text.assign(word, word_length);
  if (!is_hash_text(entry->hash_text)) return false;
  entry->installed_name.assign(line, length);
  return is_installed_name(entry->installed_name);
}

// Names are compared as Windows compares them, so that "A.txt" and "a.txt"
// count as one file.
std::string folded(const std::string& name) {
  // Folding is ASCII-only: lowercase becomes uppercase and backslash becomes slash, so
  // "dir\\A.txt" and "dir/a.txt" clash.
  std::string result(name);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '\\') c = '/';
  }
  return result;
}

// Staged names and installed names must each be unique after folding; a staged name may equal an
// installed name.
bool names_unique(const std::vector<tvu_staging_journal_entry>& entries) {
  std::set<std::string> staged;
  std::set<std::string> installed;
  for (const auto& entry : entries) {
    if (!staged.insert(folded(entry.staged_name)).second) return false;
    if (!installed.insert(folded(entry.installed_name)).second) return false;
  }
  return true;
}

tvu_journal_read_result parse(const char* data, size_t size, tvu_staging_journal* journal) {
  // The size bound is checked before any scanning.
  if (size > tvu_staging_journal_max_bytes) return tvu_journal_read_result::malformed;
  line_cursor cursor(data, size);
  const char* line;
  size_t length;
  if (!cursor.next(&line, &length) || length != sizeof header_line - 1 ||
      std::memcmp(line, header_line, length) != 0)
    return tvu_journal_read_result::malformed;
  if (!cursor.next(&line, &length) || !parse_edition(line, length, &journal->edition))
    return tvu_journal_read_result::malformed;
  for (;;) {
    // Running out of lines before an "end " line makes the journal malformed.
    if (!cursor.next(&line, &length)) return tvu_journal_read_result::malformed;
    if (starts_with(line, length, "end ")) break;
    // Checked before parsing, so no more than max_files entries are ever held.
    if (journal->entries.size() >= static_cast<size_t>(tvu_staging_journal_max_files))
      return tvu_journal_read_result::malformed;
    tvu_staging_journal_entry entry;
    if (!parse_entry(line, length, &entry)) return tvu_journal_read_result::malformed;
    journal->entries.push_back(std::move(entry));
  }
  int64_t count = -1;
  // line + 4 skips "end "; the count must equal the number of file lines read, nothing may follow
  // the end line, and no names may clash.
  if (!parse_count(line + 4, length - 4, &count) || count != static_cast<int64_t>(journal->entries.size()) ||
      !cursor.at_end() || !names_unique(journal->entries))
    return tvu_journal_read_result::malformed;
  return tvu_journal_read_result::read;
}

}  // namespace

// Key ids are compared only when both editions have keys, so two keyless editions match whatever
// their key bytes hold.
bool tvu_edition_id::operator==(const tvu_edition_id& other) const {
  return std::memcmp(update_source_identifier, other.update_source_identifier, sizeof update_source_identifier) ==
             0 &&
         has_key == other.has_key && (!has_key || std::memcmp(key_id, other.key_id, sizeof key_id) == 0);
}

// Letters, digits, '.', '_' and '-' only, not starting with '.', so "." and ".." are refused and
// no separator can appear.
bool tvu_is_valid_staged_name(const char* name) {
  const size_t length = std::strlen(name);
  if (length == 0 || length > static_cast<size_t>(tvu_staged_name_max) || name[0] == '.') return false;
  for (size_t i = 0; i < length; ++i) {
    const char c = name[i];
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

// Checks each entry with the rules that parse applies, and the line and byte bounds, before
// anything is stored in text.
bool tvu_format_staging_journal(const tvu_staging_journal& journal, std::string* text) {
  if (journal.entries.size() > static_cast<size_t>(tvu_staging_journal_max_files) || !names_unique(journal.entries))
    return false;
  std::string result;
  result.append(header_line).append("\nedition ");
  append_hex(result, journal.edition.update_source_identifier, sizeof journal.edition.update_source_identifier);
  result += ' ';
  if (journal.edition.has_key) {
    append_hex(result, journal.edition.key_id, sizeof journal.edition.key_id);
  } else {
    result += '-';
  }
  result += '\n';
  for (const auto& entry : journal.entries) {
    if (!tvu_is_valid_staged_name(entry.staged_name.c_str()) || entry.listed_size < 0 ||
        !is_hash_text(entry.hash_text) || !is_installed_name(entry.installed_name))
      return false;
    // line_start lets each file line be measured without its line feed, the same bound that
    // line_cursor applies when reading.
    const size_t line_start = result.size();
    char size[24];
    std::snprintf(size, sizeof size, "%" PRId64, entry.listed_size);
    result.append("file ").append(entry.staged_name).append(" ").append(size).append(" ");
    result.append(entry.hash_text).append(" ").append(entry.installed_name);
    if (result.size() - line_start > static_cast<size_t>(tvu_staging_journal_line_max)) return false;
    result += '\n';
  }
  char end[32];
  std::snprintf(end, sizeof end, "end %zu\n", journal.entries.size());
  result.append(end);
  if (result.size() > tvu_staging_journal_max_bytes) return false;
  *text = std::move(result);
  return true;
}

tvu_journal_read_result tvu_parse_staging_journal(const char* data, size_t size, tvu_staging_journal* journal) {
  *journal = tvu_staging_journal();
  tvu_journal_read_result result;
  try {
    result = parse(data, size, journal);
  } catch (const std::bad_alloc&) {
    // An allocation failure is reported as unreadable, not as malformed.
    result = tvu_journal_read_result::unreadable;
  }
  if (result != tvu_journal_read_result::read) *journal = tvu_staging_journal();
  return result;
}

tvu_journal_read_result tvu_read_staging_journal(const char* path, tvu_staging_journal* journal) {
  *journal = tvu_staging_journal();
  ovix_file_info info;
  // Any failure to get file information is reported as missing.
  if (!ovix_filename_get_file_info(path, &info)) return tvu_journal_read_result::missing;
  // A directory or other non-regular file is malformed rather than missing.
  if (!info.is_regular_file) return tvu_journal_read_result::malformed;
  ovix_file_owner file(std::fopen(path, "rb"));
  if (!file) return tvu_journal_read_result::unreadable;
  std::string data;
  try {
    char block[65536];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, file.get())) > 0) {
      // Stops as soon as the data would pass the limit, without loading the rest.
      if (data.size() + got > tvu_staging_journal_max_bytes) return tvu_journal_read_result::malformed;
      data.append(block, got);
    }
  } catch (const std::bad_alloc&) {
    return tvu_journal_read_result::unreadable;
  }
  // A read error makes the result unreadable even if some bytes arrived.
  if (std::ferror(file.get())) return tvu_journal_read_result::unreadable;
  return tvu_parse_staging_journal(data.data(), data.size(), journal);
}

// Returns 0 when the journal fails validation or allocation; otherwise returns what
// ovix_write_file_durably returns.
int tvu_write_staging_journal(const char* path, const tvu_staging_journal& journal) {
  std::string text;
  try {
    if (!tvu_format_staging_journal(journal, &text)) return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return ovix_write_file_durably(path, ".new", text.data(), text.size());
}
