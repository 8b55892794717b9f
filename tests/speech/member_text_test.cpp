// Splitting automation member texts into the member name and argument markers.
#include <gtest/gtest.h>

#include <string>

#include "member_text.h"

namespace orvalin {
namespace {

struct member_case {
  const char* text;
  bool valid;
  const char* name;
  const char* markers;
};

const member_case member_cases[] = {
    {"SayString(%s, %i)", true, "SayString", "si"},
    {"SayString(%s,%i)", true, "SayString", "si"},
    {"SpeakString(%s)", true, "SpeakString", "s"},
    {"silence", true, "silence", ""},
    {"Rate=%i", true, "Rate", "i"},
    {"Say Now(%s)", true, "Say", "s"},
    {"F(%5d, 100%, %%s)", true, "F", "s"},  // '%' before a non-letter is no marker
    {"F(%s%i%s%i%s%i%s%i)", true, "F", "sisisisi"},
    {"F(%s%i%s%i%s%i%s%i%s)", false, "F", "sisisisi"},  // more markers than any member takes
    {"(%s)", false, "", "s"},
    {"", false, "", ""},
};

TEST(speech_member_text, name_and_markers) {
  for (const member_case& c : member_cases) {
    SCOPED_TRACE(c.text);
    member_text parsed(c.text);
    EXPECT_EQ(parsed.valid(), c.valid);
    if (c.valid) {
      EXPECT_EQ(std::string(parsed.name()), c.name);
      EXPECT_EQ(std::string(parsed.markers()), c.markers);
    }
  }
  EXPECT_FALSE(member_text(nullptr).valid());
}

}  // namespace
}  // namespace orvalin
