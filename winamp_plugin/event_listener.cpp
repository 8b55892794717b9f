#include "event_listener.h"

#include <ocidl.h>
#include <olectl.h>

#include "com_module.h"
#include "event_sinks.h"
#include "gen_quorbel.h"
#include "owners.h"
#include "relay_protocol.h"
#include "winamp_object.h"

namespace gen_quorbel {
namespace {

constexpr char listener_window_class[] = "gen_quorbel_event_listener";
// The objects of one process that may listen at once.
constexpr std::size_t listening_max = 64;

// The events' dispatch ids, from the one list of methods and events.
enum event_id : DISPID {
#define WINAMP_METHOD(...)
#define WINAMP_EVENT(dispid, name, help, parameters) event_##name = dispid,
#include "automation_methods.h"
#undef WINAMP_METHOD
#undef WINAMP_EVENT
};

CRITICAL_SECTION& section() { return listener_section(); }

// Guarded by section().
HWND listener_window = nullptr;
event_sinks* listening[listening_max] = {};
std::size_t listening_count = 0;

struct start_state {
  HANDLE ready = nullptr;
  HWND window = nullptr;
};

// The sets registered now, each with a reference of the caller's.
std::size_t take_listening(event_sinks* (&taken)[listening_max]) noexcept {
  section_guard guard(section());
  for (std::size_t i = 0; i < listening_count; ++i) {
    taken[i] = listening[i];
    taken[i]->add_ref();
  }
  return listening_count;
}

void fire_everywhere(DISPID id, DISPPARAMS& params) noexcept {
  event_sinks* taken[listening_max];
  const std::size_t count = take_listening(taken);
  for (std::size_t i = 0; i < count; ++i) {
    taken[i]->fire(id, params);
    taken[i]->release();
  }
}

void on_track_changed(LONG position) noexcept {
  // The title of the entry the event names, asked for now; a title that
  // cannot be had (the entry went, Winamp ended) arrives empty.
  bstr_owner title;
  if (FAILED(FetchRelayString(msg_relay_playlist_title_wide, position, title.put()))) title.reset();
  VARIANT arguments[2];  // last parameter first
  arguments[0].vt = VT_BSTR;
  arguments[0].bstrVal = title.get();
  arguments[1].vt = VT_I4;
  arguments[1].lVal = position;
  DISPPARAMS params{arguments, nullptr, 2, 0};
  fire_everywhere(event_TrackChanged, params);
}

void on_play_state(LONG state) noexcept {
  VARIANT argument;
  argument.vt = VT_I4;
  argument.lVal = state;
  DISPPARAMS params{&argument, nullptr, 1, 0};
  fire_everywhere(event_PlayStateChanged, params);
}

LRESULT CALLBACK ListenerWindowProc(HWND window, UINT message, WPARAM w_param, LPARAM l_param) noexcept {
  switch (message) {
    case msg_event_track_changed:
      on_track_changed(static_cast<LONG>(w_param));
      return 0;
    case msg_event_play_state:
      on_play_state(static_cast<LONG>(w_param));
      return 0;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(window, message, w_param, l_param);
  }
}

bool register_listener_class() noexcept {
  WNDCLASSEXA window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = ListenerWindowProc;
  window_class.hInstance = this_module();
  window_class.lpszClassName = listener_window_class;
  return RegisterClassExA(&window_class) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

DWORD WINAPI listener_thread(void* parameter) noexcept {
  auto* start = static_cast<start_state*>(parameter);
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  HWND window = nullptr;
  if (SUCCEEDED(com))
    window = CreateWindowExA(0, listener_window_class, listener_window_class, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             this_module(), nullptr);
  start->window = window;
  SetEvent(start->ready);  // `start` belongs to the starter from here on
  if (window) {
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
  }
  {
    // Fails while a newer listener's window uses the class; the last one out
    // removes it. Under the lock, so that it cannot fall between a starter's
    // registration and the new thread's window.
    section_guard guard(section());
    UnregisterClassA(listener_window_class, this_module());
  }
  if (SUCCEEDED(com)) CoUninitialize();
  FreeLibraryAndExitThread(this_module(), 0);
}

// A thread with its window, holding its own reference to the DLL. Null when
// it could not start. Called under the lock.
HWND start_listener_thread() noexcept {
  if (!register_listener_class()) return nullptr;
  HMODULE own_reference = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&listener_thread),
                          &own_reference))
    return nullptr;
  start_state start;
  start.ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = start.ready ? CreateThread(nullptr, 0, listener_thread, &start, 0, nullptr) : nullptr;
  if (!thread) {
    if (start.ready) CloseHandle(start.ready);
    FreeLibrary(own_reference);
    return nullptr;
  }
  // Until the thread's window is ready, or the thread has ended without one.
  // Starting involves no other process, and `start` must outlive the
  // thread's use of it, so there is no time limit.
  const HANDLE waits[2] = {start.ready, thread};
  const DWORD waited = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  CloseHandle(thread);
  CloseHandle(start.ready);
  return waited == WAIT_OBJECT_0 ? start.window : nullptr;
}

}  // namespace

HRESULT StartListening(event_sinks& sinks) noexcept {
  section_guard guard(section());
  for (std::size_t i = 0; i < listening_count; ++i)
    if (listening[i] == &sinks) return S_OK;
  if (listening_count == listening_max) return CONNECT_E_ADVISELIMIT;
  if (!listener_window) {
    if (const HRESULT hr = RequireCurrentRelay(); FAILED(hr)) return hr;
    const HWND window = start_listener_thread();
    if (!window) return E_FAIL;
    LRESULT subscribed = 0;
    const HRESULT hr = SendToRelay(msg_relay_subscribe, 0, reinterpret_cast<LPARAM>(window), &subscribed);
    if (FAILED(hr) || !subscribed) {
      PostMessageA(window, WM_CLOSE, 0, 0);
      return FAILED(hr) ? hr : CONNECT_E_ADVISELIMIT;
    }
    listener_window = window;
  }
  sinks.add_ref();
  listening[listening_count++] = &sinks;
  return S_OK;
}

void StopListening(event_sinks& sinks) noexcept {
  event_sinks* removed = nullptr;
  {
    section_guard guard(section());
    for (std::size_t i = 0; i < listening_count; ++i) {
      if (listening[i] != &sinks) continue;
      removed = listening[i];
      listening[i] = listening[--listening_count];
      break;
    }
    if (removed && listening_count == 0 && listener_window) {
      // Unsubscribed before the call returns, so that the relay is clean at
      // once; the thread ends on its own.
      SendToRelay(msg_relay_unsubscribe, 0, reinterpret_cast<LPARAM>(listener_window), nullptr);
      PostMessageA(listener_window, WM_CLOSE, 0, 0);
      listener_window = nullptr;
    }
  }
  if (removed) removed->release();
}

void ReleaseListenerClass() noexcept { UnregisterClassA(listener_window_class, this_module()); }

}  // namespace gen_quorbel
