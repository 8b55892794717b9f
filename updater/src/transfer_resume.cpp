/*
 * Decides whether and how a partly downloaded file can be continued over HTTP. It picks a
 * validator from response headers, checks a stored record against the wanted file, writes the
 * Range and If-Range request lines, and judges the server's answer to them. None of these
 * functions keeps state; the transfer calls tvu_choose_validator on a full answer, tvu_plan_resume
 * before reopening the staged file, tvu_format_resume_headers for the request and
 * tvu_judge_resumed_answer on the response.
 */
#include "talvex/transfer_resume.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "ovix/http_date.h"

namespace {

bool present(const char* text) { return text && *text; }

// Digits of a non-negative 64-bit count; advances p past them.
bool read_count(const char*& p, int64_t* value) {
  // At least one digit is required. More than 19 digits is refused before result can overflow, and
  // values above INT64_MAX are refused after; for example, 9223372036854775808 has 19 digits but
  // fails the second check.
  if (*p < '0' || *p > '9') return false;
  uint64_t result = 0;
  int digits = 0;
  while (*p >= '0' && *p <= '9') {
    if (++digits > 19) return false;
    result = result * 10 + static_cast<uint64_t>(*p++ - '0');
  }
  if (result > static_cast<uint64_t>(INT64_MAX)) return false;
  *value = static_cast<int64_t>(result);
  return true;
}

// Compares exactly length bytes and folds only ASCII letters. The caller must ensure both strings
// are at least that long, as the strlen check before its use does.
bool equal_nocase(const char* a, const char* b, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool tvu_is_strong_etag(const char* etag) {
  if (!etag) return false;
  const size_t length = std::strlen(etag);
  // The opening quote is required, so a weak tag beginning W/ is refused.
  if (length < 2 || length > static_cast<size_t>(tvu_validator_max_length) || etag[0] != '"' ||
      etag[length - 1] != '"')
    return false;
  for (size_t i = 1; i + 1 < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(etag[i]);
    // etagc: 0x21, 0x23-0x7E; obs-text is not sent back.
    if (c < 0x21 || c == '"' || c > 0x7e) return false;
  }
  return true;
}

tvu_validator tvu_choose_validator(const char* etag, const char* last_modified, const char* date) {
  tvu_validator validator;
  if (tvu_is_strong_etag(etag)) {
    validator.kind = tvu_validator_kind::etag;
    validator.value = etag;
    return validator;
  }
  // Without a strong ETag, Last-Modified is used only when both dates parse and Date is at least
  // tvu_last_modified_min_age_seconds later; otherwise the validator stays none.
  int64_t modified = 0;
  int64_t served = 0;
  if (present(last_modified) && present(date) && ovix_parse_http_date(last_modified, &modified) &&
      ovix_parse_http_date(date, &served) && served - modified >= tvu_last_modified_min_age_seconds &&
      tvu_is_validator_text(last_modified)) {
    validator.kind = tvu_validator_kind::last_modified;
    validator.value = last_modified;
  }
  return validator;
}

tvu_resume_plan tvu_plan_resume(const tvu_resume_record* record, const tvu_wanted_file& wanted, int64_t staged_size) {
  tvu_resume_plan plan;
  // The checks run in order, and the first that fails names the plan. For example, a matching
  // record with 0 flushed bytes gives nothing_kept even if the staged file is absent.
  if (!record || record->validator.kind == tvu_validator_kind::none) {
    plan.kind = tvu_resume_plan_kind::no_record;
  } else if (record->installed_name != wanted.installed_name || record->listed_size != wanted.listed_size ||
             record->hash_text != wanted.hash_text) {
    plan.kind = tvu_resume_plan_kind::another_file;
  } else if (!wanted.hash_checked) {
    plan.kind = tvu_resume_plan_kind::hash_not_checked;
  } else if (record->flushed_bytes <= 0) {
    plan.kind = tvu_resume_plan_kind::nothing_kept;
  } else if (record->flushed_bytes >= wanted.listed_size) {
    plan.kind = tvu_resume_plan_kind::nothing_missing;
  } else if (staged_size < record->flushed_bytes) {
    plan.kind = tvu_resume_plan_kind::staged_file_short;
  } else {
    plan.kind = tvu_resume_plan_kind::resume;
    plan.from = record->flushed_bytes;
  }
  return plan;
}

bool tvu_format_resume_headers(int64_t from, const tvu_validator& validator, char* out, int out_size) {
  if (from <= 0 || validator.kind == tvu_validator_kind::none || !tvu_is_validator_text(validator.value) ||
      out_size <= 0)
    return false;
  // For example, from 5000 writes "Range: bytes=5000-" and an If-Range line with the validator
  // value. Output cut short by out_size returns false.
  const int written = std::snprintf(out, static_cast<size_t>(out_size), "Range: bytes=%" PRId64 "-\r\nIf-Range: %s\r\n",
                                    from, validator.value.c_str());
  return written > 0 && written < out_size;
}

bool tvu_parse_content_range(const char* text, int64_t* first, int64_t* last, int64_t* complete) {
  // Accepts only "bytes first-last/complete" with nothing after it, the unit in any case, and
  // first <= last < complete. An unknown total such as "*" fails.
  if (!text || std::strlen(text) < 6 || !equal_nocase(text, "bytes ", 6)) return false;
  const char* p = text + 6;
  if (!read_count(p, first) || *p++ != '-' || !read_count(p, last) || *p++ != '/' || !read_count(p, complete))
    return false;
  return *p == '\0' && *first <= *last && *last < *complete;
}

tvu_resumed_answer tvu_judge_resumed_answer(int status_code, const char* content_range, const char* etag,
                                           const char* last_modified, const tvu_validator& validator, int64_t kept,
                                           int64_t listed_size) {
  if (status_code == 200) return tvu_resumed_answer::whole_file;
  if (status_code == 416) return tvu_resumed_answer::ask_again_whole;
  if (status_code != 206) return tvu_resumed_answer::not_a_range_answer;
  int64_t first = 0;
  int64_t last = 0;
  int64_t complete = 0;
  // The range must run from kept to the end of the listed file; for example, kept 4000 of 10000
  // needs bytes 4000-9999/10000.
  if (!tvu_parse_content_range(content_range, &first, &last, &complete) || first != kept ||
      complete != listed_size || last != listed_size - 1)
    return tvu_resumed_answer::ask_again_whole;
  // A server that ignored If-Range would send another version's bytes as a 206.
  if (validator.kind == tvu_validator_kind::etag && present(etag) && validator.value != etag)
    return tvu_resumed_answer::ask_again_whole;
  // The same guard for Last-Modified. A header the server omitted is not taken as a mismatch.
  if (validator.kind == tvu_validator_kind::last_modified && present(last_modified) &&
      validator.value != last_modified)
    return tvu_resumed_answer::ask_again_whole;
  return tvu_resumed_answer::append;
}
