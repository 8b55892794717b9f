// The speech platform of systems other than Windows: none of the Windows
// screen readers exists, and speech goes to Speech Dispatcher when it runs.
// Without it every call of the module returns without speaking.
#include "speech_dispatcher_posix.h"
#include "speech_platform.h"

namespace orvalin {
namespace {

// Windows-1252, the ANSI code page of Western systems, from 0x80 to 0x9F;
// its five undefined bytes become U+FFFD. The other bytes are their own code
// points, as in ISO 8859-1.
constexpr char16_t windows_1252_high_controls[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

class posix_speech_platform final : public speech_platform {
 public:
  bool speech_dispatcher_ready() override { return speech_dispatcher_.ready(); }
  void speech_dispatcher_say(const char* text) override { speech_dispatcher_.say(text); }
  void speech_dispatcher_cancel() override { speech_dispatcher_.cancel(); }
  speaking_answer speech_dispatcher_speaking() override { return speech_dispatcher_.speaking(); }

  // Text in ANSI mode is read as on a Western Windows system, so that both
  // systems say the same words.
  size_t ansi_to_utf16(const char* text, size_t length, char16_t* out, size_t capacity) override {
    size_t units = length < capacity ? length : capacity;
    for (size_t i = 0; i < units; ++i) {
      auto byte = static_cast<unsigned char>(text[i]);
      out[i] = byte >= 0x80 && byte <= 0x9F ? windows_1252_high_controls[byte - 0x80] : byte;
    }
    return units;
  }
  bool ansi_code_page_is_double_byte() const override { return false; }

 private:
  speech_dispatcher_client speech_dispatcher_;
};

}  // namespace

speech_platform* open_speech_platform() noexcept { return construct_platform<posix_speech_platform>(); }

void close_speech_platform(speech_platform* platform) noexcept { destroy_platform(platform); }

}  // namespace orvalin
