// A speech platform whose readers, objects and windows a test sets up, and
// which records every call the dispatch makes, in order.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "speech_platform.h"

namespace orvalin::testing {

struct fake_readers {
  bool dolphin_bound = false;
  int32_t dolphin_system = 0;  // what the Dolphin system entry returns
  bool nvda_bound = false;
  int32_t nvda_test_result = 1;  // 0 means NVDA runs
  bool jaws_object = false;
  bool jaws_get_value_fails = false;
  int32_t jaws_answer = 0;  // the JAWS presence call's result
  bool window_eyes_object = false;
  bool nvda_braille_bound = false;
  bool system_access_bound = false;
  bool system_access_running = false;
  bool system_access_braille_bound = false;
  // Whether UI Automation's notification entry is bound at all (only then is
  // the platform asked), and whether a reader listens to it.
  bool ui_automation_bound = false;
  bool ui_automation_listening = false;
  bool sapi_voice = false;  // whether SAPI's default voice can be created
  // Whether the system has Speech Dispatcher's client library at all; only
  // then is the service asked, as the Windows platform never has it.
  bool speech_dispatcher_installed = false;
  bool speech_dispatcher_running = false;
  std::set<std::pair<std::string, std::string>> windows;  // class name and title
  // What each reader answers when asked whether it is speaking.
  speaking_answer nvda_speaking = speaking_answer::unknown;
  speaking_answer sapi_speaking = speaking_answer::unknown;
  speaking_answer speech_dispatcher_speaking = speaking_answer::unknown;
  // Emulates a double-byte code page: a byte of 0x80 or above and the byte
  // after it yield one unit. Otherwise every byte widens as in ISO 8859-1.
  bool double_byte_code_page = false;
};

inline const std::pair<std::string, std::string> jaws_window{"JFWUI2", "JAWS"};
inline const std::pair<std::string, std::string> window_eyes_window{"GWMExternalControl", "External Control"};

class fake_speech_platform final : public speech_platform {
 public:
  fake_speech_platform(const fake_readers& readers, std::vector<std::string>& calls)
      : readers_(readers), calls_(calls) {}

  bool dolphin_bound() const override { return readers_.dolphin_bound; }
  int32_t dolphin_get_system() override;
  void dolphin_command(const char16_t* buffer, int32_t buffer_bytes, int32_t command) override;
  void dolphin_action(int32_t action) override;

  bool nvda_bound() const override { return readers_.nvda_bound; }
  int32_t nvda_test_if_running() override;
  void nvda_speak_text(const char16_t* text) override;
  void nvda_cancel_speech() override;
  bool nvda_braille_bound() const override { return readers_.nvda_braille_bound; }
  void nvda_braille_message(const char16_t* text) override;
  speaking_answer nvda_speaking() override;

  bool system_access_bound() const override { return readers_.system_access_bound; }
  bool system_access_running() override;
  void system_access_say(const char16_t* text) override;
  void system_access_stop() override;
  bool system_access_braille_bound() const override { return readers_.system_access_braille_bound; }
  void system_access_braille(const char16_t* text) override;

  bool ui_automation_present() override;
  void ui_automation_notify(const char16_t* text, bool replace_queued) override;

  bool sapi_voice_ready() override;
  void sapi_speak(const char16_t* text) override;
  void sapi_purge() override;
  void sapi_release_voice() override;
  speaking_answer sapi_speaking() override;

  bool speech_dispatcher_ready() override;
  void speech_dispatcher_say(const char* text) override;
  void speech_dispatcher_cancel() override;
  speaking_answer speech_dispatcher_speaking() override;

  bool has_object(reader_object which) const override;
  void call_method(reader_object which, const char* member, automation_args args) override;
  void get_value(reader_object which, const char* member, automation_args args, int32_t* value) override;

  bool top_level_window_exists(const char* class_name, const char* title) override;

  size_t ansi_to_utf16(const char* text, size_t length, char16_t* out, size_t capacity) override;
  bool ansi_code_page_is_double_byte() const override { return readers_.double_byte_code_page; }

 private:
  // Calls on objects that do not exist are faults of the dispatch.
  void check_object(reader_object which, const char* operation);

  const fake_readers& readers_;
  std::vector<std::string>& calls_;
};

// UTF-16 units as four-digit hex words separated by blanks: "0068 0000".
std::string hex_units(const char16_t* units, size_t count);
// A zero-terminated UTF-16 text the same way.
std::string hex_text(const char16_t* text);

// The platform that open_speech_platform hands to the module in tests: it
// works on these readers and records into `calls`, where it also notes "open"
// and "close" when the module loads and unloads it.
struct fake_world {
  fake_readers readers;
  std::vector<std::string> calls;
  int open_platforms = 0;
};
fake_world& world();

}  // namespace orvalin::testing
