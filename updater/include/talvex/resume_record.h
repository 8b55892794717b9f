// The resume record: kept beside a partly downloaded staged file so that a
// later run can ask the server for the rest only. It says which listed file
// the bytes belong to (name, listed size and hash text), how the server named
// that version of it (the validator sent back in If-Range), and how many
// bytes of the staged file were flushed to the disk when it was written.
//
// The file, lines ended by a line feed:
//
//   talvex resume record 1
//   size <listed size>
//   hash <hash text>
//   flushed <bytes>
//   etag <strong entity tag>          or   last-modified <HTTP date as the server wrote it>
//   name <installed name>
//
// Every value is printable ASCII (a validator's bytes go into a request); the
// name is the rest of its line.
#pragma once

#include <cstdint>
#include <string>

// The most bytes a record is read from; every line of a real one fits well.
constexpr int tvu_resume_record_max_bytes = 4096;
constexpr int tvu_validator_max_length = 256;

enum class tvu_validator_kind { none, etag, last_modified };

struct tvu_validator {
  tvu_validator_kind kind = tvu_validator_kind::none;
  std::string value;  // the field's value as the server sent it
};

struct tvu_resume_record {
  std::string installed_name;
  int64_t listed_size = 0;
  std::string hash_text;
  tvu_validator validator;  // never none in a record
  int64_t flushed_bytes = 0;
};

// Whether text may travel as a validator: 1 to tvu_validator_max_length
// printable ASCII characters (no control character that could end a header
// line early).
bool tvu_is_validator_text(const std::string& text);

// The record's text; false when a field could not be read back (no
// validator, a validator or hash text out of form, a name with a control
// character, a negative size or count).
bool tvu_format_resume_record(const tvu_resume_record& record, std::string* text);

// Parses a record's bytes; false (and *record cleared) unless they are one
// record in exactly the form above.
bool tvu_parse_resume_record(const char* data, size_t size, tvu_resume_record* record);

// Reads the file; false when it is missing, unreadable, larger than the bound
// or not a record.
bool tvu_read_resume_record(const char* path, tvu_resume_record* record);

// Writes the record in one step (a new copy beside it, flushed, moved over
// it), after the staged bytes it counts were flushed. 1 on success.
int tvu_write_resume_record(const char* path, const tvu_resume_record& record);
