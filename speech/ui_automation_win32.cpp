#include "ui_automation_win32.h"

#include <oleauto.h>
#include <uiautomationcore.h>

#include <new>

namespace orvalin {
namespace {

constexpr wchar_t library_name[] = L"uiautomationcore.dll";
constexpr wchar_t window_class_name[] = L"orvalin speech notifications";
constexpr wchar_t window_title[] = L"orvalin";
// One activity for everything the module says: a reader may let the user
// treat the game's speech as one kind of notification.
constexpr wchar_t activity_id[] = L"orvalin.say";

// The documented values of NotificationKind and NotificationProcessing
// (Windows 10 version 1709 and later; older headers lack them).
constexpr int notification_kind_other = 4;
constexpr int processing_important_most_recent = 1;
constexpr int processing_all = 2;

// What a provider answers for an element that is gone (UIA_E_ELEMENTNOTAVAILABLE).
constexpr HRESULT element_not_available = static_cast<HRESULT>(0x80040201);

// UiaRootObjectId: what WM_GETOBJECT asks for when UI Automation wants the
// window's own element.
constexpr LONG root_object_id = -25;

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

HMODULE this_module() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&this_module), &module);
  return module;
}

template <typename Entry>
Entry bind_entry(HMODULE library, const char* name) {
  return reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

// The element of orvalin's window: a server-side provider with no
// properties or patterns of its own; the window's host provider supplies the
// rest. It asks its notifier for the host provider until the notifier lets go.
class window_element final : public IRawElementProviderSimple {
 public:
  explicit window_element(ui_automation_notifier* owner) : owner_(owner) {}

  void detach() { owner_ = nullptr; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, __uuidof(IRawElementProviderSimple))) {
      *out = static_cast<IRawElementProviderSimple*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG left = InterlockedDecrement(&references_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  HRESULT STDMETHODCALLTYPE get_ProviderOptions(ProviderOptions* options) override {
    if (!options) return E_POINTER;
    *options = ProviderOptions_ServerSideProvider;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPatternProvider(PATTERNID, IUnknown** pattern) override {
    if (!pattern) return E_POINTER;
    *pattern = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPropertyValue(PROPERTYID, VARIANT* value) override {
    if (!value) return E_POINTER;
    VariantInit(value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HostRawElementProvider(IRawElementProviderSimple** host) override {
    if (!host) return E_POINTER;
    *host = nullptr;
    return owner_ ? owner_->host_provider(host) : element_not_available;
  }

 private:
  ~window_element() = default;
  LONG references_ = 1;
  ui_automation_notifier* owner_;
};

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* notifier = reinterpret_cast<ui_automation_notifier*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_GETOBJECT && notifier && static_cast<LONG>(lparam) == root_object_id) {
    return notifier->answer_get_object(window, wparam, lparam);
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

ui_automation_notifier::~ui_automation_notifier() { unbind(); }

void ui_automation_notifier::unbind() noexcept {
  destroy_window();
  if (window_class_) UnregisterClassW(window_class_name, this_module());
  window_class_ = 0;
  window_failed_ = false;
  library_.reset();
}

// Only the system folder's library: a file of that name elsewhere would run
// inside the game client. A system that cannot restrict the search (Windows 7
// without its loader update) also lacks the notification entry.
void ui_automation_notifier::bind() noexcept {
  // The full path, so that a library of that name loaded from elsewhere is
  // not taken either; its own imports come from the system folder too.
  wchar_t path[MAX_PATH];
  constexpr UINT name_units = sizeof library_name / sizeof library_name[0];  // with the terminator
  UINT length = GetSystemDirectoryW(path, MAX_PATH);
  if (length == 0 || length + 1 + name_units > MAX_PATH) return;
  path[length++] = L'\\';
  for (UINT i = 0; i < name_units; ++i) path[length + i] = library_name[i];
  library_.reset(LoadLibraryExW(path, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  const HMODULE library = library_.get();
  if (!library) return;
  raise_ = bind_entry<raise_entry>(library, "UiaRaiseNotificationEvent");
  clients_listening_ = bind_entry<clients_listening_entry>(library, "UiaClientsAreListening");
  host_provider_from_window_ = bind_entry<host_provider_entry>(library, "UiaHostProviderFromHwnd");
  return_provider_ = bind_entry<return_provider_entry>(library, "UiaReturnRawElementProvider");
  disconnect_ = bind_entry<disconnect_entry>(library, "UiaDisconnectProvider");
  if (!raise_ || !clients_listening_ || !host_provider_from_window_ || !return_provider_) library_.reset();
}

bool ui_automation_notifier::present() noexcept {
  if (!bound()) return false;
  BOOL screen_reader = FALSE;
  if (!SystemParametersInfoW(SPI_GETSCREENREADER, 0, &screen_reader, 0) || !screen_reader) return false;
  return clients_listening_() != FALSE;
}

void ui_automation_notifier::notify(const wchar_t* text, bool replace_queued) noexcept {
  if (!bound() || !make_window()) return;
  bstr_owner display(SysAllocString(text));
  bstr_owner activity(SysAllocString(activity_id));
  if (!display.get() || !activity.get()) return;
  raise_(element_, notification_kind_other, replace_queued ? processing_important_most_recent : processing_all,
         display.get(), activity.get());
}

LRESULT ui_automation_notifier::answer_get_object(HWND window, WPARAM wparam, LPARAM lparam) noexcept {
  return element_ ? return_provider_(window, wparam, lparam, element_) : 0;
}

HRESULT ui_automation_notifier::host_provider(IRawElementProviderSimple** provider) noexcept {
  return window_ ? host_provider_from_window_(window_, provider) : element_not_available;
}

// A top-level window of the module's own class, never shown: the game
// client's windows are left alone. A window that could not be made is not
// tried again while the module stays loaded.
bool ui_automation_notifier::make_window() noexcept {
  if (window_) return true;
  if (window_failed_) return false;
  window_failed_ = true;
  const HMODULE instance = this_module();
  if (!window_class_) {
    WNDCLASSEXW window_class = {};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = window_class_name;
    window_class_ = RegisterClassExW(&window_class);
    if (!window_class_) return false;
  }
  element_ = new (std::nothrow) window_element(this);
  if (!element_) return false;
  window_ = CreateWindowExW(0, window_class_name, window_title, WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, instance,
                            this);
  if (!window_) {
    element_->Release();
    element_ = nullptr;
    return false;
  }
  window_failed_ = false;
  return true;
}

// UI Automation lets go of the element when told, before the window and the
// module's code go.
void ui_automation_notifier::destroy_window() noexcept {
  if (element_) {
    if (disconnect_) disconnect_(element_);
    static_cast<window_element*>(element_)->detach();
  }
  if (window_) {
    return_provider_(window_, 0, 0, nullptr);
    DestroyWindow(window_);
    window_ = nullptr;
  }
  if (element_) {
    element_->Release();
    element_ = nullptr;
  }
}

}  // namespace orvalin
