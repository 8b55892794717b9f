// When a partly downloaded staged file may be continued, and whether the
// server's answer continues it. A resumed file is hashed whole at the end, so
// resuming is only offered where the SHA-256 check applies; the validator
// (If-Range) makes the server send the whole file instead of the rest when
// its copy changed, and anything that does not fit exactly starts anew.
#pragma once

#include <cstdint>
#include <string>

#include "talvex/resume_record.h"

// Last-Modified serves as a validator only when it is at least this much
// older than the response's Date: a file changed twice within the same second
// as it was served would otherwise look unchanged.
constexpr int64_t tvu_last_modified_min_age_seconds = 60;

// The validator to keep from the first response's fields (each null or empty
// when absent): a strong entity tag, else a Last-Modified at least
// tvu_last_modified_min_age_seconds older than the Date, else none (the file
// will not be resumed). A weak tag ("W/...") never serves.
tvu_validator tvu_choose_validator(const char* etag, const char* last_modified, const char* date);

// A strong entity tag: '"', printable characters other than '"', '"'.
bool tvu_is_strong_etag(const char* etag);

// The file the run wants now, against which a record is checked.
struct tvu_wanted_file {
  const char* installed_name;
  int64_t listed_size;
  const char* hash_text;
  bool hash_checked;  // the SHA-256 check applies to it (a 64-digit hash text, an edition that checks)
};

enum class tvu_resume_plan_kind {
  resume,           // ask for the rest, from `from`
  no_record,        // nothing to go on
  another_file,     // the record is of another name, listed size or hash
  hash_not_checked, // the whole file could not be checked at the end
  nothing_kept,     // no byte was flushed
  nothing_missing,  // the record counts the whole listed size or more
  staged_file_short,  // the staged file holds fewer bytes than were counted flushed
};

struct tvu_resume_plan {
  tvu_resume_plan_kind kind = tvu_resume_plan_kind::no_record;
  int64_t from = 0;  // bytes kept: the staged file is cut to this length before the rest is asked for
};

// record: null when there is none or it could not be read. staged_size: the
// staged file's size on the disk now (-1 when it is missing).
tvu_resume_plan tvu_plan_resume(const tvu_resume_record* record, const tvu_wanted_file& wanted, int64_t staged_size);

// The extra header lines of a resumed request, each ended by CR LF:
// "Range: bytes=<from>-" and "If-Range: <validator>". False when they do not fit.
bool tvu_format_resume_headers(int64_t from, const tvu_validator& validator, char* out, int out_size);

// What to do with the answer to a resumed request.
enum class tvu_resumed_answer {
  append,             // 206 with exactly the rest: its body continues the staged file
  whole_file,         // 200: the server sends the whole file (it changed, or ignores ranges); start anew with this body
  ask_again_whole,    // 206 or 416 that does not fit, or of a changed version: drop it and ask for the whole file
  not_a_range_answer, // any other status: handled as for any request
};

// status_code and the response's Content-Range and ETag / Last-Modified
// (null or empty when absent), against the bytes kept and the listed size.
// A 206 fits when its Content-Range is "bytes <kept>-<listed size - 1>/<listed size>"
// and it names no other version than the record's validator.
tvu_resumed_answer tvu_judge_resumed_answer(int status_code, const char* content_range, const char* etag,
                                           const char* last_modified, const tvu_validator& validator, int64_t kept,
                                           int64_t listed_size);

// Parses "bytes <first>-<last>/<complete>" (the unit case-insensitive, as
// RFC 9110 has it); false for anything else, "*" as the complete length included.
bool tvu_parse_content_range(const char* text, int64_t* first, int64_t* last, int64_t* complete);
