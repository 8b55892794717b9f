/*
 * Implements a fake speech platform that holds references to a test's fake_readers and call list.
 * Each entry first checks that the configured reader state allows the call. If it does not, the
 * entry reports a non-fatal gtest failure but still goes on. It then appends a short text line to
 * the shared calls vector and returns the configured answer. UTF-16 text is logged as hex words,
 * so expectations compare exact code units. open_speech_platform and close_speech_platform build
 * fakes over the single world(), log "open" and "close", and keep open_platforms balanced. Changes
 * a test makes to world().readers after opening are seen by later calls.
 */
#include "fake_speech_platform.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace orvalin::testing {
namespace {

// Any value other than jaws is named window_eyes.
const char* object_name(reader_object which) { return which == reader_object::jaws ? "jaws" : "window_eyes"; }

// Puts a blank before each argument. Text goes in quotes, with a null pointer shown as (null);
// wide text gets a u prefix; any other kind prints its integer. For example, text "hi" followed by
// integer 5 yields ` "hi" 5`.
std::string describe_args(automation_args args) {
  std::string text;
  for (const automation_arg& arg : args) {
    if (arg.type == automation_arg::kind::text) {
      text += " \"" + std::string(arg.text ? arg.text : "(null)") + "\"";
    } else if (arg.type == automation_arg::kind::wide_text) {
      // Printable ASCII as it is, anything else as \uXXXX.
      text += " u\"";
      for (const char16_t* unit = arg.wide_text; unit && *unit; ++unit) {
        if (*unit >= 0x20 && *unit < 0x7f) {
          text += static_cast<char>(*unit);
        } else {
          // Eight bytes hold a backslash, u, four hex digits and the terminator, because a
          // char16_t never exceeds 0xffff.
          char code[8];
          std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(*unit));
          text += code;
        }
      }
      text += "\"";
    } else {
      text += " " + std::to_string(arg.integer);
    }
  }
  return text;
}

}  // namespace

// Prints exactly count units and does not stop at a zero unit, so an embedded or trailing
// terminator shows as 0000. A count of 0 gives an empty string.
std::string hex_units(const char16_t* units, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    // Eight bytes fit a separating blank, four digits and the terminator.
    char word[8];
    std::snprintf(word, sizeof word, "%s%04x", i ? " " : "", static_cast<unsigned>(units[i]));
    text += word;
  }
  return text;
}

// Counts up to the terminator, which is left out of the output. The loop reads text[0], so text
// must not be null.
std::string hex_text(const char16_t* text) {
  size_t length = 0;
  while (text[length]) ++length;
  return hex_units(text, length);
}

int32_t fake_speech_platform::dolphin_get_system() {
  // ADD_FAILURE does not return, so the call is still logged and answered, and the test sees both
  // the fault and the call order.
  if (!readers_.dolphin_bound) ADD_FAILURE() << "a Dolphin entry was called while unbound";
  calls_.push_back("dolphin.get_system");
  return readers_.dolphin_system;
}

void fake_speech_platform::dolphin_command(const char16_t* buffer, int32_t buffer_bytes, int32_t command) {
  if (!readers_.dolphin_bound) ADD_FAILURE() << "a Dolphin entry was called while unbound";
  // The byte size is halved into units, so 6 bytes log 3 units and an odd trailing byte is left
  // out.
  calls_.push_back("dolphin.command size=" + std::to_string(buffer_bytes) + " code=" + std::to_string(command) +
                   " buffer=" + hex_units(buffer, static_cast<size_t>(buffer_bytes) / 2));
}

void fake_speech_platform::dolphin_action(int32_t action) {
  if (!readers_.dolphin_bound) ADD_FAILURE() << "a Dolphin entry was called while unbound";
  calls_.push_back("dolphin.action " + std::to_string(action));
}

int32_t fake_speech_platform::nvda_test_if_running() {
  if (!readers_.nvda_bound) ADD_FAILURE() << "an NVDA entry was called while unbound";
  calls_.push_back("nvda.test");
  return readers_.nvda_test_result;
}

void fake_speech_platform::nvda_speak_text(const char16_t* text) {
  if (!readers_.nvda_bound) ADD_FAILURE() << "an NVDA entry was called while unbound";
  // Measures the text the same way hex_text does.
  size_t length = 0;
  while (text[length]) ++length;
  calls_.push_back("nvda.speak " + hex_units(text, length));
}

void fake_speech_platform::nvda_cancel_speech() {
  if (!readers_.nvda_bound) ADD_FAILURE() << "an NVDA entry was called while unbound";
  calls_.push_back("nvda.cancel");
}

void fake_speech_platform::nvda_braille_message(const char16_t* text) {
  // Braille needs NVDA itself bound as well as its braille entry.
  if (!readers_.nvda_bound || !readers_.nvda_braille_bound) ADD_FAILURE() << "NVDA's braille entry called while unbound";
  calls_.push_back("nvda.braille " + hex_text(text));
}

speaking_answer fake_speech_platform::nvda_speaking() {
  if (!readers_.nvda_bound) ADD_FAILURE() << "an NVDA entry was called while unbound";
  calls_.push_back("nvda.speaking");
  return readers_.nvda_speaking;
}

bool fake_speech_platform::ui_automation_present() {
  // When the entry is unbound, the platform answers false without logging anything and without a
  // failure, so the call list shows no "uia.present".
  if (!readers_.ui_automation_bound) return false;
  calls_.push_back("uia.present");
  return readers_.ui_automation_listening;
}

void fake_speech_platform::ui_automation_notify(const char16_t* text, bool replace_queued) {
  // Only the listener is checked here, not whether the entry is bound.
  if (!readers_.ui_automation_listening) ADD_FAILURE() << "a UI Automation notification without a listener";
  calls_.push_back(std::string("uia.notify ") + (replace_queued ? "replace" : "queue") + " " + hex_text(text));
}

bool fake_speech_platform::system_access_running() {
  if (!readers_.system_access_bound) ADD_FAILURE() << "a System Access entry was called while unbound";
  calls_.push_back("system_access.running");
  return readers_.system_access_running;
}

void fake_speech_platform::system_access_say(const char16_t* text) {
  if (!readers_.system_access_bound) ADD_FAILURE() << "a System Access entry was called while unbound";
  calls_.push_back("system_access.say " + hex_text(text));
}

void fake_speech_platform::system_access_stop() {
  if (!readers_.system_access_bound) ADD_FAILURE() << "a System Access entry was called while unbound";
  calls_.push_back("system_access.stop");
}

void fake_speech_platform::system_access_braille(const char16_t* text) {
  if (!readers_.system_access_bound || !readers_.system_access_braille_bound) {
    ADD_FAILURE() << "System Access's braille entry called while unbound";
  }
  calls_.push_back("system_access.braille " + hex_text(text));
}

bool fake_speech_platform::sapi_voice_ready() {
  // Always logged and never a failure. Its answer is the flag the other SAPI entries require.
  calls_.push_back("sapi.ready");
  return readers_.sapi_voice;
}

void fake_speech_platform::sapi_speak(const char16_t* text) {
  if (!readers_.sapi_voice) ADD_FAILURE() << "SAPI spoke without a voice";
  calls_.push_back("sapi.speak " + hex_text(text));
}

void fake_speech_platform::sapi_purge() {
  if (!readers_.sapi_voice) ADD_FAILURE() << "SAPI purged without a voice";
  calls_.push_back("sapi.purge");
}

// Release is logged without any check, so it is allowed even when no voice was made.
void fake_speech_platform::sapi_release_voice() { calls_.push_back("sapi.release"); }

speaking_answer fake_speech_platform::sapi_speaking() {
  if (!readers_.sapi_voice) ADD_FAILURE() << "SAPI asked without a voice";
  calls_.push_back("sapi.speaking");
  return readers_.sapi_speaking;
}

bool fake_speech_platform::speech_dispatcher_ready() {
  // When the library is not installed, the answer is false and nothing is logged, as for UI
  // Automation.
  if (!readers_.speech_dispatcher_installed) return false;
  calls_.push_back("speechd.ready");
  return readers_.speech_dispatcher_running;
}

void fake_speech_platform::speech_dispatcher_say(const char* text) {
  if (!readers_.speech_dispatcher_running) ADD_FAILURE() << "Speech Dispatcher spoke without a connection";
  // The narrow text is logged as it is, not in hex.
  calls_.push_back(std::string("speechd.say ") + text);
}

void fake_speech_platform::speech_dispatcher_cancel() {
  if (!readers_.speech_dispatcher_running) ADD_FAILURE() << "Speech Dispatcher cancelled without a connection";
  calls_.push_back("speechd.cancel");
}

speaking_answer fake_speech_platform::speech_dispatcher_speaking() {
  if (!readers_.speech_dispatcher_running) ADD_FAILURE() << "Speech Dispatcher asked without a connection";
  calls_.push_back("speechd.speaking");
  return readers_.speech_dispatcher_speaking;
}

bool fake_speech_platform::has_object(reader_object which) const {
  // Any object other than jaws reads window_eyes_object.
  return which == reader_object::jaws ? readers_.jaws_object : readers_.window_eyes_object;
}

void fake_speech_platform::check_object(reader_object which, const char* operation) {
  // Only reports; the caller still logs the operation.
  if (!has_object(which)) ADD_FAILURE() << operation << " on a missing " << object_name(which) << " object";
}

void fake_speech_platform::call_method(reader_object which, const char* member, automation_args args) {
  check_object(which, "call_method");
  calls_.push_back(std::string(object_name(which)) + ".call " + member + describe_args(args));
}

void fake_speech_platform::get_value(reader_object which, const char* member, automation_args args,
                                     int32_t* value) {
  check_object(which, "get_value");
  calls_.push_back(std::string(object_name(which)) + ".get " + member + describe_args(args));
  // Only a JAWS read that is not set to fail writes *value. For Window-Eyes, or a failing JAWS
  // read, *value keeps whatever the caller stored before.
  if (which == reader_object::jaws && !readers_.jaws_get_value_fails) *value = readers_.jaws_answer;
}

bool fake_speech_platform::top_level_window_exists(const char* class_name, const char* title) {
  calls_.push_back(std::string("window ") + class_name + "/" + title);
  // Needs an exact class and title pair, for example jaws_window's "JFWUI2"/"JAWS".
  return readers_.windows.count({class_name, title}) != 0;
}

// Emulates the conversion without a terminator. It returns the number of units written and drops
// any input left when capacity runs out.
size_t fake_speech_platform::ansi_to_utf16(const char* text, size_t length, char16_t* out, size_t capacity) {
  size_t units = 0;
  for (size_t i = 0; i < length && units < capacity; ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (readers_.double_byte_code_page && byte >= 0x80 && i + 1 < length) {
      // The lead byte's value is dropped and the trail byte is added to 0x3000. With the
      // double-byte setting on, bytes 41 81 42 yield 0041 3042. A lead byte that comes last widens
      // alone.
      out[units++] = static_cast<char16_t>(0x3000 + static_cast<unsigned char>(text[++i]));
    } else {
      out[units++] = byte;
    }
  }
  return units;
}

fake_world& world() {
  // One instance per process, built on first use, so its readers, calls and count carry from one
  // test to the next unless reset.
  static fake_world the_world;
  return the_world;
}

}  // namespace orvalin::testing

namespace orvalin {

speech_platform* open_speech_platform() noexcept {
  // Each platform handed out reads and logs through the same world, so several open platforms
  // share one call list.
  testing::world().calls.push_back("open");
  ++testing::world().open_platforms;
  return new testing::fake_speech_platform(testing::world().readers, testing::world().calls);
}

void close_speech_platform(speech_platform* platform) noexcept {
  // Closing null logs nothing and leaves open_platforms unchanged.
  if (!platform) return;
  testing::world().calls.push_back("close");
  --testing::world().open_platforms;
  delete platform;
}

}  // namespace orvalin
