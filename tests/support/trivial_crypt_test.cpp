/*
 * Tests the byte cipher that maps a source buffer into a destination under a zero-terminated key.
 * The crypt helper gives it a destination one byte longer than the source, filled with 0xEE, and
 * checks three things: the extra byte stays untouched, the return value equals the source length,
 * and the same call maps the ciphertext back. Further tests cover lengths around 32, the key's
 * terminator, a short destination, and refused arguments with their exact log text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "ovix/trivial_crypt.h"

#include "known_answers.inc"

namespace {

using bytes = std::vector<unsigned char>;

bytes pattern(int length) {
  bytes data(static_cast<size_t>(length));
  // Byte i is i*7+3 modulo 256, so the first three bytes are 3, 10, 17: a simple, non-constant
  // pattern.
  for (int i = 0; i < length; ++i) data[static_cast<size_t>(i)] = static_cast<unsigned char>(i * 7 + 3);
  return data;
}

bytes crypt(const bytes& source, const char* key) {
  bytes out(source.size() + 1, 0xEE);
  EXPECT_EQ(static_cast<int32_t>(source.size()),
            ovix_trivial_crypt_block(out.data(), static_cast<int32_t>(source.size()), source.data(),
                                     static_cast<int32_t>(source.size()), key));
  EXPECT_EQ(0xEE, out.back()) << "wrote past the source length";
  out.pop_back();
  return out;
}

TEST(TrivialCrypt, MatchesIndependentlyComputedVectors) {
  for (const auto& answer : cipher_known_answers) {
    const std::string key(answer.key, static_cast<size_t>(answer.key_length));
    SCOPED_TRACE("key '" + key + "' length " + std::to_string(answer.length));
    const auto* plain = reinterpret_cast<const unsigned char*>(answer.plain);
    const auto* cipher = reinterpret_cast<const unsigned char*>(answer.cipher);
    EXPECT_EQ(bytes(cipher, cipher + answer.length), crypt(bytes(plain, plain + answer.length), key.c_str()));
    EXPECT_EQ(bytes(plain, plain + answer.length), crypt(bytes(cipher, cipher + answer.length), key.c_str()));
  }
}

TEST(TrivialCrypt, RoundTripsAcrossBlockEdges) {
  log_capture log;
  // Lengths just below, at and above 32, plus 1008: each must change the data and come back
  // unchanged.
  for (int length : {1, 31, 32, 33, 1008}) {
    const bytes plain = pattern(length);
    const bytes cipher = crypt(plain, "round trip key");
    EXPECT_NE(plain, cipher) << length;
    EXPECT_EQ(plain, crypt(cipher, "round trip key")) << length;
  }
  unsigned char out[4] = {1, 2, 3, 4};
  const unsigned char in[1] = {9};
  // An empty source returns 0 and leaves the destination as it was.
  EXPECT_EQ(0, ovix_trivial_crypt_block(out, 4, in, 0, "k"));
  EXPECT_EQ(1, out[0]);
  EXPECT_TRUE(log.messages().empty());
}

TEST(TrivialCrypt, KeyEndsAtItsTerminatorAndOneCharacterChangesEverything) {
  const bytes zeros(64, 0);
  const char embedded[] = {'k', 'e', 'y', 0, 'x', 0};
  // The key is read only up to its first zero byte, so "key" followed by a zero and more bytes
  // acts as "key".
  EXPECT_EQ(crypt(zeros, "key"), crypt(zeros, embedded));
  const bytes a = crypt(zeros, "key1");
  const bytes b = crypt(zeros, "key2");
  int equal = 0;
  for (size_t i = 0; i < a.size(); ++i) equal += a[i] == b[i];
  // Keys that differ only in their last character must agree in fewer than 8 of the 64 bytes.
  EXPECT_LT(equal, 8);
}

TEST(TrivialCrypt, ShortDestinationWritesWhatFitsAndFails) {
  const bytes plain = pattern(40);
  const bytes full = crypt(plain, "k");
  bytes out(40, 0);
  log_capture log;
  // With room for 39 of 40 bytes, the first 39 match the full result, byte 39 stays 0, the return
  // is 0, and one error is logged.
  EXPECT_EQ(0, ovix_trivial_crypt_block(out.data(), 39, plain.data(), 40, "k"));
  EXPECT_TRUE(std::equal(full.begin(), full.begin() + 39, out.begin()));
  EXPECT_EQ(0, out[39]);
  ASSERT_EQ(1u, log.messages().size());
  EXPECT_EQ("Error in ovix_trivial_crypt_block(), out of space in dest, dest size was only 39.",
            log.messages()[0].text);
  EXPECT_EQ(0x002u, log.messages()[0].class_bits);
  EXPECT_EQ(1, log.messages()[0].module);
}

struct failure_case {
  const char* name;
  bool dest_given;
  int32_t dest_size;
  bool source_given;
  int32_t source_length;
  const char* key;
  const char* message;  // null: nothing logged
};

TEST(TrivialCrypt, RefusesBadArguments) {
  // The key is checked before the source, so a null key with a null source still reports the key.
  // Size 0 is reported even for a negative length, while a negative length with room, or an empty
  // source with no room, returns 0 silently.
  const std::vector<failure_case> cases = {
      {"null key", true, 8, true, 4, nullptr, "Error in ovix_trivial_crypt_block(), NULL key."},
      {"null key and source", true, 8, false, 4, nullptr, "Error in ovix_trivial_crypt_block(), NULL key."},
      {"null source", true, 8, false, 4, "k", "Error in ovix_trivial_crypt_block(), NULL src."},
      {"no room", true, 0, true, 4, "k",
       "Error in ovix_trivial_crypt_block(), out of space in dest, dest size was only 0."},
      {"negative length, no room", true, 0, true, -1, "k",
       "Error in ovix_trivial_crypt_block(), out of space in dest, dest size was only 0."},
      {"negative length", true, 8, true, -1, "k", nullptr},
      {"empty source, no room", true, 0, true, 0, "k", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned char dest[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    const unsigned char source[4] = {1, 2, 3, 4};
    log_capture log;
    EXPECT_EQ(0, ovix_trivial_crypt_block(c.dest_given ? dest : nullptr, c.dest_size,
                                          c.source_given ? source : nullptr, c.source_length, c.key));
    EXPECT_EQ(c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{}, log.texts());
    // In every refused case the destination keeps its 0xAA filler.
    for (unsigned char b : dest) EXPECT_EQ(0xAA, b);
  }
}

}  // namespace
