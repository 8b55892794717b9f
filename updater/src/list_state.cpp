/*
 * Keeps, per signing key id, the time of the newest update list installed, plus one unkeyed time,
 * in a small text file beside the manifest. Reading parses every line strictly and on any fault
 * leaves an empty state and returns 0; writing renders the same format and stores it durably
 * through the updater platform. installed_time looks a key up for the age check, and record
 * advances its time once a list is installed.
 */
#include "talvex/list_state.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "ovix/durable_file.h"
#include "ovix/file_owner.h"
#include "talvex/updater_platform.h"

const char tvu_list_state_file_name[] = "update_list_state.lst";

namespace {

constexpr char key_prefix[] = "key:";
constexpr int key_hex_length = 2 * tvu_minisign_key_id_size;
// "key:", 16 digits, a blank, "timestamp:", at most 19 digits and a line feed.
constexpr int longest_line = 4 + key_hex_length + 1 + 10 + 19 + 1;
// The extra line beyond max_keys makes room for the unkeyed timestamp line.
constexpr int longest_file = (tvu_list_state::max_keys + 1) * longest_line;

// minisign shows a key id as the hexadecimal number of its little-endian bytes.
void key_id_text(const unsigned char* key_id, char* out) {
  static const char digits[] = "0123456789ABCDEF";
  for (int i = 0; i < tvu_minisign_key_id_size; ++i) {
    // Bytes are taken from the last to the first, so a key id whose last byte is 0x12 begins its
    // text with "12".
    const unsigned char byte = key_id[tvu_minisign_key_id_size - 1 - i];
    out[2 * i] = digits[byte >> 4];
    out[2 * i + 1] = digits[byte & 15];
  }
  out[key_hex_length] = 0;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Only uppercase hex digits are accepted, as key_id_text writes them, so a lowercase key id
  // refuses the file.
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool parse_key_id(const char* text, unsigned char* key_id) {
  for (int i = 0; i < tvu_minisign_key_id_size; ++i) {
    const int high = hex_value(text[2 * i]);
    // A bad high digit skips reading the low one, so parsing stops at the first fault.
    const int low = high < 0 ? -1 : hex_value(text[2 * i + 1]);
    if (low < 0) return false;
    key_id[tvu_minisign_key_id_size - 1 - i] = static_cast<unsigned char>(high * 16 + low);
  }
  return true;
}

// "timestamp:" and digits, nothing else.
bool parse_time(const char* text, int length, int64_t* seconds) {
  // Any tab in the text refuses it outright, whatever tvu_trusted_comment_timestamp would make of
  // it.
  if (std::memchr(text, '\t', static_cast<size_t>(length))) return false;
  return tvu_trusted_comment_timestamp(text, length, seconds) == 1;
}

bool parse_line(const char* line, int length, tvu_list_state* state) {
  const int prefix = sizeof key_prefix - 1;
  if (length > prefix && std::memcmp(line, key_prefix, prefix) == 0) {
    tvu_list_state::key_time entry;
    // A key line needs the prefix, the hex digits and one blank before its time; with 16 digits
    // after "key:" the blank sits at offset 20.
    if (length < prefix + key_hex_length + 1 || line[prefix + key_hex_length] != ' ') return false;
    if (!parse_key_id(line + prefix, entry.key_id)) return false;
    const int rest = prefix + key_hex_length + 1;
    if (!parse_time(line + rest, length - rest, &entry.seconds)) return false;
    // A key listed twice, or more than max_keys key lines, refuses the whole file.
    for (const auto& known : state->keys) {
      if (std::memcmp(known.key_id, entry.key_id, sizeof entry.key_id) == 0) return false;
    }
    if (static_cast<int>(state->keys.size()) >= tvu_list_state::max_keys) return false;
    state->keys.push_back(entry);
    return true;
  }
  // A line without the key prefix is the unkeyed time, and it may appear only once.
  if (state->unkeyed_seconds >= 0) return false;
  return parse_time(line, length, &state->unkeyed_seconds);
}

}  // namespace

int64_t tvu_list_state::installed_time(const unsigned char* key_id, int64_t list_time) const {
  for (const key_time& entry : keys) {
    if (std::memcmp(entry.key_id, key_id, sizeof entry.key_id) == 0) return entry.seconds;
  }
  // An unknown key falls back to the unkeyed time only when the list is not older than it;
  // otherwise -1, which makes tvu_check_list_time skip its older-than check.
  return unkeyed_seconds >= 0 && list_time >= unkeyed_seconds ? unkeyed_seconds : -1;
}

int tvu_list_state::record(const unsigned char* key_id, int64_t list_time) {
  for (key_time& entry : keys) {
    if (std::memcmp(entry.key_id, key_id, sizeof entry.key_id) != 0) continue;
    // Returns 0 when the time would not move forward, so an equal or older list leaves the entry
    // unchanged.
    if (list_time <= entry.seconds) return 0;
    entry.seconds = list_time;
    return 1;
  }
  // The earlier form's time passes to the first key that was held against it.
  if (unkeyed_seconds >= 0 && list_time >= unkeyed_seconds) unkeyed_seconds = -1;
  key_time entry;
  std::memcpy(entry.key_id, key_id, sizeof entry.key_id);
  entry.seconds = list_time;
  // The file keeps at most max_keys lines: the key recorded first makes room.
  if (static_cast<int>(keys.size()) >= max_keys) keys.erase(keys.begin());
  keys.push_back(entry);
  return 1;
}

// Replaces whatever follows the last '/' or '\\' with the state file name; "a/b/manifest" gives
// "a/b/update_list_state.lst", and a path without a separator gives the bare name. Returns 0 when
// out cannot hold the result with its terminator.
int tvu_list_state_path(const char* manifest_path, char* out, int out_size) {
  if (!manifest_path || out_size <= 0) return 0;
  const char* base = manifest_path;
  for (const char* p = manifest_path; *p; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  const size_t directory_length = static_cast<size_t>(base - manifest_path);
  const size_t name_length = sizeof tvu_list_state_file_name - 1;
  if (directory_length + name_length + 1 > static_cast<size_t>(out_size)) return 0;
  std::memcpy(out, manifest_path, directory_length);
  std::memcpy(out + directory_length, tvu_list_state_file_name, name_length + 1);
  return 1;
}

int tvu_read_list_state(const char* path, tvu_list_state* state) {
  *state = tvu_list_state();
  // A null path is handled like a file that cannot be opened.
  ovix_file_owner file(path ? std::fopen(path, "rb") : nullptr);
  if (!file) return 0;
  // A longer file is not ours.
  char text[longest_file + 1];
  const size_t length = std::fread(text, 1, sizeof text, file.get());
  file.close();
  // Refuses a file shorter than one line, one that fills the whole buffer and so may be longer, or
  // one whose last line lacks its line feed; that last check also ensures each memchr below finds
  // a line feed.
  if (length < 2 || length == sizeof text || text[length - 1] != '\n') return 0;
  for (size_t start = 0; start < length;) {
    const char* line_feed = static_cast<const char*>(std::memchr(text + start, '\n', length - start));
    const int line_length = static_cast<int>(line_feed - (text + start));
    if (!parse_line(text + start, line_length, state)) {
      *state = tvu_list_state();
      return 0;
    }
    start += static_cast<size_t>(line_length) + 1;
  }
  return 1;
}

int tvu_write_list_state(const char* path, const tvu_list_state& state) {
  if (!path) return 0;
  // What the reader takes back, and nothing it would refuse as too long.
  char text[longest_file + 1];
  size_t length = 0;
  const auto add_line = [&text, &length](int written) {
    // A snprintf error, or output that would not fit together with its terminator, fails the write
    // rather than storing a truncated file.
    if (written <= 0 || static_cast<size_t>(written) >= sizeof text - length) return false;
    length += static_cast<size_t>(written);
    return true;
  };
  // The unkeyed line, when present, is written first at the start of the buffer.
  if (state.unkeyed_seconds >= 0 &&
      !add_line(std::snprintf(text, sizeof text, "timestamp:%" PRId64 "\n", state.unkeyed_seconds)))
    return 0;
  for (const tvu_list_state::key_time& entry : state.keys) {
    char key_text[key_hex_length + 1];
    key_id_text(entry.key_id, key_text);
    if (!add_line(std::snprintf(text + length, sizeof text - length, "%s%s timestamp:%" PRId64 "\n", key_prefix,
                                key_text, entry.seconds)))
      return 0;
  }
  // Through the updater's platform, which tests and the end-to-end scenarios watch.
  return ovix_write_file_durably(path, ".tmp", text, length, tvu_current_updater_platform());
}
