/*
 * Checks ovix_fixed_string, a fixed buffer that keeps at most 5999 characters plus a terminator
 * and uses a length of 6000 to mark that text was lost. The helpers set up state only through
 * append, so a fill of 6000 means 5999 'a's plus that overflow mark. They then compare the stored
 * bytes and the terminator directly. The table tests cover where append, append_char and
 * append_first_word stop. The wiping variant must leave its storage zeroed after destroy and after
 * its destructor.
 */
#include "ovix/fixed_string.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace {

// A string holding `fill` copies of 'a', written through the public operations.
void fill_with(ovix_fixed_string& s, int fill) {
  const std::string a(static_cast<size_t>(fill), 'a');
  s.append(a.c_str());
}

// The string holds exactly `expected` and the byte after it is the terminator.
void expect_text(const ovix_fixed_string& s, const std::string& expected) {
  // Keeps the read at expected.size() inside the array. A failed ASSERT here ends only this
  // helper, not the calling test.
  ASSERT_LT(expected.size(), sizeof s.text);
  EXPECT_EQ(0, std::memcmp(s.text, expected.data(), expected.size()));
  EXPECT_EQ(0, s.text[expected.size()]);
}

TEST(FixedString, Construction) {
  const ovix_fixed_string empty;
  EXPECT_EQ(0, empty.length);
  EXPECT_EQ(0, empty.text[0]);

  const ovix_fixed_string from_null(nullptr);  // empty, not "(null)"
  EXPECT_EQ(0, from_null.length);
  EXPECT_EQ(0, from_null.text[0]);

  const ovix_fixed_string from_text("abc def");
  EXPECT_EQ(7, from_text.length);
  EXPECT_STREQ("abc def", from_text.text);

  // 6500 characters keep 5999 and set the length to 6000, the same overflow state that append
  // reaches.
  const std::string too_long(6500, 'x');
  const ovix_fixed_string cut(too_long.c_str());
  EXPECT_EQ(6000, cut.length);
  expect_text(cut, std::string(5999, 'x'));
}

struct append_case {
  const char* name;
  int fill;                 // characters held before the append
  const char* source;       // null stands for a null source
  int source_repeat;        // when > 0, source is this many 'b's instead
  int32_t expected_length;
  std::string expected_tail;  // what follows the fill's first 5999 - tail characters
};

TEST(FixedString, AppendBoundaries) {
  // In the partial-fit row, a fill of 5990 leaves room for 9 more characters. So "0123456789"
  // keeps "012345678", and the length becomes 6000 because the last digit was lost; at exactly
  // 5999 nothing was lost, so the length stays 5999. A null source adds the six characters
  // "(null)" unless the string has already overflowed.
  const append_case cases[] = {
      {"null source gives the text (null)", 0, nullptr, 0, 6, "(null)"},
      {"empty source changes nothing", 3, "", 0, 3, ""},
      {"5999 characters fit exactly", 0, nullptr, 5999, 5999, std::string(5999, 'b')},
      {"6000 characters are cut to 5999", 0, nullptr, 6000, 6000, std::string(5999, 'b')},
      {"far too long is cut the same way", 0, nullptr, 9000, 6000, std::string(5999, 'b')},
      {"a partial fit keeps what fits", 5990, "0123456789", 0, 6000, "012345678"},
      {"one more character at 5999 overflows", 5999, "x", 0, 6000, ""},
      {"nothing more after an overflow", 6000, "x", 0, 6000, ""},
      {"null after an overflow changes nothing", 6000, nullptr, 0, 6000, ""},
  };
  for (const append_case& c : cases) {
    SCOPED_TRACE(c.name);
    ovix_fixed_string s;
    fill_with(s, c.fill);
    const std::string many(static_cast<size_t>(c.source_repeat), 'b');
    s.append(c.source_repeat > 0 ? many.c_str() : c.source);
    EXPECT_EQ(c.expected_length, s.length);
    // A fill of 6000 stores only 5999 'a's, so the expected text is capped to match.
    const size_t kept_fill = std::min<size_t>(static_cast<size_t>(c.fill), 5999);
    expect_text(s, std::string(kept_fill, 'a') + c.expected_tail);
  }
}

TEST(FixedString, AppendChainsAndReturnsItself) {
  ovix_fixed_string s;
  ovix_fixed_string& result = s.append("ab").append(nullptr).append("c");
  EXPECT_EQ(&s, &result);
  EXPECT_STREQ("ab(null)c", s.text);
  EXPECT_EQ(9, s.length);
}

TEST(FixedString, AppendCharStopsAt5999) {
  const struct {
    int fill;
    int32_t expected_length;
    bool stored;
  } cases[] = {{0, 1, true}, {5998, 5999, true}, {5999, 5999, false}, {6000, 6000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fill);
    ovix_fixed_string s;
    fill_with(s, c.fill);
    s.append_char('z');
    EXPECT_EQ(c.expected_length, s.length);
    const size_t kept_fill = std::min<size_t>(static_cast<size_t>(c.fill), 5999);
    expect_text(s, std::string(kept_fill, 'a') + (c.stored ? "z" : ""));
  }
}

TEST(FixedString, AppendFirstWord) {
  // The word ends at a space, tab or line feed but not at a carriage return. The call returns the
  // new length, and with a non-null source an overflow length of 6000 comes back as 5999.
  const struct {
    const char* name;
    int fill;
    const char* source;
    int32_t expected_length;
    std::string expected_tail;
  } cases[] = {
      {"stops at a space", 0, "abc def", 3, "abc"},
      {"stops at a tab", 0, "ab\tc", 2, "ab"},
      {"stops at a line feed", 0, "ab\nc", 2, "ab"},
      {"takes the whole text without a blank", 2, "xyz", 5, "xyz"},
      {"a leading blank appends nothing", 0, " abc", 0, ""},
      {"a carriage return belongs to the word", 0, "a\rb c", 3, "a\rb"},
      {"null changes nothing", 4, nullptr, 4, ""},
      {"stops at 5999 characters", 5998, "xyz", 5999, "x"},
      {"nothing fits at 5999", 5999, "xyz", 5999, ""},
      {"a length of 6000 becomes 5999", 6000, "xyz", 5999, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ovix_fixed_string s;
    fill_with(s, c.fill);
    EXPECT_EQ(c.expected_length, s.append_first_word(c.source));
    EXPECT_EQ(c.expected_length, s.length);
    const size_t kept_fill = std::min<size_t>(static_cast<size_t>(c.fill), 5999);
    expect_text(s, std::string(kept_fill, 'a') + c.expected_tail);
  }
}

TEST(FixedString, NullFirstWordLeavesAnOverflowAlone) {
  ovix_fixed_string s;
  fill_with(s, 6000);
  // With a null source the overflow length of 6000 stays, while a non-null source in the table
  // above turns it into 5999.
  EXPECT_EQ(6000, s.append_first_word(nullptr));
  EXPECT_EQ(6000, s.length);
}

TEST(FixedString, ClearAllowsReuse) {
  ovix_fixed_string s;
  fill_with(s, 6000);
  s.clear();
  EXPECT_EQ(0, s.length);
  s.append("again");
  EXPECT_STREQ("again", s.text);
}

TEST(FixedString, DestroyLeavesDead) {
  ovix_fixed_string s("some path");
  s.destroy();
  EXPECT_STREQ("dead", s.text);
  EXPECT_EQ(4, s.length);
}

TEST(WipingFixedString, DestroyZeroesEverythingAfterDead) {
  ovix_wiping_fixed_string s;
  fill_with(s, 6000);
  s.destroy();
  EXPECT_STREQ("dead", s.text);
  EXPECT_EQ(4, s.length);
  // Byte 4 is the terminator after "dead", so the zero check starts at index 5 and runs to the end
  // of the storage.
  for (int i = 5; i < ovix_fixed_string::capacity; ++i) ASSERT_EQ(0, s.text[i]) << "at " << i;
}

TEST(WipingFixedString, DestructorWipesTheStorage) {
  // The wipe must survive optimisation even though the object is dying.
  alignas(ovix_wiping_fixed_string) unsigned char storage[sizeof(ovix_wiping_fixed_string)];
  auto* s = new (storage) ovix_wiping_fixed_string("key material that must not linger");
  // The offset of text inside the object, used to read the same bytes from storage once the object
  // is gone.
  const size_t offset = static_cast<size_t>(reinterpret_cast<unsigned char*>(s->text) - storage);
  s->~ovix_wiping_fixed_string();
  const std::string left(reinterpret_cast<const char*>(storage + offset), ovix_fixed_string::capacity);
  EXPECT_EQ(std::string::npos, left.find("material"));
  for (int i = 5; i < ovix_fixed_string::capacity; ++i) ASSERT_EQ(0, left[static_cast<size_t>(i)]) << "at " << i;
}

}  // namespace
