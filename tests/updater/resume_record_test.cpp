// The resume record reads back what was written and refuses anything else,
// above all a validator that could end a request's header line.
#include "talvex/resume_record.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "temp_directory.h"

namespace {

// Both sizes are above 32 bits, so the 64-bit fields are exercised. The validator value follows
// the kind: a quoted entity tag or a date text.
tvu_resume_record sample(tvu_validator_kind kind) {
  tvu_resume_record record;
  record.installed_name = "music/theme song.ogg";
  record.listed_size = 5368709120;
  record.hash_text = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  record.validator.kind = kind;
  record.validator.value = kind == tvu_validator_kind::etag ? "\"5f-a1b2\"" : "Sun, 06 Nov 1994 08:49:37 GMT";
  record.flushed_bytes = 4831838208;
  return record;
}

// Every field of the record is compared, so a round trip that drops or alters any field fails.
void expect_same(const tvu_resume_record& a, const tvu_resume_record& b) {
  EXPECT_EQ(a.installed_name, b.installed_name);
  EXPECT_EQ(a.listed_size, b.listed_size);
  EXPECT_EQ(a.hash_text, b.hash_text);
  EXPECT_EQ(a.validator.kind, b.validator.kind);
  EXPECT_EQ(a.validator.value, b.validator.value);
  EXPECT_EQ(a.flushed_bytes, b.flushed_bytes);
}

// The exact text that sample(etag) formats to: a version line, then size, hash and flushed, a
// validator line keyed by its kind, and the name last.
const char etag_text[] =
    "talvex resume record 1\n"
    "size 5368709120\n"
    "hash e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n"
    "flushed 4831838208\n"
    "etag \"5f-a1b2\"\n"
    "name music/theme song.ogg\n";

TEST(resume_record, is_written_in_its_documented_form_and_read_back) {
  std::string text;
  // The etag record is first checked byte for byte against etag_text; after that, both kinds must
  // parse back into equal records.
  ASSERT_TRUE(tvu_format_resume_record(sample(tvu_validator_kind::etag), &text));
  EXPECT_EQ(etag_text, text);
  for (auto kind : {tvu_validator_kind::etag, tvu_validator_kind::last_modified}) {
    ASSERT_TRUE(tvu_format_resume_record(sample(kind), &text));
    tvu_resume_record read;
    ASSERT_TRUE(tvu_parse_resume_record(text.data(), text.size(), &read)) << text;
    expect_same(sample(kind), read);
  }
}

TEST(resume_record, survives_the_file) {
  temp_directory dir("resume");
  const std::string path = dir / "staged.1.resume";
  tvu_resume_record read;
  // Reading a path that does not exist yet must fail.
  EXPECT_FALSE(tvu_read_resume_record(path.c_str(), &read));
  ASSERT_EQ(1, tvu_write_resume_record(path.c_str(), sample(tvu_validator_kind::last_modified)));
  ASSERT_TRUE(tvu_read_resume_record(path.c_str(), &read));
  expect_same(sample(tvu_validator_kind::last_modified), read);
  // A successful write must leave no file at path + ".new" behind.
  EXPECT_FALSE(std::filesystem::exists(path + ".new"));
  // A file larger than any record is not read.
  dir.write_file("big", std::string(etag_text) + std::string(tvu_resume_record_max_bytes, '#'));
  EXPECT_FALSE(tvu_read_resume_record((dir / "big").c_str(), &read));
}

// Only the first match is replaced. A pattern that is not found is reported as a failure.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(std::string::npos, at) << from;
  return text.replace(at, from.size(), to);
}

TEST(resume_record, refuses_a_record_out_of_form) {
  const std::string good = etag_text;
  // Each case differs from the good record in one way: the version, a negative, zero-padded or
  // overflowing size, a CR LF or tab inside the validator, an over-long or unknown validator, a
  // missing line or final newline, a control byte in the name, a second name line, or CR LF line
  // ends.
  const std::string cases[] = {
      "",
      replaced(good, "record 1", "record 2"),
      replaced(good, "size 5368709120", "size -1"),
      replaced(good, "size 5368709120", "size 05368709120"),
      replaced(good, "size 5368709120", "size 99999999999999999999"),
      replaced(good, "flushed 4831838208", "flushed x"),
      replaced(good, "etag \"5f-a1b2\"", "etag \"5f\r\nX-Injected: 1\""),  // a header line of its own
      replaced(good, "etag \"5f-a1b2\"", "etag \"5f\ta\""),
      replaced(good, "etag \"5f-a1b2\"", "etag " + std::string(tvu_validator_max_length + 1, 'x')),
      replaced(good, "etag \"5f-a1b2\"", "validator \"5f-a1b2\""),
      replaced(good, "etag \"5f-a1b2\"\n", ""),
      replaced(good, "name music/theme song.ogg\n", "name music/theme song.ogg"),
      replaced(good, "name music/theme song.ogg\n", ""),
      replaced(good, "theme song", "theme\x01song"),
      good + "name second\n",
      replaced(good, "\n", "\r\n"),
  };
  for (const auto& text : cases) {
    // read starts out filled in, so the check below shows that a failed parse resets the validator
    // kind to none instead of leaving the old value.
    tvu_resume_record read = sample(tvu_validator_kind::etag);
    EXPECT_FALSE(tvu_parse_resume_record(text.data(), text.size(), &read)) << text;
    EXPECT_EQ(tvu_validator_kind::none, read.validator.kind) << text;
  }
}

// Formatting must refuse any record the parser would reject and must leave the output string
// unchanged.
TEST(resume_record, a_record_that_could_not_be_read_back_is_not_written) {
  tvu_resume_record no_validator = sample(tvu_validator_kind::etag);
  // A default-constructed validator: a record without one cannot be formatted.
  no_validator.validator = tvu_validator();
  tvu_resume_record injected = sample(tvu_validator_kind::etag);
  injected.validator.value = "\"a\"\r\nCookie: x";
  tvu_resume_record bad_name = sample(tvu_validator_kind::etag);
  bad_name.installed_name = "a\nb";
  tvu_resume_record negative = sample(tvu_validator_kind::etag);
  negative.flushed_bytes = -5;
  for (const auto* record : {&no_validator, &injected, &bad_name, &negative}) {
    std::string text = "untouched";
    EXPECT_FALSE(tvu_format_resume_record(*record, &text));
    EXPECT_EQ("untouched", text);
  }
}

}  // namespace
