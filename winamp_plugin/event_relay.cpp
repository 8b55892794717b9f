#include "event_relay.h"

#include "relay_protocol.h"

namespace gen_quorbel {
namespace {

struct subscriber {
  HWND window;
  DWORD process;  // the window's process when it subscribed: a reused handle is not the subscriber
};

HWND watched_window = nullptr;
WNDPROC previous_procedure = nullptr;  // non-null while the relay's procedure is in the chain
bool previous_is_unicode = false;
bool watching = false;                 // false: the procedure only passes messages on
LRESULT last_state = -1;               // the state last told, -1 before the first
subscriber subscribers[relay_subscriber_max];
std::size_t subscriber_count = 0;

LRESULT call_previous(HWND window, UINT message, WPARAM w_param, LPARAM l_param) noexcept {
  return previous_is_unicode ? CallWindowProcW(previous_procedure, window, message, w_param, l_param)
                             : CallWindowProcA(previous_procedure, window, message, w_param, l_param);
}

bool still_there(const subscriber& entry) noexcept {
  DWORD process = 0;
  return IsWindow(entry.window) && GetWindowThreadProcessId(entry.window, &process) && process == entry.process;
}

void drop_at(std::size_t index) noexcept {
  subscribers[index] = subscribers[--subscriber_count];
}

// Posting never waits for the client; a window that is gone, or whose queue
// refuses the message, drops out of the list.
void tell_subscribers(UINT event, WPARAM value) noexcept {
  for (std::size_t i = 0; i < subscriber_count;) {
    if (still_there(subscribers[i]) && PostMessageW(subscribers[i].window, event, value, 0))
      ++i;
    else
      drop_at(i);
  }
}

void on_notification(HWND window, WPARAM w_param, LPARAM l_param) noexcept {
  if (l_param == winamp_notify_playing_file) {
    if (subscriber_count == 0) return;
    const LRESULT position = call_previous(window, WM_USER, 0, winamp_request_list_position);
    tell_subscribers(msg_event_track_changed, static_cast<WPARAM>(position));
  } else if (l_param == winamp_notify_misc && w_param == static_cast<WPARAM>(winamp_misc_status)) {
    const LRESULT state = call_previous(window, WM_USER, 0, winamp_request_is_playing);
    if (state == last_state) return;
    last_state = state;
    tell_subscribers(msg_event_play_state, static_cast<WPARAM>(state));
  }
}

LRESULT CALLBACK WinampWindowHook(HWND window, UINT message, WPARAM w_param, LPARAM l_param) noexcept {
  // Winamp handles the message first, so that queries made here see the
  // state it describes.
  const LRESULT result = call_previous(window, message, w_param, l_param);
  // The play state is followed even with nobody listening, so that the first
  // change a later subscriber hears of is a real one.
  if (watching && message == WM_USER) on_notification(window, w_param, l_param);
  return result;
}

}  // namespace

void WatchWinampWindow(HWND winamp) noexcept {
  if (!winamp) return;
  if (previous_procedure) {  // still in the chain from an earlier init
    watching = watched_window == winamp;
    return;
  }
  previous_is_unicode = IsWindowUnicode(winamp) != FALSE;
  const auto hook = reinterpret_cast<LONG_PTR>(&WinampWindowHook);
  const LONG_PTR previous = previous_is_unicode ? SetWindowLongPtrW(winamp, GWLP_WNDPROC, hook)
                                                : SetWindowLongPtrA(winamp, GWLP_WNDPROC, hook);
  if (!previous) return;
  previous_procedure = reinterpret_cast<WNDPROC>(previous);
  watched_window = winamp;
  watching = true;
  last_state = -1;
}

void StopWatchingWinampWindow() noexcept {
  subscriber_count = 0;
  watching = false;
  if (!previous_procedure) return;
  const LONG_PTR current = previous_is_unicode ? GetWindowLongPtrW(watched_window, GWLP_WNDPROC)
                                               : GetWindowLongPtrA(watched_window, GWLP_WNDPROC);
  if (current == reinterpret_cast<LONG_PTR>(&WinampWindowHook)) {
    const auto previous = reinterpret_cast<LONG_PTR>(previous_procedure);
    if (previous_is_unicode)
      SetWindowLongPtrW(watched_window, GWLP_WNDPROC, previous);
    else
      SetWindowLongPtrA(watched_window, GWLP_WNDPROC, previous);
    previous_procedure = nullptr;
    watched_window = nullptr;
    return;
  }
  // Another procedure sits in front and calls ours: the code must outlive
  // any unload Winamp does next.
  HMODULE pinned = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&WinampWindowHook), &pinned);
}

bool SubscribeListener(HWND listener) noexcept {
  DWORD process = 0;
  if (!IsWindow(listener) || !GetWindowThreadProcessId(listener, &process)) return false;
  for (std::size_t i = 0; i < subscriber_count;) {
    if (subscribers[i].window == listener && subscribers[i].process == process) return true;
    // A full list first sheds subscribers that are gone.
    if (!still_there(subscribers[i]))
      drop_at(i);
    else
      ++i;
  }
  if (subscriber_count == relay_subscriber_max) return false;
  subscribers[subscriber_count++] = {listener, process};
  return true;
}

bool UnsubscribeListener(HWND listener) noexcept {
  for (std::size_t i = 0; i < subscriber_count; ++i) {
    if (subscribers[i].window == listener) {
      drop_at(i);
      return true;
    }
  }
  return false;
}

std::size_t SubscriberCount() noexcept { return subscriber_count; }

}  // namespace gen_quorbel
