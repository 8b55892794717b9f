// What the relay window inside Winamp and the automation object in a script
// host agree on: the window class that finds the relay, the two string
// requests, and the Winamp request codes that travel through them.
#pragma once

namespace gen_quorbel {

// Class name of the hidden relay window; scripts find Winamp by it.
inline constexpr char relay_window_class[] = "gen_quorbel_server_917F7CC4-2865-4df2-9194-3E9FD9466FBE";

// Window message numbers used by the relay (values of the Windows headers,
// spelled out so this header stays free of them).
inline constexpr unsigned msg_command = 0x0111;   // WM_COMMAND
inline constexpr unsigned msg_user = 0x0400;      // WM_USER
inline constexpr unsigned msg_copydata = 0x004A;  // WM_COPYDATA

// String requests: wParam = playlist index, lParam = the requester's reply
// window. The relay acknowledges with 1 (string follows as WM_COPYDATA to the
// reply window) or 0 (no such entry); a requester on the relay's own thread
// gets the 1 as well, once the string has been delivered (relay_window.cpp).
inline constexpr unsigned msg_relay_playlist_file = msg_user + 1;
inline constexpr unsigned msg_relay_playlist_title = msg_user + 2;

// Winamp's WM_USER requests answering with the address of a string in
// Winamp's own memory.
inline constexpr long winamp_request_playlist_file = 211;
inline constexpr long winamp_request_playlist_title = 212;

// WM_COPYDATA dwData values Winamp understands.
inline constexpr unsigned long winamp_copydata_play_file = 100;
inline constexpr unsigned long winamp_copydata_change_directory = 103;

}  // namespace gen_quorbel
