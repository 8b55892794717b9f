// UI Automation notifications from a window of orvalin's own, which Narrator
// and other readers that listen to UI Automation speak. Everything is bound at
// run time from the system folder's uiautomationcore.dll: Windows before 10
// version 1709 (and Wine 8) lack the notification entry, and there the
// notifier stays unbound.
#pragma once

#include <windows.h>

#include "handle_owner_win32.h"

struct IRawElementProviderSimple;

namespace orvalin {

class ui_automation_notifier {
 public:
  ui_automation_notifier() = default;
  // Destroys the window and releases the element before the library goes.
  ~ui_automation_notifier();
  ui_automation_notifier(const ui_automation_notifier&) = delete;
  ui_automation_notifier& operator=(const ui_automation_notifier&) = delete;

  // Loads the library and binds the entries; unbound when any is missing.
  void bind() noexcept;
  bool bound() const { return static_cast<bool>(library_); }
  // Destroys the window, releases the element and frees the library.
  void unbind() noexcept;

  // Bound, the system reports a screen reader running and UI Automation
  // clients are listening.
  bool present() noexcept;

  // Raises a notification with the text; `replace_queued` asks the reader to
  // drop what it queued from here. The window is made on first use.
  void notify(const wchar_t* text, bool replace_queued) noexcept;

  // For the window procedure.
  LRESULT answer_get_object(HWND window, WPARAM wparam, LPARAM lparam) noexcept;
  HRESULT host_provider(IRawElementProviderSimple** provider) noexcept;

 private:
  using raise_entry = HRESULT(WINAPI*)(IRawElementProviderSimple*, int kind, int processing, BSTR text, BSTR activity);
  using clients_listening_entry = BOOL(WINAPI*)();
  using host_provider_entry = HRESULT(WINAPI*)(HWND, IRawElementProviderSimple**);
  using return_provider_entry = LRESULT(WINAPI*)(HWND, WPARAM, LPARAM, IRawElementProviderSimple*);
  using disconnect_entry = HRESULT(WINAPI*)(IRawElementProviderSimple*);

  bool make_window() noexcept;
  void destroy_window() noexcept;

  library_owner library_;
  raise_entry raise_ = nullptr;
  clients_listening_entry clients_listening_ = nullptr;
  host_provider_entry host_provider_from_window_ = nullptr;
  return_provider_entry return_provider_ = nullptr;
  // Windows 8 and later; without it the references go when the window does.
  disconnect_entry disconnect_ = nullptr;
  HWND window_ = nullptr;
  bool window_failed_ = false;
  ATOM window_class_ = 0;
  IRawElementProviderSimple* element_ = nullptr;
};

}  // namespace orvalin
