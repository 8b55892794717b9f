/*
 * Checks the name generator against known answers: its first steps from the default state, and the
 * characters drawn after two seed values are mixed in. It also checks that drawn characters cover
 * 32 symbols from '0' to 'v', and that the process-wide generator already differs from a fresh
 * one.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ovix/fixed_string.h"
#include "ovix/name_generator.h"

#include "known_answers.inc"

namespace {

TEST(NameGenerator, StepsFromTheInitialState) {
  ovix_name_generator generator;
  for (unsigned expected : name_generator_first_steps) EXPECT_EQ(expected, generator.step());
}

TEST(NameGenerator, SeedsAndDrawsCharacters) {
  ovix_name_generator generator;
  generator.mix_seed_value(-5);
  generator.mix_seed_value(127);
  ovix_fixed_string text("xx");
  // The 16 drawn characters are appended after the existing "xx".
  generator.append_random_chars(text, 16);
  EXPECT_EQ(std::string("xx") + name_generator_seeded_chars, text.text);
}

TEST(NameGenerator, UsesAllThirtyTwoCharacters) {
  ovix_name_generator generator;
  std::set<char> seen;
  for (int i = 0; i < 200; ++i) {
    ovix_fixed_string text;
    generator.append_random_chars(text, 6);
    ASSERT_EQ(6, text.length);
    seen.insert(text.text, text.text + 6);
  }
  EXPECT_EQ(32u, seen.size());
  EXPECT_EQ('0', *seen.begin());
  EXPECT_EQ('v', *seen.rbegin());
}

TEST(NameGenerator, ProcessGeneratorIsSeededBeforeMain) {
  ovix_name_generator unseeded;
  ovix_name_generator copy = ovix_process_name_generator();
  int equal = 0;
  for (int i = 0; i < 8; ++i) equal += copy.step() == unseeded.step();
  EXPECT_EQ(0, equal);

  // 5997 characters plus 6 drawn would overrun the buffer; the length stops at 5999 and the rest
  // is dropped.
  ovix_fixed_string text(std::string(5997, 'a').c_str());
  append_random_chars(text, 6);
  EXPECT_EQ(5999, text.length) << "characters beyond the buffer are dropped";
}

}  // namespace
