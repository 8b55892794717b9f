#include "ovix/fixed_string.h"

#include <gtest/gtest.h>

#include <string>

TEST(FixedString, NullSourceGivesEmptyAndAppendNullGivesNullText) {
  ovix_fixed_string s(nullptr);
  EXPECT_EQ(0, s.length);
  s.append(nullptr);
  EXPECT_STREQ("(null)", s.text);
  EXPECT_EQ(6, s.length);
}

TEST(FixedString, CapacityBoundaries) {
  const std::string fits(5999, 'a');
  ovix_fixed_string s;
  s.append(fits.c_str());
  EXPECT_EQ(5999, s.length);

  const std::string overflows(6000, 'b');
  ovix_fixed_string t;
  t.append(overflows.c_str());
  EXPECT_EQ(6000, t.length);
  EXPECT_EQ(0, t.text[5999]);
  EXPECT_EQ(std::string(5999, 'b'), t.text);
  t.append("x");
  t.append_char('y');
  EXPECT_EQ(6000, t.length);
  EXPECT_EQ(std::string(5999, 'b'), t.text);
  EXPECT_EQ(5999, t.append_first_word("z"));
}
