// The staging journal: written, flushed, into the staging folder just before
// the install phase starts, so that a run killed while moving staged files
// into place is completed by the next run of the same edition before it does
// anything else. It names the edition and, for each staged file, where it
// goes and what it must still be (its listed size and hash text): a staged
// file that is no longer that is not installed.
//
// The file ("staging_journal.lst"), lines ended by a line feed:
//
//   talvex staging journal 1
//   edition <update source identifier: 32 hex digits> <list key id: 16 hex digits, or ->
//   file <staged name> <listed size> <hash text> <installed name>
//   ...
//   end <number of file lines>
//
// Hexadecimal digits are upper case. The staged name is a bare name in the
// staging folder (letters, digits, '.', '_' and '-', not starting with '.').
// The size is decimal; the hash text is the list's (a word whose first ten
// characters are lower-case hexadecimal digits); the installed name, the rest
// of the line, is the list's name, which the unsafe-name rule must let pass.
// A journal is taken whole or not at all: a line out of this form, a name
// that is unsafe, a staged or installed name given twice, a missing "end"
// line or bytes after it make the whole file malformed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "talvex/minisign_format.h"
#include "talvex/update_source.h"

extern const char tvu_staging_journal_file_name[];  // "staging_journal.lst"

// Bounds of what is read: a line holds the longest list name and the widest
// size, hash text and staged name; no list has more files than the list reader
// takes; no journal of such a list is larger.
constexpr int tvu_staging_journal_line_max = 2048;
constexpr int tvu_staging_journal_max_files = 2000000;
constexpr size_t tvu_staging_journal_max_bytes = size_t{256} << 20;
constexpr int tvu_staged_name_max = 64;

// Which edition wrote a journal: its update source identifier and, for an
// edition built with an update list key, that key's id.
struct tvu_edition_id {
  unsigned char update_source_identifier[tvu_update_source_identifier_size] = {};
  bool has_key = false;
  unsigned char key_id[tvu_minisign_key_id_size] = {};

  bool operator==(const tvu_edition_id& other) const;
  bool operator!=(const tvu_edition_id& other) const { return !(*this == other); }
};

struct tvu_staging_journal_entry {
  std::string staged_name;  // in the staging folder
  int64_t listed_size = 0;
  std::string hash_text;
  std::string installed_name;  // relative to the installation
};

struct tvu_staging_journal {
  tvu_edition_id edition;
  std::vector<tvu_staging_journal_entry> entries;
};

// Whether a name is one the journal takes for a staged file.
bool tvu_is_valid_staged_name(const char* name);

// The journal's text; false (text untouched) when an entry could not be read
// back: a bad staged name, a negative size, a hash text or installed name
// out of form, a name given twice, a line too long.
bool tvu_format_staging_journal(const tvu_staging_journal& journal, std::string* text);

enum class tvu_journal_read_result {
  read,
  missing,    // no journal: nothing was left to complete
  malformed,  // not in the form above, or beyond a bound: not to be used
  unreadable, // the file exists but could not be read (or memory ran out)
};

// Parses a journal's bytes; on anything but read, *journal is left empty.
tvu_journal_read_result tvu_parse_staging_journal(const char* data, size_t size, tvu_staging_journal* journal);

tvu_journal_read_result tvu_read_staging_journal(const char* path, tvu_staging_journal* journal);

// Writes the journal in one step: a new copy beside it, flushed to the disk,
// then moved over the path, and the folder flushed. 1 on success; on failure
// the old journal (or none) stays and no new copy is left behind.
int tvu_write_staging_journal(const char* path, const tvu_staging_journal& journal);
