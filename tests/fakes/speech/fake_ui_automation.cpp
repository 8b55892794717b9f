// A fake of the system's "uiautomationcore.dll", for a test to place in its
// Wine prefix's system folder. UI Automation clients listen while
// SPEECH_FAKE_UIA_LISTENING is 1. Logs every call; a notification is logged
// with its kind, processing, text and activity, after the fake has asked the
// element for its host provider, which shows the window it belongs to.
#include <windows.h>

#include <oleauto.h>
#include <uiautomationcore.h>

#include <string>

#include "fake_log.h"

using speech_fakes::log_line;

namespace {

std::string bstr_text(BSTR text) {
  return text ? speech_fakes::escape(text, SysStringLen(text)) : "(null)";
}

}  // namespace

extern "C" {

BOOL __stdcall fake_uia_clients_are_listening() {
  log_line("uia ClientsAreListening");
  return speech_fakes::env_int("SPEECH_FAKE_UIA_LISTENING", 0) == 1;
}

// Tells whose window the element belongs to: its class, whether this process
// made it, and whether it is a top-level window (no parent, no owner).
HRESULT __stdcall fake_uia_host_provider_from_hwnd(HWND window, IRawElementProviderSimple** provider) {
  wchar_t class_name[128] = {};
  GetClassNameW(window, class_name, 127);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  bool top_level = GetAncestor(window, GA_PARENT) == GetDesktopWindow() && !GetWindow(window, GW_OWNER);
  log_line("uia HostProviderFromHwnd class=" + speech_fakes::escape(class_name, wcslen(class_name)) +
           " own=" + (process == GetCurrentProcessId() ? "1" : "0") + " top_level=" + (top_level ? "1" : "0") +
           " visible=" + (IsWindowVisible(window) ? "1" : "0"));
  if (provider) *provider = nullptr;
  return E_NOTIMPL;
}

LRESULT __stdcall fake_uia_return_raw_element_provider(HWND, WPARAM, LPARAM, IRawElementProviderSimple* provider) {
  log_line(std::string("uia ReturnRawElementProvider ") + (provider ? "element" : "null"));
  return 0;
}

HRESULT __stdcall fake_uia_disconnect_provider(IRawElementProviderSimple*) {
  log_line("uia DisconnectProvider");
  return S_OK;
}

HRESULT __stdcall fake_uia_raise_notification_event(IRawElementProviderSimple* provider, int kind, int processing,
                                                    BSTR text, BSTR activity) {
  if (!provider) {
    log_line("uia RaiseNotificationEvent without an element");
    return E_INVALIDARG;
  }
  ProviderOptions options = {};
  provider->get_ProviderOptions(&options);
  IRawElementProviderSimple* host = nullptr;
  provider->get_HostRawElementProvider(&host);
  if (host) host->Release();
  log_line("uia RaiseNotificationEvent kind=" + std::to_string(kind) + " processing=" + std::to_string(processing) +
           " options=" + std::to_string(static_cast<int>(options)) + " text=" + bstr_text(text) +
           " activity=" + bstr_text(activity));
  return S_OK;
}

}  // extern "C"
