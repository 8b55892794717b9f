// The signed-list check against signatures made by the real minisign (made at
// build time into SIGNATURE_FIXTURES), and the parts it rests on: minisign's
// text formats, the time rules and the state file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "talvex/list_signature.h"
#include "talvex/list_state.h"
#include "talvex/minisign_format.h"
#include "talvex/update_list_fetcher.h"
#include "talvex/updater_platform.h"
#include "../support/temp_directory.h"

namespace {

std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(SIGNATURE_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

tvu_minisign_public_key fixture_key(const std::string& name) {
  const std::string text = read_fixture(name);
  tvu_minisign_public_key key;
  EXPECT_TRUE(tvu_parse_minisign_public_key(text.substr(text.find('\n') + 1).c_str(), &key));
  return key;
}

// Runs the whole check: signature file, then the list in pieces of piece bytes.
tvu_list_refusal check_list(const std::string& signature, const std::string& list, size_t piece = 4096,
                            const char* key_name = "key.pub", int64_t* timestamp = nullptr) {
  tvu_list_signature_check check(fixture_key(key_name));
  tvu_list_refusal refusal = check.accept_signature_file(signature.data(), static_cast<int>(signature.size()));
  if (refusal != tvu_list_accepted) return refusal;
  if (timestamp) *timestamp = check.timestamp();
  for (size_t at = 0; at < list.size(); at += piece)
    check.add_list_bytes(list.data() + at, static_cast<int>(std::min(piece, list.size() - at)));
  return check.finish();
}

std::string first_three_lines(const std::string& text) {
  return text.substr(0, text.rfind('\n', text.size() - 2) + 1);
}

std::string last_line(const std::string& text) { return text.substr(text.rfind('\n', text.size() - 2) + 1); }

std::string replace_once(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(ListSignature, AcceptsMinisignsPrehashedSignatureInAnyPieces) {
  const std::string list = read_fixture("list.bin");
  const std::string signature = read_fixture("prehashed.minisig");
  for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, size_t{1} << 20}) {
    int64_t timestamp = 0;
    EXPECT_EQ(check_list(signature, list, piece, "key.pub", &timestamp), tvu_list_accepted) << piece;
    EXPECT_EQ(timestamp, 1700000000);
  }
  // A comment that is only a timestamp counts too.
  EXPECT_EQ(check_list(read_fixture("timestamp_only.minisig"), list), tvu_list_accepted);
}

// A list fetched again after an attempt broke off is hashed from its first
// byte; the signature file stays accepted.
TEST(ListSignature, ANewAttemptAtTheListForgetsTheBytesOfTheLast) {
  const std::string list = read_fixture("list.bin");
  const std::string signature = read_fixture("prehashed.minisig");
  tvu_list_signature_check check(fixture_key("key.pub"));
  ASSERT_EQ(tvu_list_accepted, check.accept_signature_file(signature.data(), static_cast<int>(signature.size())));
  check.add_list_bytes(list.data(), 5000);
  check.begin_list();
  check.add_list_bytes(list.data(), static_cast<int>(list.size()));
  EXPECT_EQ(tvu_list_accepted, check.finish());
  // Also after a whole attempt was judged.
  check.begin_list();
  check.add_list_bytes(list.data(), static_cast<int>(list.size()));
  EXPECT_EQ(tvu_list_accepted, check.finish());
}

TEST(ListSignature, RefusesEachFaultWithItsReason) {
  const std::string list = read_fixture("list.bin");
  const std::string good = read_fixture("prehashed.minisig");
  std::string changed_list = list;
  changed_list[12345] ^= 1;
  std::string crlf;
  for (char c : good) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const size_t third_line = good.find("\ntrusted comment: ") + 1;

  struct fault {
    const char* what;
    std::string signature;
    std::string list;
    tvu_list_refusal expected;
  } faults[] = {
      {"one list byte changed", good, changed_list, tvu_list_bad_signature},
      {"list cut short", good, list.substr(0, list.size() - 1), tvu_list_bad_signature},
      {"list with a byte more", good, list + "x", tvu_list_bad_signature},
      {"another key", read_fixture("other_key.minisig"), list, tvu_list_signed_by_another_key},
      {"legacy signature", read_fixture("legacy.minisig"), list, tvu_list_legacy_signature},
      {"no leading timestamp", read_fixture("no_timestamp.minisig"), list, tvu_list_bad_trusted_comment},
      {"trusted comment changed", replace_once(good, "timestamp:1700000000", "timestamp:1700000009"), list,
       tvu_list_bad_trusted_comment},
      {"global signature of another comment", first_three_lines(good) + last_line(read_fixture("timestamp_only.minisig")),
       list, tvu_list_bad_trusted_comment},
      {"empty", "", list, tvu_list_malformed_signature_file},
      {"truncated", good.substr(0, good.size() - 20), list, tvu_list_malformed_signature_file},
      {"three lines", first_three_lines(good), list, tvu_list_malformed_signature_file},
      {"a fifth line", good + "more\n", list, tvu_list_malformed_signature_file},
      {"no untrusted comment prefix", replace_once(good, "untrusted comment: ", "untrusted comment- "), list,
       tvu_list_malformed_signature_file},
      {"no trusted comment prefix", replace_once(good, "trusted comment: timestamp", "trusted comment:timestamp"), list,
       tvu_list_malformed_signature_file},
      {"signature line not base64", replace_once(good, "\nRU", "\n*U"), list, tvu_list_malformed_signature_file},
      {"unknown algorithm", replace_once(good, "\nRU", "\nRV"), list, tvu_list_malformed_signature_file},
      {"key id changed", replace_once(good, good.substr(third_line - 90, 4), "AAAA"), list,
       tvu_list_signed_by_another_key},
  };
  for (const fault& f : faults) {
    EXPECT_EQ(check_list(f.signature, f.list), f.expected) << f.what;
  }
  // Line ends of another system are read alike.
  EXPECT_EQ(check_list(crlf, list), tvu_list_accepted);
}

// The fetcher hands the check every body byte, also after the list failed to
// parse, so that a list is judged as served: a broken list that its
// maintainers did sign is no "bad signature", and a changed one is.
TEST(ListSignature, FetcherFeedsTheWholeBodyAfterAParseError) {
  const std::string list = read_fixture("broken_list.gz");
  for (bool changed : {false, true}) {
    std::string body = list;
    if (changed) body[body.size() - 9] ^= 1;  // inside the gzip trailer: still inflates up to there
    tvu_list_signature_check check(fixture_key("key.pub"));
    const std::string signature = read_fixture("broken_list.minisig");
    ASSERT_EQ(check.accept_signature_file(signature.data(), static_cast<int>(signature.size())), tvu_list_accepted);
    http_fetch_remote_manifest_data fetcher;
    fetcher.signature_check = &check;
    ASSERT_TRUE(fetcher.begin());
    for (size_t at = 0; at < body.size(); at += 5)
      EXPECT_EQ(fetcher.download_data_callback(body.data() + at, static_cast<int>(std::min<size_t>(5, body.size() - at))),
                1);
    EXPECT_FALSE(fetcher.end());  // the list itself is refused
    EXPECT_EQ(fetcher.record_count, 0);
    EXPECT_EQ(check.finish(), changed ? tvu_list_bad_signature : tvu_list_accepted) << changed;
  }
}

TEST(ListSignature, RefusalTexts) {
  const struct {
    tvu_list_refusal refusal;
    const char* text;
  } cases[] = {
      {tvu_list_no_signature_file, "no signature file"},
      {tvu_list_malformed_signature_file, "malformed signature file"},
      {tvu_list_signed_by_another_key, "signed by another key"},
      {tvu_list_bad_signature, "bad signature"},
      {tvu_list_bad_trusted_comment, "bad trusted comment"},
      {tvu_list_legacy_signature, "legacy signature"},
      {tvu_list_older_than_installed, "older than the installed list"},
      {tvu_list_entry_without_sha256, "entry without a SHA-256 hash"},
      {tvu_list_older_than_max_age, "older than 14 days"},
  };
  for (const auto& c : cases) {
    char text[64];
    tvu_list_refusal_text(c.refusal, 14, text, sizeof text);
    EXPECT_STREQ(text, c.text);
  }
}

TEST(ListSignature, TimeRules) {
  const int64_t now = 1800000000;
  const struct {
    int64_t list_time, installed_time;
    int max_age_days;
    tvu_list_refusal expected;
  } cases[] = {
      {now - 10, -1, 0, tvu_list_accepted},                       // nothing installed before
      {now - 10, now - 10, 0, tvu_list_accepted},                 // the same list again
      {now - 11, now - 10, 0, tvu_list_older_than_installed},     // one second older
      {now + 3600, now, 0, tvu_list_accepted},                    // clocks differ: newer is fine
      {now - 30 * 86400, -1, 30, tvu_list_accepted},              // exactly at the limit
      {now - 30 * 86400 - 1, -1, 30, tvu_list_older_than_max_age},
      {0, -1, 0, tvu_list_accepted},                              // no limit
      {now - 20, now - 10, 1, tvu_list_older_than_installed},     // rollback is told first
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tvu_check_list_time(c.list_time, c.installed_time, now, c.max_age_days), c.expected)
        << c.list_time << " " << c.installed_time << " " << c.max_age_days;
  }
}

TEST(MinisignFormat, TrustedCommentTimestamp) {
  const struct {
    const char* comment;
    int valid;
    int64_t seconds;
  } cases[] = {
      {"timestamp:1700000000\tfile:update_list.gz\thashed", 1, 1700000000},
      {"timestamp:1700000000", 1, 1700000000},
      {"timestamp:0\t", 1, 0},
      {"timestamp:9223372036854775807", 1, INT64_MAX},
      {"timestamp:9223372036854775808", 0, 0},
      {"timestamp:", 0, 0},
      {"timestamp:\t1", 0, 0},
      {"timestamp:12a", 0, 0},
      {"timestamp:12 file:x", 0, 0},
      {"timestamp: 12", 0, 0},
      {"timestamp:-12", 0, 0},
      {" timestamp:12", 0, 0},
      {"Timestamp:12", 0, 0},
      {"file:x\ttimestamp:12", 0, 0},
      {"", 0, 0},
  };
  for (const auto& c : cases) {
    int64_t seconds = -7;
    const int valid = tvu_trusted_comment_timestamp(c.comment, static_cast<int>(std::string(c.comment).size()),
                                                    &seconds);
    EXPECT_EQ(valid, c.valid) << c.comment;
    if (c.valid) {
      EXPECT_EQ(seconds, c.seconds) << c.comment;
    }
  }
}

TEST(MinisignFormat, PublicKeyLine) {
  const std::string pub = read_fixture("key.pub");
  const std::string line = pub.substr(pub.find('\n') + 1);
  tvu_minisign_public_key key;
  EXPECT_TRUE(tvu_parse_minisign_public_key(line.c_str(), &key));
  EXPECT_TRUE(tvu_parse_minisign_public_key(("  " + line + "\r\n").c_str(), &key));
  // The untrusted comment names the key id: its bytes as a little-endian number in hexadecimal.
  unsigned long long id = 0;
  for (int i = 7; i >= 0; --i) id = (id << 8) | key.key_id[i];
  char id_text[32];
  std::snprintf(id_text, sizeof id_text, "minisign public key %llX\n", id);
  EXPECT_NE(pub.find(id_text), std::string::npos) << pub;

  const char* refused[] = {
      "",
      "RWQ",
      // A signature line (algorithm "ED"), not a key.
      "RUQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
      // 41 bytes.
      "RWQAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==",
      "untrusted comment: minisign public key 0000000000000000",
  };
  for (const char* text : refused) EXPECT_FALSE(tvu_parse_minisign_public_key(text, &key)) << text;
}

TEST(MinisignFormat, Base64IsStrict) {
  unsigned char out[8];
  const struct {
    const char* text;
    int expected;
  } cases[] = {
      {"", 0},      {"TWFu", 3},  {"TWE=", 2},  {"TQ==", 1},  {"TWF", -1},   {"TW=u", -1},
      {"TR==", -1},  // bits left over under the padding
      {"TWF=", -1}, {"T===", -1}, {"TWFu TWFu", -1}, {"TWFuTWFuTWFu", -1},  // the last does not fit
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tvu_base64_decode(c.text, static_cast<int>(std::string(c.text).size()), out, sizeof out), c.expected)
        << c.text;
  }
  const unsigned char bytes[] = {0xff, 0x00, 0x7f, 0x80};
  char text[16];
  EXPECT_EQ(tvu_base64_encode(bytes, 4, text, sizeof text), 8);
  EXPECT_STREQ(text, "/wB/gA==");
  EXPECT_EQ(tvu_base64_encode(bytes, 4, text, 8), -1);
}

TEST(ListState, PathBesideTheManifest) {
  const struct {
    const char* manifest;
    const char* state;
  } cases[] = {
      {"update_manifest.lst", "update_list_state.lst"},
      {"dir/update_manifest.lst", "dir/update_list_state.lst"},
      {"C:\\game\\update_manifest.lst", "C:\\game\\update_list_state.lst"},
  };
  for (const auto& c : cases) {
    char path[64];
    ASSERT_TRUE(tvu_list_state_path(c.manifest, path, sizeof path));
    EXPECT_STREQ(path, c.state);
  }
  char small[10];
  EXPECT_FALSE(tvu_list_state_path("update_manifest.lst", small, sizeof small));
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Key ids as they are in a key's bytes; minisign shows them as little-endian numbers.
const unsigned char full_key[tvu_minisign_key_id_size] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
const unsigned char lite_key[tvu_minisign_key_id_size] = {0xf0, 0, 0, 0, 0, 0, 0, 0x0f};

TEST(ListState, OneLinePerKeyWrittenAndReadBack) {
  temp_directory dir;
  const std::string path = dir / "update_list_state.lst";
  tvu_list_state state;
  state.unkeyed_seconds = 5;
  EXPECT_FALSE(tvu_read_list_state(path.c_str(), &state));  // missing: empty
  EXPECT_TRUE(state.keys.empty());
  EXPECT_EQ(-1, state.unkeyed_seconds);

  EXPECT_TRUE(state.record(full_key, 1700000000));
  EXPECT_TRUE(state.record(lite_key, 1600000000));
  ASSERT_TRUE(tvu_write_list_state(path.c_str(), state));
  // Closed again before the replacement: Windows replaces no file that is open.
  EXPECT_EQ(file_text(path),
            "key:EFCDAB8967452301 timestamp:1700000000\n"
            "key:0F000000000000F0 timestamp:1600000000\n");
  EXPECT_FALSE(std::ifstream(path + ".tmp").good());

  tvu_list_state read;
  ASSERT_TRUE(tvu_read_list_state(path.c_str(), &read));
  EXPECT_EQ(1700000000, read.installed_time(full_key, 0));
  EXPECT_EQ(1600000000, read.installed_time(lite_key, 0));
  const unsigned char other_key[tvu_minisign_key_id_size] = {};
  EXPECT_EQ(-1, read.installed_time(other_key, 1800000000));

  // A key's time never goes back, and an unchanged time is no change.
  EXPECT_FALSE(read.record(full_key, 1700000000));
  EXPECT_FALSE(read.record(full_key, 1650000000));
  EXPECT_TRUE(read.record(full_key, 1800000000));
  ASSERT_TRUE(tvu_write_list_state(path.c_str(), read));  // replaces
  ASSERT_TRUE(tvu_read_list_state(path.c_str(), &state));
  EXPECT_EQ(1800000000, state.installed_time(full_key, 0));
  EXPECT_EQ(1600000000, state.installed_time(lite_key, 0));
  EXPECT_FALSE(tvu_write_list_state((dir / "no/such/dir/state").c_str(), state));
}

// The state file is saved through the updater's platform, as the manifest
// is: a replacement that fails keeps the old file, and a saved one has its
// folder flushed so that the replacement survives a power loss.
class recorded_file_steps : public tvu_system_updater_platform {
 public:
  std::vector<std::string> steps;
  bool replace_fails = false;
  int flush_file_to_disk(FILE* stream) override {
    steps.push_back("flush");
    return tvu_system_updater_platform::flush_file_to_disk(stream);
  }
  int replace_file(const char* source, const char* destination) override {
    steps.push_back(std::string("replace ") + source + " " + destination);
    return replace_fails ? 0 : tvu_system_updater_platform::replace_file(source, destination);
  }
  int flush_parent_directory(const char* path) override {
    steps.push_back(std::string("flush folder of ") + path);
    return tvu_system_updater_platform::flush_parent_directory(path);
  }
};

TEST(ListState, IsSavedThroughTheUpdaterPlatform) {
  temp_directory dir;
  const std::string path = dir / "update_list_state.lst";
  std::ofstream(path, std::ios::binary) << "timestamp:1700000000\n";
  tvu_list_state state;
  state.record(full_key, 1800000000);
  recorded_file_steps platform;
  tvu_use_updater_platform(&platform);

  platform.replace_fails = true;
  EXPECT_FALSE(tvu_write_list_state(path.c_str(), state));
  EXPECT_EQ(file_text(path), "timestamp:1700000000\n");
  EXPECT_FALSE(std::ifstream(path + ".tmp").good());
  platform.replace_fails = false;
  EXPECT_TRUE(tvu_write_list_state(path.c_str(), state));
  tvu_use_updater_platform(nullptr);
  EXPECT_EQ(file_text(path), "key:EFCDAB8967452301 timestamp:1800000000\n");
  const std::string replace = "replace " + path + ".tmp " + path;
  EXPECT_EQ(platform.steps,
            (std::vector<std::string>{"flush", replace, "flush", replace, "flush folder of " + path}));
}

// The earlier one-line form, of no key: the first key whose list is not older
// takes it over; a key whose list is older ignores it and keeps its own line,
// leaving the earlier time to the key that wrote it.
TEST(ListState, TheEarlierFormIsAdoptedByTheFirstKeyNotOlder) {
  temp_directory dir;
  const std::string path = dir / "update_list_state.lst";
  std::ofstream(path, std::ios::binary) << "timestamp:1700000000\n";
  tvu_list_state state;
  ASSERT_TRUE(tvu_read_list_state(path.c_str(), &state));
  EXPECT_EQ(1700000000, state.unkeyed_seconds);

  // The lite key's list is older: no rollback protection for it this once.
  EXPECT_EQ(-1, state.installed_time(lite_key, 1600000000));
  EXPECT_TRUE(state.record(lite_key, 1600000000));
  EXPECT_EQ(1700000000, state.unkeyed_seconds);
  // The full key's list is as new: held against the earlier time, and takes it over.
  EXPECT_EQ(1700000000, state.installed_time(full_key, 1700000000));
  EXPECT_EQ(1700000000, state.installed_time(full_key, 1750000000));
  EXPECT_TRUE(state.record(full_key, 1750000000));
  EXPECT_EQ(-1, state.unkeyed_seconds);
  ASSERT_TRUE(tvu_write_list_state(path.c_str(), state));
  EXPECT_EQ(file_text(path),
            "key:0F000000000000F0 timestamp:1600000000\n"
            "key:EFCDAB8967452301 timestamp:1750000000\n");

  // Both forms in one file, as the ignoring key leaves it.
  std::ofstream(path, std::ios::binary) << "timestamp:1700000000\nkey:0F000000000000F0 timestamp:1600000000\n";
  ASSERT_TRUE(tvu_read_list_state(path.c_str(), &state));
  EXPECT_EQ(1700000000, state.unkeyed_seconds);
  EXPECT_EQ(1600000000, state.installed_time(lite_key, 1800000000));
  EXPECT_EQ(1700000000, state.installed_time(full_key, 1700000000));
  EXPECT_EQ(-1, state.installed_time(full_key, 1699999999));
}

TEST(ListState, FilesNotInTheFormReadAsEmpty) {
  temp_directory dir;
  const std::string path = dir / "update_list_state.lst";
  const std::string many_keys = [] {
    std::string text;
    for (int i = 0; i <= tvu_list_state::max_keys; ++i) {
      char line[64];
      std::snprintf(line, sizeof line, "key:%016X timestamp:1\n", i);
      text += line;
    }
    return text;
  }();
  const std::string unreadable[] = {
      "", "timestamp:12", "timestamp:12\n\n", "timestamp:\n", "timestamp:12\tx\n", "timestamp:99999999999999999999\n",
      "stamp:12\n", "timestamp:1200000000000000000000000\n", "timestamp:1\ntimestamp:2\n",
      "key:EFCDAB8967452301 timestamp:1\nkey:EFCDAB8967452301 timestamp:2\n", "key:EFCDAB89674523 timestamp:1\n",
      "key:efcdab8967452301 timestamp:1\n", "key:EFCDAB8967452301timestamp:1\n", "key:EFCDAB8967452301 timestamp:\n",
      "key:EFCDAB896745230G timestamp:1\n", "key:EFCDAB8967452301  timestamp:1\n", many_keys};
  for (const std::string& text : unreadable) {
    std::ofstream(path, std::ios::binary) << text;
    tvu_list_state state;
    EXPECT_FALSE(tvu_read_list_state(path.c_str(), &state)) << text;
    EXPECT_TRUE(state.keys.empty()) << text;
    EXPECT_EQ(-1, state.unkeyed_seconds) << text;
  }
  // The most keys a file keeps is readable; one key more makes room by
  // dropping the key recorded first, so the file stays readable.
  std::ofstream(path, std::ios::binary) << many_keys.substr(many_keys.find('\n') + 1);
  tvu_list_state state;
  EXPECT_TRUE(tvu_read_list_state(path.c_str(), &state));
  EXPECT_EQ(static_cast<size_t>(tvu_list_state::max_keys), state.keys.size());
  EXPECT_EQ(1, state.installed_time(state.keys.front().key_id, 0));
  const unsigned char first[tvu_minisign_key_id_size] = {1};  // shown as ...01, the file's first line
  const unsigned char new_key[tvu_minisign_key_id_size] = {0xaa, 0xbb};
  EXPECT_EQ(1, state.installed_time(first, 0));
  EXPECT_TRUE(state.record(new_key, 7));
  EXPECT_EQ(static_cast<size_t>(tvu_list_state::max_keys), state.keys.size());
  EXPECT_EQ(-1, state.installed_time(first, 0));
  EXPECT_EQ(7, state.installed_time(new_key, 0));
  ASSERT_TRUE(tvu_write_list_state(path.c_str(), state));
  EXPECT_TRUE(tvu_read_list_state(path.c_str(), &state));
}

}  // namespace
