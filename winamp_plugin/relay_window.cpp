#include "relay_window.h"

#include <cstring>

#include "plugin_record.h"
#include "relay_protocol.h"

namespace gen_quorbel {
namespace {

LRESULT relay_playlist_string(LPARAM winamp_request, WPARAM index, HWND reply_window) noexcept {
  const HWND winamp = plugin_record().parent_window;
  const auto* text = reinterpret_cast<const char*>(SendMessageA(winamp, WM_USER, index, winamp_request));
  if (!text) return 0;  // no such entry: the requester's send returns 0
  // Free the requester at once, so that it can wait for the string on its
  // reply window. A requester on this very thread cannot be freed early: it
  // sees this procedure's return value as the acknowledgement, so that value
  // is 1 here, where a reply to a request from another thread returns 0 (which
  // nobody reads once ReplyMessage has answered). Returning 0 to a requester
  // on the relay's thread would make a string it has already received read as
  // "no such entry", so this deliberately differs from a plain "return 0".
  const bool replied_early = ReplyMessage(1);
  COPYDATASTRUCT block{};
  block.dwData = 0;
  block.cbData = static_cast<DWORD>(std::strlen(text) + 1);
  block.lpData = const_cast<char*>(text);
  SendMessageA(reply_window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&block));
  return replied_early ? 0 : 1;
}

}  // namespace

LRESULT CALLBACK RelayWindowProc(HWND window, UINT message, WPARAM w_param, LPARAM l_param) noexcept {
  switch (message) {
    case WM_COMMAND:
    case WM_USER:
    case WM_COPYDATA:
      // For WM_COPYDATA, lParam points at the copy the system made in this
      // process; it stays valid while Winamp handles the message.
      return SendMessageA(plugin_record().parent_window, message, w_param, l_param);
    case msg_relay_playlist_file:
      return relay_playlist_string(winamp_request_playlist_file, w_param, reinterpret_cast<HWND>(l_param));
    case msg_relay_playlist_title:
      return relay_playlist_string(winamp_request_playlist_title, w_param, reinterpret_cast<HWND>(l_param));
    default:
      return DefWindowProcA(window, message, w_param, l_param);
  }
}

}  // namespace gen_quorbel
