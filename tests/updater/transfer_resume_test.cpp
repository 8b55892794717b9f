// When a staged file is continued, what is asked for, and which answers
// continue it.
#include "talvex/transfer_resume.h"

#include <gtest/gtest.h>

namespace {

// A 64-character hex text used as the expected hash in both the saved record and the wanted file,
// so only the fields a case changes differ between them.
constexpr char hash[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Builds a validator from a kind and a value for the table rows and calls below.
tvu_validator validator(tvu_validator_kind kind, const char* value) {
  tvu_validator v;
  v.kind = kind;
  v.value = value;
  return v;
}

// A strong entity tag wins whatever the dates say. Without one, Last-Modified is used only if it
// parses and is at least 60 seconds older than Date. Every other answer gives kind none with an
// empty value: weak, unquoted or malformed tags, and missing or unparsable dates.
TEST(validator_choice, a_strong_tag_else_an_old_enough_last_modified_else_none) {
  // The reference Date for rows that carry one; the rows with a null or empty date show that
  // Last-Modified alone is never chosen.
  const char* date = "Sun, 06 Nov 1994 08:50:37 GMT";
  struct {
    const char* etag;
    const char* last_modified;
    const char* date;
    tvu_validator_kind kind;
    const char* value;
  } cases[] = {
      {"\"abc\"", "Sun, 06 Nov 1994 08:00:00 GMT", date, tvu_validator_kind::etag, "\"abc\""},
      {"\"\"", nullptr, nullptr, tvu_validator_kind::etag, "\"\""},
      {"W/\"abc\"", "Sun, 06 Nov 1994 08:49:37 GMT", date, tvu_validator_kind::last_modified,
       "Sun, 06 Nov 1994 08:49:37 GMT"},  // exactly 60 s older
      {nullptr, "Sun, 06 Nov 1994 08:49:38 GMT", date, tvu_validator_kind::none, ""},  // 59 s
      {nullptr, "Sun, 06 Nov 1994 08:49:37 GMT", nullptr, tvu_validator_kind::none, ""},  // no Date
      {nullptr, "Sun, 06 Nov 1994 08:49:37 GMT", "", tvu_validator_kind::none, ""},
      {nullptr, "yesterday", date, tvu_validator_kind::none, ""},
      {"W/\"abc\"", nullptr, date, tvu_validator_kind::none, ""},
      {"abc", nullptr, date, tvu_validator_kind::none, ""},        // not quoted
      {"\"a\"b\"", nullptr, date, tvu_validator_kind::none, ""},   // a quote inside
      {"\"a b\"", nullptr, date, tvu_validator_kind::none, ""},    // a blank inside
      {"\"a\r\n\"", nullptr, date, tvu_validator_kind::none, ""},
      {"\"\xe9\"", nullptr, date, tvu_validator_kind::none, ""},   // obs-text is not sent back
      {"", "", "", tvu_validator_kind::none, ""},
  };
  for (const auto& c : cases) {
    const tvu_validator v = tvu_choose_validator(c.etag, c.last_modified, c.date);
    // Null header values are printed as "-" because streaming a null char pointer into the failure
    // message is undefined.
    EXPECT_EQ(c.kind, v.kind) << (c.etag ? c.etag : "-") << " / " << (c.last_modified ? c.last_modified : "-");
    EXPECT_EQ(c.value, v.value);
  }
  // With tvu_validator_max_length as N, two quotes around N-2 letters make exactly N characters
  // and the tag is accepted, while N-1 letters make N+1 characters and it is rejected.
  EXPECT_TRUE(tvu_is_strong_etag(("\"" + std::string(tvu_validator_max_length - 2, 'a') + "\"").c_str()));
  EXPECT_FALSE(tvu_is_strong_etag(("\"" + std::string(tvu_validator_max_length - 1, 'a') + "\"").c_str()));
}

// The record says 900 of the 1000 bytes of data.pak were flushed under tag "v1"; each row changes
// one thing about the wanted file or the staged size on disk.
TEST(resume_plan, continues_only_the_same_checked_file_with_bytes_missing) {
  tvu_resume_record record;
  record.installed_name = "data.pak";
  record.listed_size = 1000;
  record.hash_text = hash;
  record.validator = validator(tvu_validator_kind::etag, "\"v1\"");
  record.flushed_bytes = 900;
  // The last field marks the hash as checked; the row with false gives hash_not_checked even
  // though name, size and hash all match.
  const tvu_wanted_file wanted{"data.pak", 1000, hash, true};

  struct {
    const char* what;
    tvu_resume_record record;
    tvu_wanted_file wanted;
    int64_t staged_size;
    tvu_resume_plan_kind kind;
  } cases[] = {
      {"the same file", record, wanted, 900, tvu_resume_plan_kind::resume},
      {"unflushed bytes after the counted ones", record, wanted, 950, tvu_resume_plan_kind::resume},
      {"another name", record, {"other.pak", 1000, hash, true}, 900, tvu_resume_plan_kind::another_file},
      {"another size", record, {"data.pak", 1001, hash, true}, 900, tvu_resume_plan_kind::another_file},
      {"another hash", record, {"data.pak", 1000, "0000000000", true}, 900, tvu_resume_plan_kind::another_file},
      {"no hash check", record, {"data.pak", 1000, hash, false}, 900, tvu_resume_plan_kind::hash_not_checked},
      {"staged file cut short", record, wanted, 899, tvu_resume_plan_kind::staged_file_short},
      {"staged file gone", record, wanted, -1, tvu_resume_plan_kind::staged_file_short},
  };
  for (const auto& c : cases) {
    const tvu_resume_plan plan = tvu_plan_resume(&c.record, c.wanted, c.staged_size);
    EXPECT_EQ(c.kind, plan.kind) << c.what;
    // A resume always starts at the flushed count, 900, even when 950 bytes are staged, so the 50
    // uncounted bytes are not trusted; every other plan kind reports 0.
    EXPECT_EQ(c.kind == tvu_resume_plan_kind::resume ? 900 : 0, plan.from) << c.what;
  }

  EXPECT_EQ(tvu_resume_plan_kind::no_record, tvu_plan_resume(nullptr, wanted, 900).kind);
  tvu_resume_record r = record;
  r.flushed_bytes = 0;
  // With nothing flushed the plan is nothing_kept rather than a resume from 0.
  EXPECT_EQ(tvu_resume_plan_kind::nothing_kept, tvu_plan_resume(&r, wanted, 900).kind);
  r.flushed_bytes = 1000;  // never more than the listed size is kept
  // A flushed count equal to or above the listed 1000 leaves no byte to ask for.
  EXPECT_EQ(tvu_resume_plan_kind::nothing_missing, tvu_plan_resume(&r, wanted, 1000).kind);
  r.flushed_bytes = 1001;
  EXPECT_EQ(tvu_resume_plan_kind::nothing_missing, tvu_plan_resume(&r, wanted, 1001).kind);
  r = record;
  r.validator = tvu_validator();
  // A record without a validator cannot make a conditional request, so it counts exactly as if
  // there were no record.
  EXPECT_EQ(tvu_resume_plan_kind::no_record, tvu_plan_resume(&r, wanted, 900).kind);
}

// The headers are a Range from the offset to the end and an If-Range with the saved tag or date,
// each ended by CR LF, so the server sends only the rest and only if the version is unchanged.
TEST(resume_headers, ask_for_the_rest_if_the_version_is_unchanged) {
  char headers[512];
  // 4831838208 is past the 32-bit range, so the offset must be written from a 64-bit value without
  // being cut.
  ASSERT_TRUE(tvu_format_resume_headers(4831838208, validator(tvu_validator_kind::etag, "\"5f\""), headers,
                                        sizeof headers));
  EXPECT_STREQ("Range: bytes=4831838208-\r\nIf-Range: \"5f\"\r\n", headers);
  ASSERT_TRUE(tvu_format_resume_headers(
      7, validator(tvu_validator_kind::last_modified, "Sun, 06 Nov 1994 08:49:37 GMT"), headers, sizeof headers));
  EXPECT_STREQ("Range: bytes=7-\r\nIf-Range: Sun, 06 Nov 1994 08:49:37 GMT\r\n", headers);
  // Formatting fails without a validator and for an offset of 0, where a plain request would do.
  EXPECT_FALSE(tvu_format_resume_headers(7, tvu_validator(), headers, sizeof headers));
  EXPECT_FALSE(tvu_format_resume_headers(0, validator(tvu_validator_kind::etag, "\"5f\""), headers, sizeof headers));
  // A value carrying CR LF would add a header line of its own, so it is refused.
  EXPECT_FALSE(tvu_format_resume_headers(7, validator(tvu_validator_kind::etag, "\"a\"\r\nX: y"), headers,
                                         sizeof headers));
  // Twenty bytes cannot hold "Range: bytes=7-\r\n", 17 characters, plus the If-Range line, so the
  // call reports failure.
  EXPECT_FALSE(tvu_format_resume_headers(7, validator(tvu_validator_kind::etag, "\"5f\""), headers, 20));
}

// Only "bytes first-last/complete" is read, with first at most last and last below complete, each
// value fitting in 64 bits, the unit matched without regard to case, single blanks and nothing
// trailing.
TEST(content_range, reads_a_satisfied_range_only) {
  int64_t first = -1, last = -1, complete = -1;
  ASSERT_TRUE(tvu_parse_content_range("bytes 900-999/1000", &first, &last, &complete));
  EXPECT_EQ(900, first);
  EXPECT_EQ(999, last);
  EXPECT_EQ(1000, complete);
  ASSERT_TRUE(tvu_parse_content_range("Bytes 4831838208-5368709119/5368709120", &first, &last, &complete));
  EXPECT_EQ(5368709119, last);
  // Rejected in turn: unknown total, the unsatisfied-range form, no total, last before first, last
  // equal to total, negative first, a trailing blank, another unit, two blanks, a total too large
  // for 64 bits, empty text and the unit alone.
  for (const char* bad : {"bytes 900-999/*", "bytes */1000", "bytes 900-999", "bytes 999-900/1000",
                          "bytes 900-1000/1000", "bytes -1-999/1000", "bytes 900-999/1000 ", "items 900-999/1000",
                          "bytes  900-999/1000", "bytes 900-999/99999999999999999999", "", "bytes"}) {
    EXPECT_FALSE(tvu_parse_content_range(bad, &first, &last, &complete)) << bad;
  }
  EXPECT_FALSE(tvu_parse_content_range(nullptr, &first, &last, &complete));
}

TEST(resumed_answer, continues_only_with_exactly_the_rest_of_the_same_version) {
  const tvu_validator tag = validator(tvu_validator_kind::etag, "\"v1\"");
  const tvu_validator date = validator(tvu_validator_kind::last_modified, "Sun, 06 Nov 1994 08:49:37 GMT");
  // A 200 means the server sent the whole file, which is taken whatever tag it brings. Any other
  // 206, and a 416, lead to asking again for the whole file, while other statuses are not range
  // answers at all.
  struct {
    const char* what;
    int status;
    const char* content_range;
    const char* etag;
    const char* last_modified;
    tvu_validator validator;
    tvu_resumed_answer answer;
  } cases[] = {
      {"the rest", 206, "bytes 900-999/1000", "\"v1\"", nullptr, tag, tvu_resumed_answer::append},
      {"the rest, no tag repeated", 206, "bytes 900-999/1000", nullptr, nullptr, tag, tvu_resumed_answer::append},
      {"the rest by date", 206, "bytes 900-999/1000", nullptr, "Sun, 06 Nov 1994 08:49:37 GMT", date,
       tvu_resumed_answer::append},
      {"the whole file", 200, nullptr, "\"v2\"", nullptr, tag, tvu_resumed_answer::whole_file},
      {"from another start", 206, "bytes 800-999/1000", "\"v1\"", nullptr, tag, tvu_resumed_answer::ask_again_whole},
      {"not to the end", 206, "bytes 900-998/1000", "\"v1\"", nullptr, tag, tvu_resumed_answer::ask_again_whole},
      {"another total", 206, "bytes 900-1099/1100", "\"v1\"", nullptr, tag, tvu_resumed_answer::ask_again_whole},
      {"no range", 206, nullptr, "\"v1\"", nullptr, tag, tvu_resumed_answer::ask_again_whole},
      {"unknown total", 206, "bytes 900-999/*", "\"v1\"", nullptr, tag, tvu_resumed_answer::ask_again_whole},
      {"another version", 206, "bytes 900-999/1000", "\"v2\"", nullptr, tag, tvu_resumed_answer::ask_again_whole},
      {"another date", 206, "bytes 900-999/1000", nullptr, "Mon, 07 Nov 1994 08:49:37 GMT", date,
       tvu_resumed_answer::ask_again_whole},
      {"range not satisfiable", 416, "bytes */1000", nullptr, nullptr, tag, tvu_resumed_answer::ask_again_whole},
      {"not found", 404, nullptr, nullptr, nullptr, tag, tvu_resumed_answer::not_a_range_answer},
      {"unavailable", 503, nullptr, nullptr, nullptr, tag, tvu_resumed_answer::not_a_range_answer},
  };
  for (const auto& c : cases) {
    // Every row is judged against a resume offset of 900 and a total size of 1000, so only a 206
    // with exactly "bytes 900-999/1000" and a matching or absent validator is appended.
    EXPECT_EQ(c.answer, tvu_judge_resumed_answer(c.status, c.content_range, c.etag, c.last_modified, c.validator,
                                                 900, 1000))
        << c.what;
  }
}

}  // namespace
