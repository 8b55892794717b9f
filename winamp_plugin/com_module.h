// DLL-wide state of the COM server: the lock count that decides when the DLL
// may be unloaded, the critical sections guarding first-time creations, and
// the DLL's own module handle and path.
#pragma once

#include <windows.h>

namespace gen_quorbel {

HMODULE this_module();

// The DLL's full path as the system reports it, NUL-terminated. Fails with
// the system error, or with ERROR_INSUFFICIENT_BUFFER when the path fills all
// 260 characters.
HRESULT this_module_path(wchar_t (&path)[MAX_PATH]) noexcept;

void lock_module();
void unlock_module();
LONG module_lock_count();

// Serialises the first load of the coclass type information.
CRITICAL_SECTION& class_info_section();
// Guards the process's event listener (event_listener.cpp).
CRITICAL_SECTION& listener_section();
// Serialises the registration of the reply windows' class (relay_string.cpp).
CRITICAL_SECTION& reply_class_section();

// Holds a critical section for the lifetime of a scope.
class section_guard {
 public:
  explicit section_guard(CRITICAL_SECTION& section) : section_(section) { EnterCriticalSection(&section_); }
  section_guard(const section_guard&) = delete;
  section_guard& operator=(const section_guard&) = delete;
  ~section_guard() { LeaveCriticalSection(&section_); }

 private:
  CRITICAL_SECTION& section_;
};

// Released when the DLL is unloaded by FreeLibrary: the coclass type
// information kept by the automation object (winamp_object.cpp), and the
// window classes of the reply windows (relay_string.cpp) and the event
// listener (event_listener.cpp), which would otherwise outlive the code.
void release_cached_class_info() noexcept;
void ReleaseReplyClass() noexcept;
void ReleaseListenerClass() noexcept;

}  // namespace gen_quorbel
