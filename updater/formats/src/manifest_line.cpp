/*
 * Parses and builds manifest entries. parse_manifest_line skips leading blanks, checks that the
 * hash word starts with ten lower-case hex characters, reads the size with parse_size and passes
 * the rest of the line as the name to tvu_new_manifest_entry. Entries own heap copies of their
 * texts, which the destructor frees. tvu_new_manifest_entry turns a failed copy into a null
 * result, so callers see out of memory rather than a half-built entry.
 */
#include "talvex/manifest_line.h"

#include <cerrno>
#include <cstdlib>
#include <new>

#include "ovix/fixed_string.h"
#include "ovix/log.h"
#include "ovix/words.h"

namespace {

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Logs the message and the offending line as two records and returns 0, the value of
// tvu_line_syntax_error, so callers can return it directly.
int syntax_error(const char* source_name, const char* ending, const char* line) {
  ovix_fixed_string message("Syntax error in ");
  message.append(source_name).append(ending);
  ovix_log_message(message.text, ovix_log_manifest, ovix_module_manifest);
  ovix_log_message(line, ovix_log_manifest, ovix_module_manifest);
  return 0;
}

// The size word: a decimal number read like strtoll ("12abc" is 12, "+" is
// 0). A number beyond the 64-bit range is no size: false.
bool parse_size(const char* text, long long* size) {
  const char c = text[0];
  const bool digit = c >= '0' && c <= '9';
  const bool minus_digit = c == '-' && text[1] >= '0' && text[1] <= '9';
  // A bare '+' passes this check and strtoll reads it as 0; a '-' must be followed by a digit.
  if (!digit && c != '+' && !minus_digit) return false;
  // errno is cleared first so that ERANGE below can only come from this call: a twenty-digit size
  // is refused rather than clamped.
  errno = 0;
  const long long value = std::strtoll(text, nullptr, 10);
  if (errno == ERANGE) return false;
  *size = value;
  return true;
}

}  // namespace

tvu_file_manifest_entry::tvu_file_manifest_entry(const char* file_name, const char* hash_text, long long file_size)
    : file_name(ovix_strdup(file_name ? file_name : "")),
      hash_text(hash_text ? ovix_strdup(hash_text) : nullptr),
      file_size(file_size),
      next(nullptr) {}

tvu_file_manifest_entry::~tvu_file_manifest_entry() {
  std::free(file_name);
  std::free(hash_text);
}

std::unique_ptr<tvu_file_manifest_entry> tvu_new_manifest_entry(const char* file_name, const char* hash_text,
                                                                long long file_size) {
  std::unique_ptr<tvu_file_manifest_entry> entry(new (std::nothrow)
                                                     tvu_file_manifest_entry(file_name, hash_text, file_size));
  // The constructor cannot report a failed copy, so a null file_name, or a null hash copy when a
  // hash was given, discards the entry.
  if (entry && (!entry->file_name || (hash_text && !entry->hash_text))) entry.reset();
  return entry;
}

int parse_manifest_line(const char* source_name, const char* line, tvu_file_manifest_entry** entry) {
  *entry = nullptr;
  const char* p = line;
  while (*p == ' ' || *p == '\t') ++p;
  // Blank and comment lines succeed with *entry left null.
  if (*p == 0 || *p == '#') return tvu_line_parsed;

  // The terminator fails the test, so the loop never reads past the line.
  for (int i = 0; i < 10; ++i) {
    if (!is_lower_hex(p[i])) return syntax_error(source_name, " - bad or missing hash field for line:", line);
  }
  ovix_fixed_string hash;
  hash.append_first_word(p);

  const char* size_word = next_arg(p);
  long long size = 0;
  if (!size_word || !parse_size(size_word, &size)) {
    return syntax_error(source_name, " - bad or missing file size for line:", line);
  }
  const char* name = next_arg(size_word);
  if (!name) return syntax_error(source_name, " - missing file name for line:", line);

  *entry = tvu_new_manifest_entry(name, hash.text, size).release();
  return *entry ? tvu_line_parsed : tvu_line_out_of_memory;
}
