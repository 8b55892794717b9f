/*
 * Tests the word helpers, which treat space, tab and line feed as blanks but keep a carriage
 * return inside a word. next_arg steps from a word to the start of the next one and logs a null
 * text, while word_in_list stays silent on null. words_equal_nocase, word_in_list and
 * word_prefix_length compare first words, folding only ASCII A to Z, and the first and last of
 * these give 0 for words of 400 characters or more. ovix_strdup makes a heap copy that the caller
 * frees.
 */
#include "ovix/words.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "log_capture.h"

namespace {

// next_arg skips leading blanks, the first word and the blanks after it, and gives null when no
// word follows; "  a   b  " therefore yields offset 6.
TEST(NextArg, FindsTheSecondWord) {
  const struct {
    const char* text;
    int expected_offset;  // -1: null
  } cases[] = {
      {"a b", 2},
      {"  a   b  ", 6},
      {"a", -1},
      {"", -1},
      {"   ", -1},
      {"a   ", -1},
      {"a\tb", 2},
      {"a\nb", 2},
      {"\tx\ty", 3},
      {"a\r b", 3},    // the carriage return belongs to the first word
      {"a\r\nb", 3},   // the line feed is a blank, the carriage return is not
      {"\rb", -1},     // a lone carriage return is a word of its own
      {"\r b", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    const char* result = next_arg(c.text);
    if (c.expected_offset < 0) {
      EXPECT_EQ(nullptr, result);
    } else {
      EXPECT_EQ(c.text + c.expected_offset, result);
    }
  }
}

TEST(NextArg, WalksTheWordsOfALine) {
  char line[] = "GET  /index.html\tHTTP/1.1\r\n";
  std::vector<std::string> words;
  // Starting at the line itself and stepping with next_arg visits each word; strcspn cuts at the
  // same blanks, so the carriage return stays on HTTP/1.1.
  for (char* p = line; p; p = next_arg(p)) words.emplace_back(p, std::strcspn(p, " \t\n"));
  EXPECT_EQ((std::vector<std::string>{"GET", "/index.html", "HTTP/1.1\r"}), words);
}

// A null text gives null and exactly one message, with the class bits the test name calls
// information.
TEST(NextArg, NullIsLoggedAsInformation) {
  log_capture log;
  EXPECT_EQ(nullptr, next_arg(static_cast<const char*>(nullptr)));
  ASSERT_EQ(1u, log.messages().size());
  EXPECT_EQ("Error in next_arg(), NULL pointer passed in.", log.messages()[0].text);
  EXPECT_EQ(0x100u, log.messages()[0].class_bits);
  EXPECT_EQ(1, log.messages()[0].module);
}

// A text is taken when it starts with a digit, a plus sign, or a minus followed by a digit; digits
// are then read up to the first other character, so "+-3" gives 0 and "12abc" gives 12, and values
// outside int32 clamp to its limits.
TEST(ParseIntArg, AcceptsWhatStartsLikeANumber) {
  const struct {
    const char* text;
    int expected_result;
    int32_t expected_value;  // unchanged sentinel 99 when rejected
  } cases[] = {
      {"42", 1, 42},
      {"+7", 1, 7},
      {"-3", 1, -3},
      {"0", 1, 0},
      {"+", 1, 0},
      {"+-3", 1, 0},
      {"12abc", 1, 12},
      {"007", 1, 7},
      {"2147483647", 1, INT32_MAX},
      {"-2147483648", 1, INT32_MIN},
      {"2147483648", 1, INT32_MAX},      // saturates, as on 32-bit Windows
      {"99999999999", 1, INT32_MAX},
      {"-99999999999", 1, INT32_MIN},
      {" 5", 0, 99},
      {"-x", 0, 99},
      {"-", 0, 99},
      {"x1", 0, 99},
      {"", 0, 99},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int32_t value = 99;
    EXPECT_EQ(c.expected_result, parse_int_arg(c.text, &value));
    EXPECT_EQ(c.expected_value, value);
    // A null value pointer only tests the text: the result is the same and nothing is written.
    EXPECT_EQ(c.expected_result, parse_int_arg(c.text, nullptr));
  }
  int32_t value = 99;
  // A null text is rejected and the value keeps its 99.
  EXPECT_EQ(0, parse_int_arg(nullptr, &value));
  EXPECT_EQ(99, value);
}

// Each side is cut at its first blank, so "" and " x" match as two empty words; a null on either
// side gives 0.
TEST(WordsEqualNocase, ComparesFirstWordsFoldingOnlyAsciiLetters) {
  const struct {
    const char* a;
    const char* b;
    int expected;
  } cases[] = {
      {"-h", "-H", 1},
      {"-V", "-v", 1},
      {"-hx", "-h", 0},
      {"-h", "-hx", 0},
      {"", " x", 1},
      {"", "", 1},
      {"Content-Length: 12", "content-length:", 1},
      {"-v more text", "-v", 1},
      {"abc\tdef", "ABC", 1},
      {"abc\n", "abc", 1},
      {"abc\r", "abc", 0},       // a carriage return is part of the word
      {"a", "b", 0},
      {"@", "`", 0},             // only A to Z fold
      {"[", "{", 0},
      {"\xC4", "\xE4", 0},       // no folding beyond ASCII
      {"ZZ", "zz", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.a) + " vs " + testing::PrintToString(c.b));
    EXPECT_EQ(c.expected, words_equal_nocase(c.a, c.b));
  }
  EXPECT_EQ(0, words_equal_nocase(nullptr, "a"));
  EXPECT_EQ(0, words_equal_nocase("a", nullptr));
  EXPECT_EQ(0, words_equal_nocase(nullptr, nullptr));
}

// Words of 399 characters still compare, and text after a blank is ignored; at 400 characters or
// more the result is 0 whatever the letters.
TEST(WordsEqualNocase, ComparesAtMost400Characters) {
  const struct {
    size_t length;
    const char* tail;
    int expected;
  } cases[] = {
      {399, "", 1},
      {399, " tail", 1},
      {400, "", 0},
      {401, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string lower = std::string(c.length, 'w') + c.tail;
    const std::string upper = std::string(c.length, 'W');
    EXPECT_EQ(c.expected, words_equal_nocase(lower.c_str(), upper.c_str()));
  }
  // Beyond 400 characters nothing is compared: long words differing late are "unequal" too.
  const std::string a = std::string(400, 'w') + "a";
  const std::string b = std::string(400, 'w') + "b";
  EXPECT_EQ(0, words_equal_nocase(a.c_str(), b.c_str()));
}

// The first word of word must equal a whole list word in any case, so a prefix such as PU or a
// longer word such as POSTS is no match, and an empty list matches nothing.
TEST(WordInList, FindsTheFirstWordAmongTheListWords) {
  const struct {
    const char* word;
    const char* list;
    int expected;
  } cases[] = {
      {"post", "PUT POST", 1},
      {"PUT", "PUT POST", 1},
      {"GET", "PUT POST", 0},
      {"PUT /x HTTP/1.1", "PUT POST", 1},
      {"PU", "PUT POST", 0},
      {"POSTS", "PUT POST", 0},
      {"x", "", 0},
      {"post", "PUT\tPOST\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.word) + " in " + testing::PrintToString(c.list));
    EXPECT_EQ(c.expected, word_in_list(c.word, c.list));
  }
  log_capture log;
  EXPECT_EQ(0, word_in_list(nullptr, "PUT POST"));
  EXPECT_EQ(0, word_in_list("PUT", nullptr));
  EXPECT_TRUE(log.messages().empty());  // only next_arg reports a null text
}

// Returns the length of word's first word when text begins with it in any case, else 0; text may
// continue past it, so HTTP/ in HTTP/1.1 gives 5, but a shorter text gives 0.
TEST(WordPrefixLength, MeasuresTheMatchedFirstWord) {
  const struct {
    const char* word;
    const char* text;
    int expected;
  } cases[] = {
      {"HTTP/", "HTTP/1.1 200 OK", 5},
      {"HTTP/", "http/1.0", 5},
      {"http/", "HTTP/1.0", 5},
      {"HTTP/", "HTTP", 0},
      {"HTTP/ and more", "HTTP/1.1", 5},
      {"a", "abc", 1},
      {"abc", "abd", 0},
      {"abc", "xbc", 0},
      {"", "x", 0},
      {"x", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.word) + " at " + testing::PrintToString(c.text));
    EXPECT_EQ(c.expected, word_prefix_length(c.word, c.text));
  }
  EXPECT_EQ(0, word_prefix_length(nullptr, "x"));
  EXPECT_EQ(0, word_prefix_length("x", nullptr));

  // The 400-character cap holds here too: 399 letters report 399, while 400 equal letters give 0.
  const std::string word399(399, 'q');
  const std::string text399 = std::string(399, 'Q') + "rest";
  EXPECT_EQ(399, word_prefix_length(word399.c_str(), text399.c_str()));
  const std::string word400(400, 'q');
  const std::string text400 = std::string(400, 'q') + "rest";
  EXPECT_EQ(0, word_prefix_length(word400.c_str(), text400.c_str()));
}

// The copy is released with std::free, so ovix_strdup must allocate in a way free accepts; a null
// source gives null.
TEST(OvixStrdup, CopiesToTheHeap) {
  const char original[] = "a text";
  char* copy = ovix_strdup(original);
  ASSERT_NE(nullptr, copy);
  EXPECT_NE(original, copy);
  EXPECT_STREQ(original, copy);
  std::free(copy);
  EXPECT_EQ(nullptr, ovix_strdup(nullptr));
}

}  // namespace
