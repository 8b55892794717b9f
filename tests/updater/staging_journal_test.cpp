// The staging journal reads back exactly what was written, takes a journal
// whole or not at all, and knows which edition wrote it.
#include "talvex/staging_journal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "temp_directory.h"

namespace {

// The identifier bytes 0xA0+i and the key bytes i*17 appear as A0..AF and 0011223344556677 in
// sample_text. The entries cover a zero size, a size above 32 bits, an installed name with blanks
// inside and at its end, and a backslash in a name.
tvu_staging_journal sample_journal(bool with_key) {
  tvu_staging_journal journal;
  for (int i = 0; i < tvu_update_source_identifier_size; ++i)
    journal.edition.update_source_identifier[i] = static_cast<unsigned char>(0xA0 + i);
  journal.edition.has_key = with_key;
  if (with_key) {
    for (int i = 0; i < tvu_minisign_key_id_size; ++i) journal.edition.key_id[i] = static_cast<unsigned char>(i * 17);
  }
  journal.entries.push_back(
      {"staged.1", 0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "empty.txt"});
  journal.entries.push_back({"staged.2", 6442450944, "0123456789abcdef", "music/big file with blanks .ogg"});
  journal.entries.push_back({"staged.3", 12, "aaaaaaaaaa", "lib\\client.dll"});
  return journal;
}

// The exact format: a version line, an edition line with upper-case hex identifier and key id, one
// line per entry giving staged name, size, hash text and installed name, and an end line with the
// entry count.
const char sample_text[] =
    "talvex staging journal 1\n"
    "edition A0A1A2A3A4A5A6A7A8A9AAABACADAEAF 0011223344556677\n"
    "file staged.1 0 e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855 empty.txt\n"
    "file staged.2 6442450944 0123456789abcdef music/big file with blanks .ogg\n"
    "file staged.3 12 aaaaaaaaaa lib\\client.dll\n"
    "end 3\n";

// Editions are compared with the type's own ==, which ignores key bytes when there is no key.
void expect_same(const tvu_staging_journal& a, const tvu_staging_journal& b) {
  EXPECT_TRUE(a.edition == b.edition);
  ASSERT_EQ(a.entries.size(), b.entries.size());
  for (size_t i = 0; i < a.entries.size(); ++i) {
    EXPECT_EQ(a.entries[i].staged_name, b.entries[i].staged_name);
    EXPECT_EQ(a.entries[i].listed_size, b.entries[i].listed_size);
    EXPECT_EQ(a.entries[i].hash_text, b.entries[i].hash_text);
    EXPECT_EQ(a.entries[i].installed_name, b.entries[i].installed_name);
  }
}

tvu_journal_read_result parse_text(const std::string& text, tvu_staging_journal* journal) {
  return tvu_parse_staging_journal(text.data(), text.size(), journal);
}

TEST(staging_journal, is_written_in_its_documented_form) {
  std::string text;
  ASSERT_TRUE(tvu_format_staging_journal(sample_journal(true), &text));
  EXPECT_EQ(sample_text, text);
}

// Without a key, the edition line has no key field, and the parsed journal must still equal the
// one that was written.
TEST(staging_journal, reads_back_what_was_written_with_and_without_a_key) {
  for (bool with_key : {true, false}) {
    std::string text;
    ASSERT_TRUE(tvu_format_staging_journal(sample_journal(with_key), &text));
    tvu_staging_journal read;
    ASSERT_EQ(tvu_journal_read_result::read, parse_text(text, &read)) << text;
    expect_same(sample_journal(with_key), read);
  }
}

TEST(staging_journal, survives_the_file_and_leaves_no_new_copy) {
  temp_directory dir("journal");
  const std::string path = dir / tvu_staging_journal_file_name;
  tvu_staging_journal read;
  // A journal file that does not exist reads as missing, which is distinct from malformed.
  EXPECT_EQ(tvu_journal_read_result::missing, tvu_read_staging_journal(path.c_str(), &read));

  ASSERT_EQ(1, tvu_write_staging_journal(path.c_str(), sample_journal(false)));
  // The second write replaces the first, so the journal read back is the keyed one.
  ASSERT_EQ(1, tvu_write_staging_journal(path.c_str(), sample_journal(true)));
  ASSERT_EQ(tvu_journal_read_result::read, tvu_read_staging_journal(path.c_str(), &read));
  expect_same(sample_journal(true), read);
  EXPECT_FALSE(std::filesystem::exists(path + ".new"));

  // The write returns 0 when the folder does not exist; it does not create the folders.
  EXPECT_EQ(0, tvu_write_staging_journal((dir / "missing/folder/journal").c_str(), sample_journal(true)));
}

// Flipping one bit of the identifier or key, or dropping the key, changes the edition. Key bytes
// changed while has_key is false do not.
TEST(staging_journal, another_edition_is_told_apart) {
  const tvu_edition_id mine = sample_journal(true).edition;
  tvu_edition_id other_source = mine;
  other_source.update_source_identifier[15] ^= 1;
  tvu_edition_id other_key = mine;
  other_key.key_id[0] ^= 1;
  tvu_edition_id no_key = mine;
  no_key.has_key = false;
  tvu_edition_id no_key_other_bytes = no_key;
  no_key_other_bytes.key_id[3] = 99;  // meaningless without a key
  EXPECT_TRUE(mine == sample_journal(true).edition);
  EXPECT_TRUE(mine != other_source);
  EXPECT_TRUE(mine != other_key);
  EXPECT_TRUE(mine != no_key);
  EXPECT_TRUE(no_key == no_key_other_bytes);
}

// Only the first match is replaced. A pattern that is not found is reported as a failure.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(std::string::npos, at) << from;
  return text.replace(at, from.size(), to);
}

TEST(staging_journal, a_journal_out_of_form_is_refused_whole) {
  const std::string good = sample_text;
  const std::string file3 = "file staged.3 12 aaaaaaaaaa lib\\client.dll\n";
  // Each case breaks one rule, and a single bad line must reject the whole journal. Installed
  // names may end in a blank, yet two blanks after the size are refused. The end count must match
  // the number of file lines and must be the last bytes of the text.
  const std::string cases[] = {
      "",
      replaced(good, "journal 1", "journal 2"),
      replaced(good, "A0A1", "a0a1"),                        // lower-case hex in the edition
      replaced(good, " 0011223344556677", " 00112233445566"),  // short key id
      replaced(good, " 0011223344556677", ""),
      replaced(good, "edition", "edition "),
      replaced(good, "staged.3 12 ", "staged.3 +12 "),
      replaced(good, "staged.3 12 ", "staged.3 012 "),
      replaced(good, "staged.3 12 ", "staged.3 -1 "),
      replaced(good, "staged.3 12 ", "staged.3 9223372036854775808 "),
      replaced(good, "staged.3 12 ", "staged.3 12  "),          // two blanks
      replaced(good, "aaaaaaaaaa", "aaaaaaaaa"),                 // hash text too short
      replaced(good, "aaaaaaaaaa", "Aaaaaaaaaa"),
      replaced(good, "lib\\client.dll", "../client.dll"),        // unsafe installed names
      replaced(good, "lib\\client.dll", "lib/../../client.dll"),
      replaced(good, "lib\\client.dll", "C:client.dll"),
      replaced(good, "lib\\client.dll", "lib/con.txt"),
      replaced(good, "lib\\client.dll", "/client.dll"),          // a second spelling
      replaced(good, "lib\\client.dll", ""),
      replaced(good, "lib\\client.dll", std::string("lib\0x", 5)),
      replaced(good, "staged.3", "../staged.3"),                 // staged names stay in the folder
      replaced(good, "staged.3", "sub/staged.3"),
      replaced(good, "staged.3", ".staged"),
      replaced(good, "staged.3", "staged.1"),                    // given twice
      replaced(good, "lib\\client.dll", "EMPTY.TXT"),            // one file for Windows
      replaced(good, "end 3\n", "end 2\n"),
      replaced(good, "end 3\n", "end 4\n"),
      replaced(good, "end 3\n", ""),                             // cut before its end
      replaced(good, "end 3\n", "end 3"),
      good + "file staged.4 1 aaaaaaaaaa more\n",                // bytes after the end
      replaced(good, "\n", "\r\n"),
      replaced(good, file3, ""),                                 // a line lost
      replaced(good, file3, "file staged.3 12 aaaaaaaaaa " + std::string(tvu_staging_journal_line_max, 'x') + "\n"),
      replaced(good, file3, "entry staged.3 12 aaaaaaaaaa lib\\client.dll\n"),
  };
  for (const auto& text : cases) {
    tvu_staging_journal journal;
    // entries starts non-empty, so the check below proves that a failed parse leaves no partial
    // entries behind.
    journal.entries.resize(1);
    EXPECT_EQ(tvu_journal_read_result::malformed, parse_text(text, &journal)) << text;
    EXPECT_TRUE(journal.entries.empty()) << text;
  }
}

TEST(staging_journal, a_journal_that_could_not_be_read_back_is_not_written) {
  // Each bad entry is added to a valid journal. "Empty.txt" clashes with the existing "empty.txt"
  // when letter case is ignored.
  const std::pair<const char*, tvu_staging_journal_entry> bad[] = {
      {"bad staged name", {"a/b", 1, "aaaaaaaaaa", "x"}},
      {"negative size", {"s", -1, "aaaaaaaaaa", "x"}},
      {"hash text with a blank", {"s", 1, "aaaaaaaaaa b", "x"}},
      {"unsafe installed name", {"s", 1, "aaaaaaaaaa", "a/../../x"}},
      {"installed twice", {"other", 1, "aaaaaaaaaa", "Empty.txt"}},
  };
  for (const auto& b : bad) {
    tvu_staging_journal journal = sample_journal(true);
    journal.entries.push_back(b.second);
    std::string text = "untouched";
    // One bad entry is enough to refuse the whole journal, and the output string is left as it
    // was.
    EXPECT_FALSE(tvu_format_staging_journal(journal, &text)) << b.first;
    EXPECT_EQ("untouched", text) << b.first;
  }
}

}  // namespace
