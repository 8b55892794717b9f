#include "relay_window.h"

#include <cwchar>

#include "event_relay.h"
#include "plugin_record.h"
#include "relay_protocol.h"

namespace gen_quorbel {
namespace {

// The string at `text` up to its NUL, never more than relay_text_max_units
// characters; Winamp's own string, so the NUL is there, but a long one is cut.
size_t bounded_length(const char* text) noexcept { return strnlen(text, relay_text_max_units); }
size_t bounded_length(const wchar_t* text) noexcept { return wcsnlen(text, relay_text_max_units); }

template <class Char>
LRESULT relay_string(LPARAM winamp_request, WPARAM argument, HWND reply_window, unsigned long encoding) noexcept {
  const HWND winamp = plugin_record().parent_window;
  const auto* text = reinterpret_cast<const Char*>(SendMessageA(winamp, WM_USER, argument, winamp_request));
  if (!text) return 0;  // no such entry: the requester's send returns 0
  // Free the requester at once, so that it can wait for the string on its
  // reply window. A requester on this very thread cannot be freed early: it
  // sees this procedure's return value as the acknowledgement, so that value
  // is 1 here, where a reply to a request from another thread returns 0 (which
  // nobody reads once ReplyMessage has answered). Returning 0 to a requester
  // on the relay's thread would make a string it has already received read as
  // "no such entry", so this deliberately differs from a plain "return 0".
  const bool replied_early = ReplyMessage(1);
  // The copy carries the terminating NUL, or none when the string was cut.
  const size_t length = bounded_length(text);
  const size_t units = length < relay_text_max_units ? length + 1 : length;
  COPYDATASTRUCT block{};
  block.dwData = encoding;
  block.cbData = static_cast<DWORD>(units * sizeof(Char));
  block.lpData = const_cast<Char*>(text);
  SendMessageA(reply_window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&block));
  return replied_early ? 0 : 1;
}

}  // namespace

LRESULT CALLBACK RelayWindowProc(HWND window, UINT message, WPARAM w_param, LPARAM l_param) noexcept {
  const auto reply_window = reinterpret_cast<HWND>(l_param);
  switch (message) {
    case WM_COMMAND:
    case WM_USER:
    case WM_COPYDATA:
      // For WM_COPYDATA, lParam points at the copy the system made in this
      // process; it stays valid while Winamp handles the message.
      return SendMessageA(plugin_record().parent_window, message, w_param, l_param);
    case msg_relay_playlist_file:
      return relay_string<char>(winamp_request_playlist_file, w_param, reply_window, relay_text_ansi);
    case msg_relay_playlist_title:
      return relay_string<char>(winamp_request_playlist_title, w_param, reply_window, relay_text_ansi);
    case msg_relay_version:
      return relay_protocol_version;
    case msg_relay_playlist_title_wide:
      return relay_string<wchar_t>(winamp_request_playlist_title_wide, w_param, reply_window, relay_text_utf16);
    case msg_relay_playlist_file_wide:
      return relay_string<wchar_t>(winamp_request_playlist_file_wide, w_param, reply_window, relay_text_utf16);
    case msg_relay_playing_title:
      return relay_string<wchar_t>(winamp_request_playing_title, 0, reply_window, relay_text_utf16);
    case msg_relay_subscribe:
      return SubscribeListener(reinterpret_cast<HWND>(l_param)) ? 1 : 0;
    case msg_relay_unsubscribe:
      return UnsubscribeListener(reinterpret_cast<HWND>(l_param)) ? 1 : 0;
    case msg_relay_subscriber_count:
      return static_cast<LRESULT>(SubscriberCount());
    default:
      return DefWindowProcA(window, message, w_param, l_param);
  }
}

}  // namespace gen_quorbel
