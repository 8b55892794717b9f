// The speech platform on Windows: Dolphin's access API library, NVDA's
// controller client, System Access's API library, the JAWS and Window-Eyes
// automation objects, the readers' windows, UI Automation notifications and
// SAPI's default voice.
#include <windows.h>

#include <objbase.h>
#include <sapi.h>

#include <climits>
#include <type_traits>

#include "automation_win32.h"
#include "handle_owner_win32.h"
#include "reader_library_win32.h"
#include "speech_platform.h"
#include "ui_automation_win32.h"

namespace orvalin {
namespace {

// Dolphin's entries are stdcall; their decorated names carry the bytes of
// arguments that the entry pops, which the types below must match.
using dolphin_get_system_entry = int32_t(__stdcall*)();
using dolphin_command_entry = int32_t(__stdcall*)(const wchar_t* buffer, int32_t buffer_bytes, int32_t command);
using dolphin_action_entry = int32_t(__stdcall*)(int32_t action);
constexpr wchar_t dolphin_library_name[] = L"dolapi.dll";
constexpr char dolphin_get_system_name[] = "_DolAccess_GetSystem@0";
constexpr char dolphin_command_name[] = "_DolAccess_Command@12";
constexpr char dolphin_action_name[] = "_DolAccess_Action@4";

using nvda_test_entry = unsigned long(__stdcall*)();
using nvda_speak_entry = unsigned long(__stdcall*)(const wchar_t* text);
using nvda_cancel_entry = unsigned long(__stdcall*)();
using nvda_braille_entry = unsigned long(__stdcall*)(const wchar_t* text);
// The newest clients answer in a byte that is non-zero while NVDA speaks.
using nvda_is_speaking_entry = unsigned long(__stdcall*)(unsigned char* speaking);
// NVDA's client for 32-bit programs has had two names; the older is tried first.
constexpr const wchar_t* nvda_library_names[] = {L"nvdaControllerClient32.dll", L"nvdaControllerClient.dll"};
constexpr char nvda_test_name[] = "nvdaController_testIfRunning";
constexpr char nvda_speak_name[] = "nvdaController_speakText";
constexpr char nvda_cancel_name[] = "nvdaController_cancelSpeech";
constexpr char nvda_braille_name[] = "nvdaController_brailleMessage";
constexpr char nvda_is_speaking_name[] = "nvdaController_isSpeaking";

// System Access's entries are stdcall under plain names.
using system_access_running_entry = BOOL(__stdcall*)();
using system_access_text_entry = BOOL(__stdcall*)(const wchar_t* text);
using system_access_stop_entry = BOOL(__stdcall*)();
constexpr wchar_t system_access_library_name[] = L"SAAPI32.dll";
constexpr char system_access_running_name[] = "SA_IsRunning";
constexpr char system_access_say_name[] = "SA_SayW";
constexpr char system_access_braille_name[] = "SA_BrlShowTextW";
constexpr char system_access_stop_name[] = "SA_StopAudio";

// SAPI's voice class, SpVoice.
constexpr CLSID sapi_voice_class = {0x96749377, 0x3391, 0x11d2, {0x9e, 0xe3, 0x00, 0xc0, 0x4f, 0x79, 0x73, 0x96}};

constexpr char jaws_prog_id[] = "freedomsci.jawsapi";
constexpr char jaws_older_prog_id[] = "jfwapi";
constexpr char window_eyes_prog_id[] = "gwspeak.speak";

#if defined(__i386__)
// The number after '@' in a stdcall name.
constexpr int decorated_argument_bytes(const char* name) {
  while (*name && *name != '@') ++name;
  int bytes = 0;
  if (*name) ++name;
  while (*name >= '0' && *name <= '9') bytes = bytes * 10 + (*name++ - '0');
  return bytes;
}

template <typename Entry>
struct stdcall_entry : std::false_type {
  static constexpr int argument_bytes = -1;
};
template <typename Result, typename... Args>
struct stdcall_entry<Result(__stdcall*)(Args...)> : std::true_type {
  // Each argument takes a multiple of four bytes on the stack.
  static constexpr int argument_bytes = (0 + ... + static_cast<int>((sizeof(Args) + 3) / 4 * 4));
};

static_assert(stdcall_entry<dolphin_get_system_entry>::value &&
                  stdcall_entry<dolphin_get_system_entry>::argument_bytes ==
                      decorated_argument_bytes(dolphin_get_system_name),
              "the Dolphin system entry is stdcall with 0 bytes of arguments");
static_assert(stdcall_entry<dolphin_command_entry>::value &&
                  stdcall_entry<dolphin_command_entry>::argument_bytes ==
                      decorated_argument_bytes(dolphin_command_name),
              "the Dolphin command entry is stdcall with 12 bytes of arguments");
static_assert(stdcall_entry<dolphin_action_entry>::value &&
                  stdcall_entry<dolphin_action_entry>::argument_bytes ==
                      decorated_argument_bytes(dolphin_action_name),
              "the Dolphin action entry is stdcall with 4 bytes of arguments");
static_assert(stdcall_entry<nvda_speak_entry>::value && stdcall_entry<nvda_test_entry>::value &&
                  stdcall_entry<nvda_cancel_entry>::value && stdcall_entry<nvda_braille_entry>::value &&
                  stdcall_entry<nvda_is_speaking_entry>::value,
              "NVDA's entries are stdcall");
static_assert(stdcall_entry<system_access_running_entry>::value && stdcall_entry<system_access_text_entry>::value &&
                  stdcall_entry<system_access_stop_entry>::value,
              "System Access's entries are stdcall");
static_assert(!stdcall_entry<int32_t (*)(int32_t)>::value, "the check tells cdecl from stdcall");
#endif

template <typename Entry>
Entry bind_entry(HMODULE library, const char* name) {
  // Through the generic function pointer type, which converts to any other.
  return reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

class win32_speech_platform final : public speech_platform {
 public:
  // The load steps, in this order: COM for this thread, the NVDA client, the
  // Dolphin API, the System Access API, UI Automation, the JAWS object (newer
  // ProgID first), the Window-Eyes object. Anything missing disables only its
  // reader. SAPI's voice is made only when a script asks for it.
  win32_speech_platform() {
    com_initialized_ = SUCCEEDED(CoInitialize(nullptr));
    bind_nvda();
    bind_dolphin();
    bind_system_access();
    ui_automation_.bind();
    jaws_ = automation_object::create(jaws_prog_id);
    if (!jaws_) jaws_ = automation_object::create(jaws_older_prog_id);
    window_eyes_ = automation_object::create(window_eyes_prog_id);
  }

  // The objects go before COM is uninitialised, the libraries after, in the
  // order they were loaded.
  ~win32_speech_platform() override {
    jaws_.release();
    window_eyes_.release();
    sapi_voice_.reset();
    ui_automation_.unbind();
    if (com_initialized_) CoUninitialize();
    nvda_library_.reset();
    dolphin_library_.reset();
    system_access_library_.reset();
  }

  win32_speech_platform(const win32_speech_platform&) = delete;
  win32_speech_platform& operator=(const win32_speech_platform&) = delete;

  bool dolphin_bound() const override { return static_cast<bool>(dolphin_library_); }
  int32_t dolphin_get_system() override { return dolphin_get_system_(); }
  void dolphin_command(const char16_t* buffer, int32_t buffer_bytes, int32_t command) override {
    dolphin_command_(reinterpret_cast<const wchar_t*>(buffer), buffer_bytes, command);
  }
  void dolphin_action(int32_t action) override { dolphin_action_(action); }

  bool nvda_bound() const override { return static_cast<bool>(nvda_library_); }
  int32_t nvda_test_if_running() override { return static_cast<int32_t>(nvda_test_()); }
  void nvda_speak_text(const char16_t* text) override { nvda_speak_(reinterpret_cast<const wchar_t*>(text)); }
  void nvda_cancel_speech() override {
    if (auto cancel = bind_entry<nvda_cancel_entry>(nvda_library_.get(), nvda_cancel_name)) cancel();
  }
  bool nvda_braille_bound() const override { return nvda_library_ && nvda_braille_; }
  void nvda_braille_message(const char16_t* text) override { nvda_braille_(reinterpret_cast<const wchar_t*>(text)); }
  speaking_answer nvda_speaking() override {
    unsigned char speaking = 0;
    if (!nvda_library_ || !nvda_is_speaking_ || nvda_is_speaking_(&speaking) != 0) return speaking_answer::unknown;
    return speaking ? speaking_answer::speaking : speaking_answer::silent;
  }

  bool system_access_bound() const override { return static_cast<bool>(system_access_library_); }
  bool system_access_running() override { return system_access_running_() != FALSE; }
  void system_access_say(const char16_t* text) override {
    system_access_say_(reinterpret_cast<const wchar_t*>(text));
  }
  void system_access_stop() override { system_access_stop_(); }
  bool system_access_braille_bound() const override { return system_access_library_ && system_access_braille_; }
  void system_access_braille(const char16_t* text) override {
    system_access_braille_(reinterpret_cast<const wchar_t*>(text));
  }

  // A voice that could not be made is not tried again until the script
  // switches SAPI off and on.
  bool sapi_voice_ready() override {
    if (!sapi_voice_ && !sapi_voice_failed_) {
      HRESULT hr = CoCreateInstance(sapi_voice_class, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                    __uuidof(ISpVoice), reinterpret_cast<void**>(sapi_voice_.put()));
      if (FAILED(hr)) sapi_voice_.reset();
      sapi_voice_failed_ = !sapi_voice_;
    }
    return static_cast<bool>(sapi_voice_);
  }
  // The text comes from game servers: it is spoken as plain text, never read
  // as SAPI's XML markup.
  void sapi_speak(const char16_t* text) override {
    sapi_voice_->Speak(reinterpret_cast<const wchar_t*>(text), SPF_ASYNC | SPF_IS_NOT_XML, nullptr);
  }
  // The voice claims the audio while it speaks what was queued.
  speaking_answer sapi_speaking() override {
    SPVOICESTATUS status = {};
    if (FAILED(sapi_voice_->GetStatus(&status, nullptr))) return speaking_answer::unknown;
    return (status.dwRunningState & SPRS_IS_SPEAKING) ? speaking_answer::speaking : speaking_answer::silent;
  }
  void sapi_purge() override { sapi_voice_->Speak(nullptr, SPF_ASYNC | SPF_PURGEBEFORESPEAK, nullptr); }
  void sapi_release_voice() override {
    sapi_voice_.reset();
    sapi_voice_failed_ = false;
  }

  bool ui_automation_present() override { return ui_automation_.present(); }
  void ui_automation_notify(const char16_t* text, bool replace_queued) override {
    ui_automation_.notify(reinterpret_cast<const wchar_t*>(text), replace_queued);
  }

  bool has_object(reader_object which) const override { return static_cast<bool>(object(which)); }
  void call_method(reader_object which, const char* member, automation_args args) override {
    object(which).call_method(member, args);
  }
  void get_value(reader_object which, const char* member, automation_args args, int32_t* value) override {
    object(which).get_value(member, args, value);
  }

  bool top_level_window_exists(const char* class_name, const char* title) override {
    return FindWindowA(class_name, title) != nullptr;
  }

  size_t ansi_to_utf16(const char* text, size_t length, char16_t* out, size_t capacity) override {
    if (length == 0 || capacity == 0 || length > INT_MAX || capacity > INT_MAX) return 0;
    int units = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), reinterpret_cast<wchar_t*>(out),
                                    static_cast<int>(capacity));
    return units > 0 ? static_cast<size_t>(units) : 0;
  }
  bool ansi_code_page_is_double_byte() const override {
    CPINFO info;
    return GetCPInfo(CP_ACP, &info) && info.MaxCharSize > 1;
  }

 private:
  // A reader is bound with all the entries it needs at once, or not at all;
  // its optional entries are bound when its library exports them.
  void bind_nvda() {
    for (const wchar_t* name : nvda_library_names) {
      nvda_library_.reset(load_reader_library(name));
      const HMODULE library = nvda_library_.get();
      if (!library) continue;
      nvda_test_ = bind_entry<nvda_test_entry>(library, nvda_test_name);
      nvda_speak_ = bind_entry<nvda_speak_entry>(library, nvda_speak_name);
      if (nvda_test_ && nvda_speak_) {
        nvda_braille_ = bind_entry<nvda_braille_entry>(library, nvda_braille_name);
        nvda_is_speaking_ = bind_entry<nvda_is_speaking_entry>(library, nvda_is_speaking_name);
        return;
      }
      nvda_library_.reset();
    }
  }

  void bind_system_access() {
    system_access_library_.reset(load_reader_library(system_access_library_name));
    const HMODULE library = system_access_library_.get();
    if (!library) return;
    system_access_running_ = bind_entry<system_access_running_entry>(library, system_access_running_name);
    system_access_say_ = bind_entry<system_access_text_entry>(library, system_access_say_name);
    system_access_stop_ = bind_entry<system_access_stop_entry>(library, system_access_stop_name);
    if (system_access_running_ && system_access_say_ && system_access_stop_) {
      system_access_braille_ = bind_entry<system_access_text_entry>(library, system_access_braille_name);
      return;
    }
    system_access_library_.reset();
  }

  void bind_dolphin() {
    dolphin_library_.reset(load_reader_library(dolphin_library_name));
    const HMODULE library = dolphin_library_.get();
    if (!library) return;
    dolphin_get_system_ = bind_entry<dolphin_get_system_entry>(library, dolphin_get_system_name);
    dolphin_command_ = bind_entry<dolphin_command_entry>(library, dolphin_command_name);
    dolphin_action_ = bind_entry<dolphin_action_entry>(library, dolphin_action_name);
    if (!dolphin_get_system_ || !dolphin_command_ || !dolphin_action_) {
      dolphin_library_.reset();
    }
  }

  const automation_object& object(reader_object which) const {
    return which == reader_object::jaws ? jaws_ : window_eyes_;
  }
  automation_object& object(reader_object which) { return which == reader_object::jaws ? jaws_ : window_eyes_; }

  bool com_initialized_ = false;
  library_owner nvda_library_;
  nvda_test_entry nvda_test_ = nullptr;
  nvda_speak_entry nvda_speak_ = nullptr;
  nvda_braille_entry nvda_braille_ = nullptr;
  nvda_is_speaking_entry nvda_is_speaking_ = nullptr;
  library_owner dolphin_library_;
  dolphin_get_system_entry dolphin_get_system_ = nullptr;
  dolphin_command_entry dolphin_command_ = nullptr;
  dolphin_action_entry dolphin_action_ = nullptr;
  library_owner system_access_library_;
  system_access_running_entry system_access_running_ = nullptr;
  system_access_text_entry system_access_say_ = nullptr;
  system_access_text_entry system_access_braille_ = nullptr;
  system_access_stop_entry system_access_stop_ = nullptr;
  automation_object jaws_;
  automation_object window_eyes_;
  ui_automation_notifier ui_automation_;
  com_ptr<ISpVoice> sapi_voice_;
  bool sapi_voice_failed_ = false;
};

}  // namespace

speech_platform* open_speech_platform() noexcept { return construct_platform<win32_speech_platform>(); }

void close_speech_platform(speech_platform* platform) noexcept { destroy_platform(platform); }

}  // namespace orvalin
