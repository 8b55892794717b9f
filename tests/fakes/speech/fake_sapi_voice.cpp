// A fake of SAPI's voice class SpVoice, an in-process COM server that a test
// registers in its own Wine prefix in place of Wine's (whose Speak does
// nothing). Logs creation, every Speak with its flags and text, and the final
// release. SPEECH_FAKE_COM_DENY holding "sapi" refuses the class object. The
// voice's status says it speaks while SPEECH_FAKE_SAPI_SPEAKING is 1.
#include <windows.h>

#include <objbase.h>
#include <sapi.h>

#include <cwchar>
#include <string>

#include "fake_com_server.h"
#include "fake_log.h"

using speech_fakes::log_line;

namespace {

// The class id in binary form; voice_class_text below is the same id as text, so the two must
// change together, since requests are matched against this one and registration writes the other.
constexpr CLSID voice_class = {0x96749377, 0x3391, 0x11d2, {0x9e, 0xe3, 0x00, 0xc0, 0x4f, 0x79, 0x73, 0x96}};
constexpr char voice_class_text[] = "{96749377-3391-11D2-9EE3-00C04F797396}";

// Set when the process attaches, and read by fake_register_server to find this module's own path
// on disk.
HMODULE this_module = nullptr;
// Counts voices not yet destroyed; fake_can_unload_now refuses to unload while it is above zero.
LONG live_objects = 0;

// Names the calling thread's apartment for the log: "none" when the thread has not initialised
// COM, and "sta" for both an ordinary and the main single-threaded apartment.
std::string apartment() {
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  HRESULT hr = CoGetApartmentType(&type, &qualifier);
  if (hr == CO_E_NOTINITIALIZED) return "none";
  if (FAILED(hr)) return "unknown";
  return type == APTTYPE_STA || type == APTTYPE_MAINSTA ? "sta" : type == APTTYPE_MTA ? "mta" : "other";
}

// Only IUnknown, ISpVoice and its bases are offered; everything but Speak and
// GetStatus fails as not implemented, which the speech module never calls.
class fake_voice final : public ISpVoice {
 public:
  // Counted here and uncounted in Release; references_ starts at 1, so whoever calls new owns one
  // reference.
  fake_voice() { InterlockedIncrement(&live_objects); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    // The same pointer serves all four interfaces, because ISpVoice derives from ISpEventSource,
    // which derives from ISpNotifySource, which derives from IUnknown.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, __uuidof(ISpVoice)) ||
        IsEqualIID(riid, __uuidof(ISpEventSource)) || IsEqualIID(riid, __uuidof(ISpNotifySource))) {
      *out = static_cast<ISpVoice*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG left = InterlockedDecrement(&references_);
    // At zero the apartment of the releasing thread is logged, and the live count drops before the
    // object deletes itself.
    if (left == 0) {
      log_line("sapi release apartment=" + apartment());
      InterlockedDecrement(&live_objects);
      delete this;
    }
    return static_cast<ULONG>(left);
  }

  // Flags are logged in decimal; for example, Speak(nullptr, 2, ...) logs "sapi Speak flags=2
  // (null)". Nothing is spoken, and the stream number reported is always 1.
  HRESULT STDMETHODCALLTYPE Speak(LPCWSTR text, DWORD flags, ULONG* stream_number) override {
    std::string line = "sapi Speak flags=" + std::to_string(flags);
    line += text ? " " + speech_fakes::escape(text, std::wcslen(text)) : " (null)";
    log_line(line);
    if (stream_number) *stream_number = 1;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE SetNotifySink(ISpNotifySink*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetNotifyWindowMessage(HWND, UINT, WPARAM, LPARAM) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetNotifyCallbackFunction(SPNOTIFYCALLBACK*, WPARAM, LPARAM) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetNotifyCallbackInterface(ISpNotifyCallback*, WPARAM, LPARAM) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetNotifyWin32Event() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE WaitForNotifyEvent(DWORD) override { return E_NOTIMPL; }
  HANDLE STDMETHODCALLTYPE GetNotifyEventHandle() override { return nullptr; }
  HRESULT STDMETHODCALLTYPE SetInterest(ULONGLONG, ULONGLONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetEvents(ULONG, SPEVENT*, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetInfo(SPEVENTSOURCEINFO*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetOutput(IUnknown*, WINBOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetOutputObjectToken(ISpObjectToken**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetOutputStream(ISpStreamFormat**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Pause() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Resume() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetVoice(ISpObjectToken*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetVoice(ISpObjectToken**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SpeakStream(IStream*, DWORD, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetStatus(SPVOICESTATUS* status, LPWSTR* bookmark) override {
    // Logged before the pointer check, so a call with a null status still shows in the log.
    log_line("sapi GetStatus");
    if (!status) return E_POINTER;
    *status = {};
    // The environment is read on every call, so a test can switch between speaking and done while
    // the voice is alive.
    status->dwRunningState = speech_fakes::env_int("SPEECH_FAKE_SAPI_SPEAKING", 0) == 1 ? SPRS_IS_SPEAKING : SPRS_DONE;
    if (bookmark) *bookmark = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Skip(LPCWSTR, LONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPriority(SPVPRIORITY) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetPriority(SPVPRIORITY*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetAlertBoundary(SPEVENTENUM) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetAlertBoundary(SPEVENTENUM*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetRate(LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRate(LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetVolume(USHORT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetVolume(USHORT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE WaitUntilDone(ULONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetSyncSpeakTimeout(ULONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSyncSpeakTimeout(ULONG*) override { return E_NOTIMPL; }
  HANDLE STDMETHODCALLTYPE SpeakCompleteEvent() override { return nullptr; }
  HRESULT STDMETHODCALLTYPE IsUISupported(LPCWSTR, void*, ULONG, WINBOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DisplayUI(HWND, LPCWSTR, LPCWSTR, void*, ULONG) override { return E_NOTIMPL; }

 private:
  // Private, so the object can only be destroyed through Release.
  ~fake_voice() = default;
  LONG references_ = 1;
};

// Passed to the class factory; fake_can_unload_now reads it together with live_objects.
LONG server_locks = 0;

// The new voice starts with one reference, and a successful QueryInterface adds a second. Release
// then drops the creator's reference, leaving the caller with the only one. If QueryInterface
// fails, the count goes from 1 to 0 and the voice is deleted.
HRESULT create_voice(const void*, REFIID riid, void** out) {
  auto* voice = new fake_voice;
  HRESULT hr = voice->QueryInterface(riid, out);
  if (SUCCEEDED(hr)) log_line("sapi create apartment=" + apartment());
  voice->Release();
  return hr;
}

speech_fakes::class_factory factory(&server_locks, create_voice, nullptr);

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) this_module = instance;
  return TRUE;
}

HRESULT STDAPICALLTYPE fake_get_class_object(REFCLSID clsid, REFIID riid, void** out) {
  *out = nullptr;
  // The class is checked before the deny list, so a request for another class is never logged as
  // "deny sapi".
  if (!IsEqualCLSID(clsid, voice_class)) return CLASS_E_CLASSNOTAVAILABLE;
  if (speech_fakes::env_list_contains("SPEECH_FAKE_COM_DENY", "sapi")) {
    log_line("deny sapi");
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  return factory.QueryInterface(riid, out);
}

// S_OK only when no voice is alive and no server lock is held.
HRESULT STDAPICALLTYPE fake_can_unload_now() { return live_objects == 0 && server_locks == 0 ? S_OK : S_FALSE; }

// Registers this file as SpVoice's in-process server in this prefix.
HRESULT STDAPICALLTYPE fake_register_server() {
  const std::string path = speech_fakes::module_path(this_module);
  // Without a path there is nothing to register, so no key is written.
  if (path.empty()) return E_FAIL;
  std::string key = std::string("CLSID\\") + voice_class_text;
  // The && chain stops at the first value that fails to be set. "Both" lets the server load into
  // either kind of apartment.
  bool ok = speech_fakes::set_class_value(key, nullptr, "Fake SAPI voice") &&
            speech_fakes::set_class_value(key + "\\InprocServer32", nullptr, path) &&
            speech_fakes::set_class_value(key + "\\InprocServer32", "ThreadingModel", "Both");
  return ok ? S_OK : E_FAIL;
}

// Nothing is removed from the registry; the call only reports success.
HRESULT STDAPICALLTYPE fake_unregister_server() { return S_OK; }

}  // extern "C"
