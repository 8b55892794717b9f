// The manifest line: the one line syntax of the installation's manifest
// ("update_manifest.lst") and of the update list, read by the updater and
// written by the updater and the publisher.
//
// One line: optional blanks, a hash word whose first ten characters are
// lower-case hexadecimal digits, blanks, a size word (a decimal number, "+"
// or "-" and a digit, read like strtoll; a number beyond the 64-bit range is
// a syntax error), blanks, then the file name: the rest of the line,
// inner and trailing blanks included. Blank lines and lines starting with '#'
// hold no entry. A line is written as the hash text, a blank, the size
// right-aligned in ten characters, a blank, the name and a line feed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

// The longest line a manifest file keeps: lines are read into 1024 bytes, and
// the further characters of a longer line are dropped.
constexpr int tvu_manifest_line_max = 1023;
// The size field's width as written; a size of more digits takes more.
constexpr int tvu_manifest_size_width = 10;
// The most digits of a size a line can hold: the largest 64-bit size.
constexpr int tvu_manifest_size_max_digits = 19;
// The length of a SHA-256 hash text, the hash every list line is meant to carry.
constexpr int tvu_sha256_hash_text_length = 64;
// The longest name the manifest can record: the line of a name this long, with
// a SHA-256 hash text and the widest size, fits tvu_manifest_line_max. Longer
// names are refused wherever a list is written or read.
constexpr int tvu_manifest_name_max =
    tvu_manifest_line_max - tvu_sha256_hash_text_length - 1 - tvu_manifest_size_max_digits - 1;

// One file: a manifest, update list or exclude list record. Owns its texts.
struct tvu_file_manifest_entry {
  // Copies the texts; hash_text may be null (exclude entries). A copy that
  // cannot be allocated stays null: tvu_new_manifest_entry checks for that.
  tvu_file_manifest_entry(const char* file_name, const char* hash_text, long long file_size);
  ~tvu_file_manifest_entry();
  tvu_file_manifest_entry(const tvu_file_manifest_entry&) = delete;
  tvu_file_manifest_entry& operator=(const tvu_file_manifest_entry&) = delete;

  char* file_name;   // relative to the download target directory
  char* hash_text;   // opaque text from the update list; null in exclude entries
  long long file_size;
  tvu_file_manifest_entry* next;
};

// A new entry with copies of the texts, or null when memory ran out: a list
// read from a server must never end the program by running out of memory.
std::unique_ptr<tvu_file_manifest_entry> tvu_new_manifest_entry(const char* file_name, const char* hash_text,
                                                                long long file_size);

// Results of parse_manifest_line.
enum : int {
  tvu_line_syntax_error = 0,
  tvu_line_parsed = 1,
  tvu_line_out_of_memory = -1,
};

// Parses one line (without its terminator). Returns tvu_line_parsed, with
// *entry set to a new entry that the caller owns, or to null for a blank or
// comment line. Returns tvu_line_syntax_error, with *entry null, after logging
// "Syntax error in <source_name> - ..." and the line (class 0x010, module 12);
// tvu_line_out_of_memory, with *entry null and nothing logged, when the entry
// could not be allocated. source_name is "file manifest" for the local file,
// "downloaded data" for the update list.
int parse_manifest_line(const char* source_name, const char* line, tvu_file_manifest_entry** entry);

// Writes the line of one file, line feed included, as consecutive texts
// through write_text, a callable taking a const char* and returning false when
// it could not write. False as soon as a text could not be written.
template <typename WriteText>
bool tvu_write_manifest_line(const char* hash_text, long long file_size, const char* file_name,
                             WriteText&& write_text) {
  char size_field[24];  // a blank, at most twenty characters of a 64-bit number, a blank
  std::snprintf(size_field, sizeof size_field, " %*lld ", tvu_manifest_size_width, file_size);
  return write_text(hash_text) && write_text(static_cast<const char*>(size_field)) && write_text(file_name) &&
         write_text("\n");
}
