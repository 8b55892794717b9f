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
// JAWS is asked twice, first by its window and then by a get through its object. The cases below
// show the object test is skipped when the window is present, and both tests are skipped when the
// JAWS object is not bound.
const std::string jaws_object_test = "jaws.get SayString(%s,%i) \"\" 0";
const std::string window_eyes_window_test = "window GWMExternalControl/External Control";

// Binds the Dolphin, NVDA, JAWS and Window-Eyes entry points but sets nothing that makes any of
// them answer as running. With these readers every presence test is made and nothing is spoken, as
// the second case expects.
fake_readers all_present() {
  fake_readers readers;
  readers.dolphin_bound = true;
  readers.nvda_bound = true;
  readers.jaws_object = true;
  readers.window_eyes_object = true;
  return readers;
}

// Starts from all_present so each case sets only the fields it is about. The cases pass
// capture-less lambdas, which convert to this function pointer.
fake_readers all_present_and(void (*change)(fake_readers&)) {
  fake_readers readers = all_present();
  change(readers);
  return readers;
}

// Both lists include the presence tests made before speaking or silencing, in the order they
// happen, because each call runs its own round of tests.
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
       // Every reader runs here, yet only the Dolphin test is recorded, because the search stops
       // at the first reader found running. "hi" reaches Dolphin as 0068 0069 plus a terminating
       // 0000, which is three units or six bytes, hence size=6.
       r.dolphin_system = 1;
       r.nvda_test_result = 0;
       r.jaws_answer = 1;
       r.windows = {jaws_window, window_eyes_window};
     }),
     {dolphin_test, "dolphin.command size=6 code=1 buffer=0068 0069 0000"},
     {dolphin_test, "dolphin.action 141"}},
    {"Dolphin below 1 does not run: NVDA",
     all_present_and([](fake_readers& r) {
       // A Dolphin answer of -1 counts as not running, as 0 does later, and the search moves on.
       // An NVDA answer of 0 means NVDA is running.
       r.dolphin_system = -1;
       r.nvda_test_result = 0;
       r.windows = {jaws_window, window_eyes_window};
     }),
     {dolphin_test, nvda_test, "nvda.speak 0068 0069"},
     {dolphin_test, nvda_test, "nvda.cancel"}},
    {"NVDA answering non-zero does not run: JAWS by its window, no object call",
     all_present_and([](fake_readers& r) {
       // An NVDA answer of 1717 counts as not running. The JAWS window alone then decides that
       // JAWS runs, so no object call appears even though jaws_answer is 0. Speaking passes the
       // text with 0, while stopping passes an empty string with 1.
       r.nvda_test_result = 1717;
       r.jaws_answer = 0;
       r.windows = {jaws_window, window_eyes_window};
     }),
     {dolphin_test, nvda_test, jaws_window_test, "jaws.call SayString(%s, %i) u\"hi\" 0"},
     {dolphin_test, nvda_test, jaws_window_test, "jaws.call SayString(%s,%i) \"\" 1"}},
    {"JAWS without its window answers through its object",
     all_present_and([](fake_readers& r) {
       // Without its window, JAWS is asked through its object, and a non-zero answer, here -1,
       // counts as running.
       r.jaws_answer = -1;
       r.windows = {window_eyes_window};
     }),
     {dolphin_test, nvda_test, jaws_window_test, jaws_object_test, "jaws.call SayString(%s, %i) u\"hi\" 0"},
     {dolphin_test, nvda_test, jaws_window_test, jaws_object_test, "jaws.call SayString(%s,%i) \"\" 1"}},
    {"JAWS answering 0: Window-Eyes",
     all_present_and([](fake_readers& r) { r.windows = {window_eyes_window}; }),
     {dolphin_test, nvda_test, jaws_window_test, jaws_object_test, window_eyes_window_test,
      "window_eyes.call SpeakString(%s) u\"hi\""},
     {dolphin_test, nvda_test, jaws_window_test, jaws_object_test, window_eyes_window_test,
      "window_eyes.call silence"}},
    {"a failed JAWS call counts as not running",
     all_present_and([](fake_readers& r) {
       // The get fails, so the answer of 1 is never used and JAWS counts as not running; the
       // search goes on to Window-Eyes.
       r.jaws_get_value_fails = true;
       r.jaws_answer = 1;
       r.windows = {window_eyes_window};
     }),
     {dolphin_test, nvda_test, jaws_window_test, jaws_object_test, window_eyes_window_test,
      "window_eyes.call SpeakString(%s) u\"hi\""},
     {dolphin_test, nvda_test, jaws_window_test, jaws_object_test, window_eyes_window_test,
      "window_eyes.call silence"}},
    {"JAWS window without the JAWS object is not tested",
     all_present_and([](fake_readers& r) {
       // The JAWS window is present but the JAWS object is not bound, so neither JAWS test is made
       // and the search passes straight to the Window-Eyes test.
       r.jaws_object = false;
       r.windows = {jaws_window, window_eyes_window};
     }),
     {dolphin_test, nvda_test, window_eyes_window_test, "window_eyes.call SpeakString(%s) u\"hi\""},
     {dolphin_test, nvda_test, window_eyes_window_test, "window_eyes.call silence"}},
    {"Window-Eyes window without the Window-Eyes object speaks nowhere",
     all_present_and([](fake_readers& r) {
       // Without the Window-Eyes object even its window test is skipped, so the round ends after
       // the JAWS object test with nothing spoken or silenced.
       r.window_eyes_object = false;
       r.windows = {window_eyes_window};
     }),
     {dolphin_test, nvda_test, jaws_window_test, jaws_object_test},
     {dolphin_test, nvda_test, jaws_window_test, jaws_object_test}},
};

// Each case builds a fresh record and platform. The record is cleared between say and stop, so
// each expected list holds that call's own round of tests.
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
  // The test relies on the platform seeing changes made to readers after construction. The first
  // say records all five tests and speaks nowhere; once NVDA answers 0, the second say stops at
  // NVDA.
  fake_readers readers = all_present();
  calls recorded;
  fake_speech_platform platform(readers, recorded);
  say_text(platform, "a");
  readers.nvda_test_result = 0;
  say_text(platform, "b");
  EXPECT_EQ(recorded, (calls{dolphin_test, nvda_test, jaws_window_test, jaws_object_test, window_eyes_window_test,
                             dolphin_test, nvda_test, "nvda.speak 0062"}));
}

// The Dolphin and NVDA calls are checked separately because Dolphin receives a sized,
// zero-terminated buffer while NVDA receives only the units.
struct text_case {
  const char* name;
  const char* text;
  bool double_byte_code_page;
  std::string dolphin_call;
  std::string nvda_call;
};

// Dolphin's size is twice the input byte count plus 2. For example, "caf\xe9" gives four units,
// then 0000, and size 10. In the double-byte case, three bytes make only two units, yet the buffer
// still spans 2*3+2 = 8 bytes, so the units past the terminator stay zero. A null text is treated
// as an empty one.
const text_case text_cases[] = {
    {"empty text", "", false, "dolphin.command size=2 code=1 buffer=0000", "nvda.speak "},
    {"null text counts as empty", nullptr, false, "dolphin.command size=2 code=1 buffer=0000", "nvda.speak "},
    {"one byte above 0x7f", "\xe9", false, "dolphin.command size=4 code=1 buffer=00e9 0000", "nvda.speak 00e9"},
    {"text of n bytes: 2n+2 bytes", "caf\xe9", false,
     "dolphin.command size=10 code=1 buffer=0063 0061 0066 00e9 0000", "nvda.speak 0063 0061 0066 00e9"},
    {"fewer units than bytes leave zeros", "\x82\xa0x", true,
     "dolphin.command size=8 code=1 buffer=30a0 0078 0000 0000", "nvda.speak 30a0 0078"},
};

// Both checks share one platform. Setting dolphin_system to 0 makes the Dolphin test fail, so
// NVDA, now bound and answering 0, speaks the same text.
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

// These two queries are checked on their own, outside say and stop. With nothing bound, both
// answer false.
TEST(speech_dispatch, window_eyes_window_and_dolphin_presence_for_the_plain_exports) {
  fake_readers readers;
  calls recorded;
  fake_speech_platform platform(readers, recorded);
  EXPECT_FALSE(window_eyes_window_exists(platform));
  EXPECT_FALSE(dolphin_running(platform));
  readers.windows = {window_eyes_window};  // the window alone counts, without the object
  readers.dolphin_bound = true;
  // A Dolphin answer of 2 counts as running here, and 0 does not, just as in the say cases.
  readers.dolphin_system = 2;
  EXPECT_TRUE(window_eyes_window_exists(platform));
  EXPECT_TRUE(dolphin_running(platform));
  readers.dolphin_system = 0;
  EXPECT_FALSE(dolphin_running(platform));
}


// These are the tests that follow Window-Eyes. The cases below fix their order: System Access
// first, then UI Automation only when bound, then Speech Dispatcher, then SAPI only when the
// fallback is on.
const std::string system_access_test = "system_access.running";
const std::string speech_dispatcher_test = "speechd.ready";
const std::string sapi_test = "sapi.ready";
const std::string ui_automation_test = "uia.present";

// Every reader, each with what it is asked, how it is silenced and how it
// speaks. The interrupting say silences the reader it speaks through, once,
// right before speaking, after a single round of presence tests.
struct interrupt_case {
  const char* name;
  fake_readers readers;
  // Copied into speech_options; without it the SAPI test is never made, even when a voice exists.
  bool sapi_fallback;
  const char* reader;  // what reader_name reports, null for none
  calls tests;         // the presence tests up to the running reader
  calls silence;       // what stop_speech sends it
  calls speak;         // what say_text("hi") sends it
  // What say_text("hi", true) sends it instead of silence then speak, for a
  // reader whose speaking replaces what is queued by itself.
  calls replacing_speak = {};
};

// Adds a bound System Access, an installed Speech Dispatcher and a SAPI voice on top of
// all_present. None of them runs unless the change says so, except that SAPI with a voice speaks
// once the fallback is on.
fake_readers later_readers(void (*change)(fake_readers&)) {
  fake_readers readers = all_present();
  readers.system_access_bound = true;
  readers.speech_dispatcher_installed = true;
  readers.sapi_voice = true;
  change(readers);
  return readers;
}

// The full round of tests through Window-Eyes when none of the first four readers runs; later
// cases append their own tests to it.
const calls all_windows_tests = {dolphin_test, nvda_test, jaws_window_test, jaws_object_test, window_eyes_window_test};
// Takes lines by value so the shared lists stay unchanged. For example, with({a}, {b, c}) returns
// {a, b, c}.
calls with(calls lines, const calls& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

const interrupt_case interrupt_cases[] = {
    {"nothing runs, SAPI off", later_readers([](fake_readers&) {}), false, nullptr,
     with(all_windows_tests, {system_access_test, speech_dispatcher_test}), {}, {}},
    {"nothing runs, SAPI on", later_readers([](fake_readers&) {}), true, "SAPI",
     with(all_windows_tests, {system_access_test, speech_dispatcher_test, sapi_test}), {"sapi.purge"},
     {"sapi.speak 0068 0069"}},
    {"SAPI on without a voice", later_readers([](fake_readers& r) { r.sapi_voice = false; }), true, nullptr,
     with(all_windows_tests, {system_access_test, speech_dispatcher_test, sapi_test}), {}, {}},
    {"UI Automation comes before Speech Dispatcher and SAPI; interrupting replaces what is queued",
     later_readers([](fake_readers& r) {
       // A listening UI Automation ends the search before the Speech Dispatcher and SAPI tests.
       // Its silence is a replace with empty text, and an interrupting say sends one replace
       // carrying the text instead of silence then speak.
       r.speech_dispatcher_running = true;
       r.ui_automation_bound = true;
       r.ui_automation_listening = true;
     }),
     true, "UI Automation", with(all_windows_tests, {system_access_test, ui_automation_test}),
     {"uia.notify replace "}, {"uia.notify queue 0068 0069"}, {"uia.notify replace 0068 0069"}},
    {"UI Automation bound but nobody listening: Speech Dispatcher", later_readers([](fake_readers& r) {
       // Bound but not listening, UI Automation is tested and passed over. Speech Dispatcher then
       // speaks "hi" as bytes rather than as units.
       r.speech_dispatcher_running = true;
       r.ui_automation_bound = true;
     }),
     true, "Speech Dispatcher", with(all_windows_tests, {system_access_test, ui_automation_test, speech_dispatcher_test}),
     {"speechd.cancel"}, {"speechd.say hi"}},
    {"System Access comes before UI Automation", later_readers([](fake_readers& r) {
       // A running System Access ends the search right after its own test, so the UI Automation
       // test is never made.
       r.system_access_running = true;
       r.ui_automation_bound = true;
       r.ui_automation_listening = true;
     }),
     true, "System Access", with(all_windows_tests, {system_access_test}), {"system_access.stop"},
     {"system_access.say 0068 0069"}},
    {"Speech Dispatcher comes before SAPI", later_readers([](fake_readers& r) { r.speech_dispatcher_running = true; }),
     true, "Speech Dispatcher", with(all_windows_tests, {system_access_test, speech_dispatcher_test}),
     {"speechd.cancel"}, {"speechd.say hi"}},
    {"System Access comes before Speech Dispatcher", later_readers([](fake_readers& r) {
       r.speech_dispatcher_running = true;
       r.system_access_running = true;
     }),
     true, "System Access", with(all_windows_tests, {system_access_test}), {"system_access.stop"},
     {"system_access.say 0068 0069"}},
    {"Window-Eyes comes before System Access", later_readers([](fake_readers& r) {
       // The Window-Eyes window with its object ends the search at the window test, so the System
       // Access test is never reached.
       r.system_access_running = true;
       r.windows = {window_eyes_window};
     }),
     true, "Window-Eyes", all_windows_tests, {"window_eyes.call silence"},
     {"window_eyes.call SpeakString(%s) u\"hi\""}},
    {"JAWS", later_readers([](fake_readers& r) { r.jaws_answer = 1; }), true, "JAWS",
     {dolphin_test, nvda_test, jaws_window_test, jaws_object_test}, {"jaws.call SayString(%s,%i) \"\" 1"},
     {"jaws.call SayString(%s, %i) u\"hi\" 0"}},
    {"NVDA", later_readers([](fake_readers& r) { r.nvda_test_result = 0; }), true, "NVDA", {dolphin_test, nvda_test},
     {"nvda.cancel"}, {"nvda.speak 0068 0069"}},
    {"Dolphin", later_readers([](fake_readers& r) { r.dolphin_system = 1; }), true, "Dolphin", {dolphin_test},
     {"dolphin.action 141"}, {"dolphin.command size=6 code=1 buffer=0068 0069 0000"}},
};

// first_running_reader records only the tests, and a null name is compared as "(none)". The
// interrupting say, the plain say and stop then each repeat the same round of tests before their
// own calls.
TEST(speech_dispatch, every_reader_named_silenced_and_interrupted) {
  for (const interrupt_case& c : interrupt_cases) {
    SCOPED_TRACE(c.name);
    calls recorded;
    fake_speech_platform platform(c.readers, recorded);
    speech_options options;
    options.sapi_fallback = c.sapi_fallback;
    const char* name = reader_name(first_running_reader(platform, options));
    EXPECT_EQ(std::string(name ? name : "(none)"), std::string(c.reader ? c.reader : "(none)"));
    EXPECT_EQ(recorded, c.tests);
    recorded.clear();
    say_text(platform, "hi", true, options);
    // When no reader runs, silence and speak are empty, so only the tests remain.
    EXPECT_EQ(recorded, c.replacing_speak.empty() ? with(with(c.tests, c.silence), c.speak)
                                                  : with(c.tests, c.replacing_speak));
    recorded.clear();
    say_text(platform, "hi", false, options);
    EXPECT_EQ(recorded, with(c.tests, c.speak));
    recorded.clear();
    stop_speech(platform, options);
    EXPECT_EQ(recorded, with(c.tests, c.silence));
  }
}

struct braille_case {
  const char* name;
  fake_readers readers;
  // Whether show_braille reported that a reader took the text.
  bool taken;
  calls calls_made;
};

// JAWS receives braille through RunFunction, with the text inside double quotes in a BrailleString
// call. This is why the cleaning cases below turn the text's own double quotes into apostrophes.
const std::string jaws_braille_hi = "jaws.call RunFunction(%s) u\"BrailleString(\"hi\")\"";

const braille_case braille_cases[] = {
    {"no reader can", later_readers([](fake_readers& r) {
       // In this case the braille search never tests Dolphin, Speech Dispatcher or Window-Eyes,
       // even when they run. It tests NVDA only if its braille entry is bound, then JAWS, and then
       // System Access.
       r.system_access_braille_bound = true;
       r.dolphin_system = 1;
       r.speech_dispatcher_running = true;
       r.windows = {window_eyes_window};
     }),
     false, {jaws_window_test, jaws_object_test, system_access_test}},
    {"NVDA runs, but its client has no braille entry: JAWS",
     later_readers([](fake_readers& r) {
       // With no NVDA braille entry, the NVDA test is not even made; JAWS, found by its window,
       // takes the text.
       r.nvda_test_result = 0;
       r.windows = {jaws_window};
     }),
     true, {jaws_window_test, jaws_braille_hi}},
    {"NVDA with a braille entry comes first", later_readers([](fake_readers& r) {
       // NVDA with a braille entry wins before JAWS and System Access, which are both present and
       // are never asked.
       r.nvda_test_result = 0;
       r.nvda_braille_bound = true;
       r.windows = {jaws_window};
       r.system_access_running = true;
       r.system_access_braille_bound = true;
     }),
     true, {nvda_test, "nvda.braille 0068 0069"}},
    {"System Access", later_readers([](fake_readers& r) {
       r.nvda_braille_bound = true;
       r.system_access_running = true;
       r.system_access_braille_bound = true;
     }),
     true, {nvda_test, jaws_window_test, jaws_object_test, system_access_test, "system_access.braille 0068 0069"}},
    {"System Access without its braille entry is not asked", later_readers([](fake_readers& r) {
       // A running System Access without its braille entry is not tested, so nothing takes the
       // text and false is returned.
       r.system_access_running = true;
     }),
     false, {jaws_window_test, jaws_object_test}},
};

TEST(speech_dispatch, braille_goes_to_the_first_running_reader_that_can_show_it) {
  for (const braille_case& c : braille_cases) {
    SCOPED_TRACE(c.name);
    calls recorded;
    fake_speech_platform platform(c.readers, recorded);
    EXPECT_EQ(show_braille(platform, "hi"), c.taken);
    EXPECT_EQ(recorded, c.calls_made);
  }
}

struct cleaning_case {
  const char* name;
  std::u16string text;
  std::u16string cleaned;
};

// Units below U+0020, zero included, are dropped, and U+007F is kept. At most 1000 units are kept,
// counted after dropping. A surrogate pair that would reach unit 1001 is left out whole: 999 y's
// plus a pair stops at 999 units.
const cleaning_case cleaning_cases[] = {
    {"quotes become apostrophes", u"say \"hi\"", u"say 'hi'"},
    {"backslashes and parentheses stay", u"a\\\")b\\", u"a\\')b\\"},
    {"characters below U+0020 are dropped", std::u16string(u"a\u0001b\tc\nd\re\u001f", 10) + u"f\u007f",
     u"abcdef\u007f"},
    {"a zero unit is dropped too", std::u16string(u"a\0b", 3), u"ab"},
    {"cut at 1,000", std::u16string(1500, u'x'), std::u16string(1000, u'x')},
    {"dropped characters do not count", u"\n" + std::u16string(999, u'y') + u"\nzw", std::u16string(999, u'y') + u"z"},
    {"a pair is never split", std::u16string(999, u'y') + u"\U0001F600", std::u16string(999, u'y')},
    {"a pair that fits stays", std::u16string(998, u'y') + u"\U0001F600!", std::u16string(998, u'y') + u"\U0001F600"},
    {"empty", u"", u""},
};

TEST(speech_dispatch, jaws_braille_text_is_made_inert) {
  for (const cleaning_case& c : cleaning_cases) {
    SCOPED_TRACE(c.name);
    // out is one unit longer than the input and filled with '#', so the test can see both how many
    // units were written and the zero placed right after them.
    std::u16string out(c.text.size() + 1, u'#');
    size_t written = clean_jaws_braille_text(c.text.data(), c.text.size(), out.data());
    EXPECT_EQ(out.substr(0, written), c.cleaned);
    // The terminator goes at out[written], so the output buffer needs room for the input size plus
    // one.
    EXPECT_EQ(out[written], u'\0');
  }
}

}  // namespace
}  // namespace orvalin::testing
