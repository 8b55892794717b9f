// How script text becomes the UTF-16 the readers receive, in each encoding
// setting, checked at the fake readers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dispatch.h"
#include "fake_speech_platform.h"
#include "text_encoding.h"

namespace orvalin::testing {
namespace {

using calls = std::vector<std::string>;

// In utf-8, each byte outside a valid sequence gives its own U+FFFD, including overlong forms,
// encoded surrogates and values above U+10FFFF. A valid lead cut short gives a single U+FFFD, so
// "\xd0\x9f\xe4\xb8" gives 041f fffd. Auto decodes UTF-8 only when the whole text is valid.
// Otherwise it widens every byte, so "\xd0\x9f\xe9" gives 00d0 009f 00e9.
struct conversion_case {
  const char* name;
  const char* text;
  // The units NVDA receives in each setting, as hex words.
  const char* as_auto;
  const char* as_utf8;
  const char* as_ansi;
};

// The fake's ANSI code page widens each byte as ISO 8859-1 does.
const conversion_case conversion_cases[] = {
    {"ASCII is the same in every setting", "hi!", "0068 0069 0021", "0068 0069 0021", "0068 0069 0021"},
    {"a lone ANSI byte: not UTF-8", "caf\xe9", "0063 0061 0066 00e9", "0063 0061 0066 fffd", "0063 0061 0066 00e9"},
    {"two-byte UTF-8", "caf\xc3\xa9", "0063 0061 0066 00e9", "0063 0061 0066 00e9", "0063 0061 0066 00c3 00a9"},
    {"Cyrillic", "\xd0\x9f\xd1\x80\xd0\xb8", "041f 0440 0438", "041f 0440 0438", "00d0 009f 00d1 0080 00d0 00b8"},
    {"CJK", "\xe4\xb8\xad\xe6\x96\x87", "4e2d 6587", "4e2d 6587", "00e4 00b8 00ad 00e6 0096 0087"},
    {"four bytes: a surrogate pair", "\xf0\x9f\x98\x80", "d83d de00", "d83d de00", "00f0 009f 0098 0080"},
    {"the highest code point", "\xf4\x8f\xbf\xbf", "dbff dfff", "dbff dfff", "00f4 008f 00bf 00bf"},
    {"U+FFFD spelt out is UTF-8", "\xef\xbf\xbd", "fffd", "fffd", "00ef 00bf 00bd"},
    {"overlong two bytes", "\xc0\xaf", "00c0 00af", "fffd fffd", "00c0 00af"},
    {"overlong three bytes", "\xe0\x80\xaf", "00e0 0080 00af", "fffd fffd fffd", "00e0 0080 00af"},
    {"overlong four bytes", "\xf0\x80\x80\xaf", "00f0 0080 0080 00af", "fffd fffd fffd fffd",
     "00f0 0080 0080 00af"},
    {"a surrogate encoded in UTF-8", "\xed\xa0\x80z", "00ed 00a0 0080 007a", "fffd fffd fffd 007a",
     "00ed 00a0 0080 007a"},
    {"above U+10FFFF", "\xf4\x90\x80\x80", "00f4 0090 0080 0080", "fffd fffd fffd fffd", "00f4 0090 0080 0080"},
    {"a sequence cut at the end: one U+FFFD", "\xd0\x9f\xe4\xb8", "00d0 009f 00e4 00b8", "041f fffd",
     "00d0 009f 00e4 00b8"},
    {"a four-byte sequence cut before a letter", "\xf0\x9f\x98x", "00f0 009f 0098 0078", "fffd 0078",
     "00f0 009f 0098 0078"},
    {"a stray continuation byte", "a\x80" "b", "0061 0080 0062", "0061 fffd 0062", "0061 0080 0062"},
    {"bytes that never begin a sequence", "\xc1\xf5\xff", "00c1 00f5 00ff", "fffd fffd fffd", "00c1 00f5 00ff"},
    {"valid UTF-8 beside a bad byte: ANSI in auto", "\xd0\x9f\xe9", "00d0 009f 00e9", "041f fffd",
     "00d0 009f 00e9"},
};

// Expects exactly three calls: the Dolphin test, the NVDA test and NVDA's speak. It returns the
// units after the "nvda.speak " prefix, which rfind at 0 checks. Any other shape, such as NVDA not
// being reached, gives "(not spoken)".
std::string units_heard(fake_readers& readers, const char* text, text_encoding encoding) {
  calls recorded;
  fake_speech_platform platform(readers, recorded);
  speech_options options;
  options.encoding = encoding;
  say_text(platform, text, false, options);
  if (recorded.size() != 3 || recorded[2].rfind("nvda.speak ", 0) != 0) return "(not spoken)";
  return recorded[2].substr(std::string("nvda.speak ").size());
}

// Dolphin is bound but never answers as running, so NVDA is always reached after one Dolphin test.
fake_readers nvda_runs() {
  fake_readers readers;
  readers.nvda_bound = true;
  readers.nvda_test_result = 0;
  readers.dolphin_bound = true;
  return readers;
}

TEST(speech_encoding, each_setting_gives_the_reader_these_units) {
  for (const conversion_case& c : conversion_cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from fresh readers, and the three settings then run one after another on
    // new platforms.
    fake_readers readers = nvda_runs();
    EXPECT_EQ(units_heard(readers, c.text, text_encoding::automatic), c.as_auto);
    EXPECT_EQ(units_heard(readers, c.text, text_encoding::utf8), c.as_utf8);
    EXPECT_EQ(units_heard(readers, c.text, text_encoding::ansi), c.as_ansi);
  }
}

// On a double-byte code page short ANSI text can look like UTF-8: auto never
// guesses there (the fake's double-byte page makes 0x3000 + the second byte).
TEST(speech_encoding, auto_is_ansi_on_a_double_byte_code_page) {
  fake_readers readers = nvda_runs();
  readers.double_byte_code_page = true;
  // "\xd0\x9f" is valid UTF-8, yet auto still goes through the double-byte page and turns the two
  // bytes into one unit. The utf-8 setting decodes the same bytes as 041f.
  EXPECT_EQ(units_heard(readers, "\xd0\x9f", text_encoding::automatic), "309f");
  EXPECT_EQ(units_heard(readers, "\xd0\x9f", text_encoding::utf8), "041f");
}

// Every reader receives the converted text: the UTF-16 readers, JAWS and
// Window-Eyes through their objects, the braille paths (JAWS's cleaning works
// on the converted units), and Speech Dispatcher in UTF-8.
TEST(speech_encoding, every_reader_and_braille_receive_the_converted_text) {
  const char* text = "\xd0\x9f\"\xf0\x9f\x98\x80";  // П"😀
  speech_options options;
  options.encoding = text_encoding::utf8;

  // The platform keeps seeing readers as it is reassigned, so each block below leaves one reader
  // alone and reads its call from recorded.back(). Dolphin's size is 2*7+2 = 16 for the seven
  // input bytes, so four units, the terminator and three spare zeros fill it.
  fake_readers readers;
  readers.dolphin_bound = true;
  readers.dolphin_system = 1;
  calls recorded;
  fake_speech_platform platform(readers, recorded);
  say_text(platform, text, false, options);
  EXPECT_EQ(recorded.back(), "dolphin.command size=16 code=1 buffer=041f 0022 d83d de00 0000 0000 0000 0000");

  readers = {};
  readers.jaws_object = true;
  readers.windows = {jaws_window};
  recorded.clear();
  say_text(platform, text, false, options);
  EXPECT_EQ(recorded.back(), "jaws.call SayString(%s, %i) u\"\\u041f\"\\ud83d\\ude00\" 0");
  recorded.clear();
  EXPECT_TRUE(show_braille(platform, text, options));
  EXPECT_EQ(recorded.back(), "jaws.call RunFunction(%s) u\"BrailleString(\"\\u041f'\\ud83d\\ude00\")\"");

  readers = {};
  // Window-Eyes receives the same escaped form as JAWS's speech.
  readers.window_eyes_object = true;
  readers.windows = {window_eyes_window};
  recorded.clear();
  say_text(platform, text, false, options);
  EXPECT_EQ(recorded.back(), "window_eyes.call SpeakString(%s) u\"\\u041f\"\\ud83d\\ude00\"");

  readers = {};
  // System Access speaks and shows braille with the raw units, quote included.
  readers.system_access_bound = true;
  readers.system_access_running = true;
  readers.system_access_braille_bound = true;
  recorded.clear();
  say_text(platform, text, false, options);
  EXPECT_EQ(recorded.back(), "system_access.say 041f 0022 d83d de00");
  recorded.clear();
  show_braille(platform, text, options);
  EXPECT_EQ(recorded.back(), "system_access.braille 041f 0022 d83d de00");

  readers = {};
  readers.nvda_bound = true;
  readers.nvda_test_result = 0;
  readers.nvda_braille_bound = true;
  recorded.clear();
  show_braille(platform, text, options);
  EXPECT_EQ(recorded.back(), "nvda.braille 041f 0022 d83d de00");

  readers = {};
  // A plain say to UI Automation queues the text rather than replacing what is queued.
  readers.ui_automation_bound = true;
  readers.ui_automation_listening = true;
  recorded.clear();
  say_text(platform, text, false, options);
  EXPECT_EQ(recorded.back(), "uia.notify queue 041f 0022 d83d de00");

  readers = {};
  readers.sapi_voice = true;
  // The fallback stays set for the Speech Dispatcher block below; the platform still stops at
  // Speech Dispatcher, which comes before SAPI.
  options.sapi_fallback = true;
  recorded.clear();
  say_text(platform, text, false, options);
  EXPECT_EQ(recorded.back(), "sapi.speak 041f 0022 d83d de00");

  // Speech Dispatcher takes UTF-8: a bad byte arrives as U+FFFD's bytes, and
  // ANSI text as the UTF-8 of its characters.
  readers = {};
  readers.speech_dispatcher_installed = true;
  readers.speech_dispatcher_running = true;
  recorded.clear();
  say_text(platform, "\xd0\x9f\xff\xf0\x9f\x98\x80", false, options);
  // The 0xff byte is not UTF-8, so it arrives as EF BF BD. The valid sequences around it pass
  // through unchanged.
  EXPECT_EQ(recorded.back(), "speechd.say \xd0\x9f\xef\xbf\xbd\xf0\x9f\x98\x80");
  options.encoding = text_encoding::ansi;
  recorded.clear();
  // Under ansi, 0xe9 widens to U+00E9 and reaches Speech Dispatcher as C3 A9.
  say_text(platform, "caf\xe9", false, options);
  EXPECT_EQ(recorded.back(), "speechd.say caf\xc3\xa9");
}

TEST(speech_encoding, names_of_the_settings) {
  text_encoding encoding = text_encoding::ansi;
  // Names must match exactly, including case. "UTF-8", "utf8" and a trailing space are all
  // refused, and encoding_name gives back the accepted spellings.
  EXPECT_TRUE(encoding_from_name("utf-8", &encoding));
  EXPECT_EQ(encoding, text_encoding::utf8);
  EXPECT_TRUE(encoding_from_name("auto", &encoding));
  EXPECT_EQ(encoding, text_encoding::automatic);
  EXPECT_TRUE(encoding_from_name("ansi", &encoding));
  EXPECT_EQ(encoding, text_encoding::ansi);
  for (const char* wrong : {"UTF-8", "utf8", "", "ansi ", "latin-1"}) {
    EXPECT_FALSE(encoding_from_name(wrong, &encoding)) << wrong;
  }
  EXPECT_STREQ(encoding_name(text_encoding::utf8), "utf-8");
  EXPECT_STREQ(encoding_name(text_encoding::ansi), "ansi");
  EXPECT_STREQ(encoding_name(text_encoding::automatic), "auto");
}

}  // namespace
}  // namespace orvalin::testing
