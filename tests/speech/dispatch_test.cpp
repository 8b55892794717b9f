// The reader order, the presence tests and what each reader receives, against
// a recording fake platform.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dispatch.h"
#include "fake_speech_platform.h"

namespace orvalin::testing {
namespace {

using calls = std::vector<std::string>;

const std::string dolphin_test = "dolphin.get_system";
const std::string nvda_test = "nvda.test";
const std::string jaws_window_test = "window JFWUI2/JAWS";
const std::string jaws_object_test = "jaws.get SayString(%s,%i) \"\" 0";
const std::string window_eyes_window_test = "window GWMExternalControl/External Control";

fake_readers all_present() {
  fake_readers readers;
  readers.dolphin_bound = true;
  readers.nvda_bound = true;
  readers.jaws_object = true;
  readers.window_eyes_object = true;
  return readers;
}

fake_readers all_present_and(void (*change)(fake_readers&)) {
  fake_readers readers = all_present();
  change(readers);
  return readers;
}

struct reader_order_case {
  const char* name;
  fake_readers readers;
  calls say_hi;  // what say("hi") calls
  calls stop;    // what stop calls
};

const reader_order_case reader_order_cases[] = {
    {"nothing bound calls nothing", {}, {}, {}},
    {"all present, none running: every test, nothing spoken",
     all_present(),
     {dolphin_test, nvda_test, jaws_window_test, jaws_object_test, window_eyes_window_test},
     {dolphin_test, nvda_test, jaws_window_test, jaws_object_test, window_eyes_window_test}},
    {"all running: only Dolphin",
     all_present_and([](fake_readers& r) {
       r.dolphin_system = 1;
       r.nvda_test_result = 0;
       r.jaws_answer = 1;
       r.windows = {jaws_window, window_eyes_window};
     }),
     {dolphin_test, "dolphin.command size=6 code=1 buffer=0068 0069 0000"},
     {dolphin_test, "dolphin.action 141"}},
    {"Dolphin below 1 does not run: NVDA",
     all_present_and([](fake_readers& r) {
       r.dolphin_system = -1;
       r.nvda_test_result = 0;
       r.windows = {jaws_window, window_eyes_window};
     }),
     {dolphin_test, nvda_test, "nvda.speak 0068 0069"},
     {dolphin_test, nvda_test, "nvda.cancel"}},
    {"NVDA answering non-zero does not run: JAWS by its window, no object call",
     all_present_and([](fake_readers& r) {
       r.nvda_test_result = 1717;
       r.jaws_answer = 0;
       r.windows = {jaws_window, window_eyes_window};
     }),
     {dolphin_test, nvda_test, jaws_window_test, "jaws.call SayString(%s, %i) \"hi\" 0"},
     {dolphin_test, nvda_test, jaws_window_test, "jaws.call SayString(%s,%i) \"\" 1"}},
    {"JAWS without its window answers through its object",
     all_present_and([](fake_readers& r) {
       r.jaws_answer = -1;
       r.windows = {window_eyes_window};
     }),
     {dolphin_test, nvda_test, jaws_window_test, jaws_object_test, "jaws.call SayString(%s, %i) \"hi\" 0"},
     {dolphin_test, nvda_test, jaws_window_test, jaws_object_test, "jaws.call SayString(%s,%i) \"\" 1"}},
    {"JAWS answering 0: Window-Eyes",
     all_present_and([](fake_readers& r) { r.windows = {window_eyes_window}; }),
     {dolphin_test, nvda_test, jaws_window_test, jaws_object_test, window_eyes_window_test,
      "window_eyes.call SpeakString(%s) \"hi\""},
     {dolphin_test, nvda_test, jaws_window_test, jaws_object_test, window_eyes_window_test,
      "window_eyes.call silence"}},
    {"a failed JAWS call counts as not running",
     all_present_and([](fake_readers& r) {
       r.jaws_get_value_fails = true;
       r.jaws_answer = 1;
       r.windows = {window_eyes_window};
     }),
     {dolphin_test, nvda_test, jaws_window_test, jaws_object_test, window_eyes_window_test,
      "window_eyes.call SpeakString(%s) \"hi\""},
     {dolphin_test, nvda_test, jaws_window_test, jaws_object_test, window_eyes_window_test,
      "window_eyes.call silence"}},
    {"JAWS window without the JAWS object is not tested",
     all_present_and([](fake_readers& r) {
       r.jaws_object = false;
       r.windows = {jaws_window, window_eyes_window};
     }),
     {dolphin_test, nvda_test, window_eyes_window_test, "window_eyes.call SpeakString(%s) \"hi\""},
     {dolphin_test, nvda_test, window_eyes_window_test, "window_eyes.call silence"}},
    {"Window-Eyes window without the Window-Eyes object speaks nowhere",
     all_present_and([](fake_readers& r) {
       r.window_eyes_object = false;
       r.windows = {window_eyes_window};
     }),
     {dolphin_test, nvda_test, jaws_window_test, jaws_object_test},
     {dolphin_test, nvda_test, jaws_window_test, jaws_object_test}},
};

TEST(speech_dispatch, first_running_reader_alone_speaks_and_is_silenced) {
  for (const reader_order_case& c : reader_order_cases) {
    SCOPED_TRACE(c.name);
    calls recorded;
    fake_speech_platform platform(c.readers, recorded);
    say_text(platform, "hi");
    EXPECT_EQ(recorded, c.say_hi);
    recorded.clear();
    stop_speech(platform);
    EXPECT_EQ(recorded, c.stop);
  }
}

// The tests run afresh on every call: a reader that starts between two calls
// is used by the second.
TEST(speech_dispatch, reader_started_between_calls_is_used) {
  fake_readers readers = all_present();
  calls recorded;
  fake_speech_platform platform(readers, recorded);
  say_text(platform, "a");
  readers.nvda_test_result = 0;
  say_text(platform, "b");
  EXPECT_EQ(recorded, (calls{dolphin_test, nvda_test, jaws_window_test, jaws_object_test, window_eyes_window_test,
                             dolphin_test, nvda_test, "nvda.speak 0062"}));
}

struct text_case {
  const char* name;
  const char* text;
  bool double_byte_code_page;
  std::string dolphin_call;
  std::string nvda_call;
};

const text_case text_cases[] = {
    {"empty text", "", false, "dolphin.command size=2 code=1 buffer=0000", "nvda.speak "},
    {"null text counts as empty", nullptr, false, "dolphin.command size=2 code=1 buffer=0000", "nvda.speak "},
    {"one byte above 0x7f", "\xe9", false, "dolphin.command size=4 code=1 buffer=00e9 0000", "nvda.speak 00e9"},
    {"text of n bytes: 2n+2 bytes", "caf\xe9", false,
     "dolphin.command size=10 code=1 buffer=0063 0061 0066 00e9 0000", "nvda.speak 0063 0061 0066 00e9"},
    {"fewer units than bytes leave zeros", "\x82\xa0x", true,
     "dolphin.command size=8 code=1 buffer=30a0 0078 0000 0000", "nvda.speak 30a0 0078"},
};

TEST(speech_dispatch, text_reaches_dolphin_and_nvda_converted) {
  for (const text_case& c : text_cases) {
    SCOPED_TRACE(c.name);
    fake_readers readers;
    readers.dolphin_bound = true;
    readers.dolphin_system = 1;
    readers.double_byte_code_page = c.double_byte_code_page;
    calls recorded;
    fake_speech_platform platform(readers, recorded);
    say_text(platform, c.text);
    EXPECT_EQ(recorded, (calls{dolphin_test, c.dolphin_call}));

    readers.dolphin_system = 0;
    readers.nvda_bound = true;
    readers.nvda_test_result = 0;
    recorded.clear();
    say_text(platform, c.text);
    EXPECT_EQ(recorded, (calls{dolphin_test, nvda_test, c.nvda_call}));
  }
}

TEST(speech_dispatch, window_eyes_window_and_dolphin_presence_for_the_plain_exports) {
  fake_readers readers;
  calls recorded;
  fake_speech_platform platform(readers, recorded);
  EXPECT_FALSE(window_eyes_window_exists(platform));
  EXPECT_FALSE(dolphin_running(platform));
  readers.windows = {window_eyes_window};  // the window alone counts, without the object
  readers.dolphin_bound = true;
  readers.dolphin_system = 2;
  EXPECT_TRUE(window_eyes_window_exists(platform));
  EXPECT_TRUE(dolphin_running(platform));
  readers.dolphin_system = 0;
  EXPECT_FALSE(dolphin_running(platform));
}

}  // namespace
}  // namespace orvalin::testing
