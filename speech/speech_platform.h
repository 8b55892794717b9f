// The outside world of the speech module: the screen readers' client libraries
// and automation objects, UI Automation, the desktop's top-level windows, the
// system's speech services (SAPI on Windows, Speech Dispatcher elsewhere) and
// the ANSI code page. platform_win32.cpp talks to the real readers,
// platform_posix.cpp to Speech Dispatcher, and tests substitute a recording fake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <new>

namespace orvalin {

// What a reader's own answer to "are you speaking" was.
enum class speaking_answer { unknown, silent, speaking };

// The automation objects created when the module loads.
enum class reader_object { jaws, window_eyes };

// One argument of a late-bound automation call. The member text names its
// kind with a marker: "%s" for a narrow text, "%i" for an integer.
// A "%s" argument is either a narrow ASCII text or a zero-terminated UTF-16
// text that is passed unchanged.
struct automation_arg {
  enum class kind { text, wide_text, integer };
  kind type;
  const char* text;
  const char16_t* wide_text;
  int32_t integer;

  static automation_arg of_text(const char* value) { return {kind::text, value, nullptr, 0}; }
  static automation_arg of_wide_text(const char16_t* value) { return {kind::wide_text, nullptr, value, 0}; }
  static automation_arg of_integer(int32_t value) { return {kind::integer, nullptr, nullptr, value}; }
};

using automation_args = std::initializer_list<automation_arg>;

// Everything the readers need from the platform. Creating an implementation
// performs the load steps and destroying it the unload steps; both happen on
// the thread that makes every call. No member throws.
//
// A reader's entries answer, unless a platform overrides them, as on a system
// without that reader: unbound, absent, not running. Each platform overrides
// only the entries of the readers it has.
class speech_platform {
 public:
  virtual ~speech_platform() = default;

  // Dolphin's access API: bound only when its library and all three entries
  // were found at load. The entries may be called only when bound.
  virtual bool dolphin_bound() const { return false; }
  virtual int32_t dolphin_get_system() { return 0; }
  virtual void dolphin_command(const char16_t* /*buffer*/, int32_t /*buffer_bytes*/, int32_t /*command*/) {}
  virtual void dolphin_action(int32_t /*action*/) {}

  // NVDA's controller client: bound when its library and its test and speak
  // entries were found at load. The cancel entry is looked up on every call
  // of nvda_cancel_speech, which does nothing when the entry is missing.
  virtual bool nvda_bound() const { return false; }
  virtual int32_t nvda_test_if_running() { return -1; }
  virtual void nvda_speak_text(const char16_t* /*text*/) {}
  virtual void nvda_cancel_speech() {}
  // Bound when the client that was loaded exports its braille entry; older
  // clients may not. May be called only when bound.
  virtual bool nvda_braille_bound() const { return false; }
  virtual void nvda_braille_message(const char16_t* /*text*/) {}
  // Asks a client that exports nvdaController_isSpeaking (the newest ones
  // do) whether NVDA is speaking; unknown without the entry or on an error.
  virtual speaking_answer nvda_speaking() { return speaking_answer::unknown; }

  // System Access's API: bound when its library and its running, speak and
  // stop entries were found at load; braille is bound when also exported.
  virtual bool system_access_bound() const { return false; }
  virtual bool system_access_running() { return false; }
  virtual void system_access_say(const char16_t* /*text*/) {}
  virtual void system_access_stop() {}
  virtual bool system_access_braille_bound() const { return false; }
  virtual void system_access_braille(const char16_t* /*text*/) {}

  // UI Automation notifications, which Narrator and other readers that
  // listen to UI Automation speak. Present when the notification entry is
  // bound, the system reports a screen reader running and UI Automation
  // clients are listening. A notification either joins what is queued or
  // replaces it.
  virtual bool ui_automation_present() { return false; }
  virtual void ui_automation_notify(const char16_t* /*text*/, bool /*replace_queued*/) {}

  // SAPI's default voice. sapi_voice_ready creates the voice on first use and
  // reports whether there is one; the other calls need a ready voice.
  // Speaking is asynchronous; purging silences what is spoken and queued.
  virtual bool sapi_voice_ready() { return false; }
  virtual void sapi_speak(const char16_t* /*text*/) {}
  virtual void sapi_purge() {}
  virtual void sapi_release_voice() {}
  // From the voice's status; unknown when the status cannot be read.
  virtual speaking_answer sapi_speaking() { return speaking_answer::unknown; }

  // Speech Dispatcher. speech_dispatcher_ready keeps a connection: it
  // connects when there is none (never starting the service) and starts the
  // call's allowance of one reconnection when a connection is lost; the
  // other calls use that allowance when their command fails. The text is
  // UTF-8, as the service takes it.
  virtual bool speech_dispatcher_ready() { return false; }
  virtual void speech_dispatcher_say(const char* /*utf8_text*/) {}
  virtual void speech_dispatcher_cancel() {}
  // From the service's begin and end notifications of this client's speech.
  virtual speaking_answer speech_dispatcher_speaking() { return speaking_answer::unknown; }

  // Late-bound calls on an automation object. The member text is a name
  // followed by markers such as "SayString(%s,%i)". Every failure is silent;
  // get_value leaves *value untouched unless the call and the coercion of its
  // result to a 32-bit integer succeed.
  virtual bool has_object(reader_object /*which*/) const { return false; }
  virtual void call_method(reader_object /*which*/, const char* /*member*/, automation_args /*args*/) {}
  virtual void get_value(reader_object /*which*/, const char* /*member*/, automation_args /*args*/,
                         int32_t* /*value*/) {}

  virtual bool top_level_window_exists(const char* /*class_name*/, const char* /*title*/) { return false; }

  // Converts `length` bytes of text in the ANSI code page into at most
  // `capacity` UTF-16 units at `out`; returns the number of units written.
  // A byte never yields more than one unit.
  virtual size_t ansi_to_utf16(const char* text, size_t length, char16_t* out, size_t capacity) = 0;
  // Whether the ANSI code page has characters of two bytes (Shift-JIS, GBK, Big5).
  virtual bool ansi_code_page_is_double_byte() const = 0;
};

// Performs the load steps of this platform. Returns null only when memory
// for the platform object itself is lacking.
speech_platform* open_speech_platform() noexcept;

// Performs the unload steps and frees the platform; null is ignored.
void close_speech_platform(speech_platform* platform) noexcept;

// The module is built without C++ exceptions and their runtime: the platform
// files make and free their platform object with memory from the C library,
// and a lack of memory shows as null.
template <class platform_type>
speech_platform* construct_platform() noexcept {
  void* memory = std::malloc(sizeof(platform_type));
  return memory ? new (memory) platform_type : nullptr;
}

inline void destroy_platform(speech_platform* platform) noexcept {
  if (!platform) return;
  platform->~speech_platform();
  std::free(platform);
}

}  // namespace orvalin
