// The speech platform of systems other than Windows: none of the Windows
// screen readers exists, and speech goes to Speech Dispatcher when it runs.
// Without it every call of the module returns without speaking.
#include "speech_dispatcher_posix.h"
#include "speech_platform.h"

namespace orvalin {
namespace {

class posix_speech_platform final : public speech_platform {
 public:
  bool dolphin_bound() const override { return false; }
  int32_t dolphin_get_system() override { return 0; }
  void dolphin_command(const char16_t*, int32_t, int32_t) override {}
  void dolphin_action(int32_t) override {}

  bool nvda_bound() const override { return false; }
  int32_t nvda_test_if_running() override { return -1; }
  void nvda_speak_text(const char16_t*) override {}
  void nvda_cancel_speech() override {}
  bool nvda_braille_bound() const override { return false; }
  void nvda_braille_message(const char16_t*) override {}

  bool system_access_bound() const override { return false; }
  bool system_access_running() override { return false; }
  void system_access_say(const char16_t*) override {}
  void system_access_stop() override {}
  bool system_access_braille_bound() const override { return false; }
  void system_access_braille(const char16_t*) override {}

  bool sapi_voice_ready() override { return false; }
  void sapi_speak(const char16_t*) override {}
  void sapi_purge() override {}
  void sapi_release_voice() override {}

  bool speech_dispatcher_ready() override { return speech_dispatcher_.ready(); }
  void speech_dispatcher_say(const char* text) override { speech_dispatcher_.say(text); }
  void speech_dispatcher_cancel() override { speech_dispatcher_.cancel(); }

  bool has_object(reader_object) const override { return false; }
  void call_method(reader_object, const char*, automation_args) override {}
  void get_value(reader_object, const char*, automation_args, int32_t*) override {}

  bool top_level_window_exists(const char*, const char*) override { return false; }

  // No reader takes UTF-16 text here; bytes widen as in ISO 8859-1.
  size_t ansi_to_utf16(const char* text, size_t length, char16_t* out, size_t capacity) override {
    size_t units = length < capacity ? length : capacity;
    for (size_t i = 0; i < units; ++i) out[i] = static_cast<unsigned char>(text[i]);
    return units;
  }

 private:
  speech_dispatcher_client speech_dispatcher_;
};

}  // namespace

speech_platform* open_speech_platform() noexcept { return construct_platform<posix_speech_platform>(); }

void close_speech_platform(speech_platform* platform) noexcept { destroy_platform(platform); }

}  // namespace orvalin
