// What the relay window inside Winamp and the automation object in a script
// host agree on: the window class that finds the relay, the relay's own
// requests, the events it posts to listening processes, and the Winamp
// request codes that travel through them.
#pragma once

#include <cstddef>

namespace gen_quorbel {

// Class name of the hidden relay window; scripts find Winamp by it.
inline constexpr char relay_window_class[] = "gen_quorbel_server_917F7CC4-2865-4df2-9194-3E9FD9466FBE";

// Window message numbers used by the relay (values of the Windows headers,
// spelled out so this header stays free of them).
inline constexpr unsigned msg_command = 0x0111;   // WM_COMMAND
inline constexpr unsigned msg_user = 0x0400;      // WM_USER
inline constexpr unsigned msg_copydata = 0x004A;  // WM_COPYDATA
inline constexpr unsigned msg_app = 0x8000;       // WM_APP

// String requests: wParam = the request's argument (a playlist index, or 0),
// lParam = the requester's reply window. The relay acknowledges with 1
// (string follows as WM_COPYDATA to the reply window, dwData telling its
// encoding) or 0 (no such entry); a requester on the relay's own thread gets
// the 1 as well, once the string has been delivered (relay_window.cpp).
inline constexpr unsigned msg_relay_playlist_file = msg_user + 1;
inline constexpr unsigned msg_relay_playlist_title = msg_user + 2;
// Answers relay_protocol_version. A relay older than the requests below
// leaves the message to the default procedure, which answers 0.
inline constexpr unsigned msg_relay_version = msg_user + 3;
inline constexpr unsigned msg_relay_playlist_title_wide = msg_user + 4;
inline constexpr unsigned msg_relay_playlist_file_wide = msg_user + 5;
inline constexpr unsigned msg_relay_playing_title = msg_user + 6;  // wParam 0
// Event subscriptions: lParam = the listener window of a client process.
// Subscribe answers 1 when the window is (or already was) on the list, 0 when
// it is no window or the list is full; unsubscribe answers 1 when it was on
// the list. The count is the number of subscribed windows.
inline constexpr unsigned msg_relay_subscribe = msg_user + 7;
inline constexpr unsigned msg_relay_unsubscribe = msg_user + 8;
inline constexpr unsigned msg_relay_subscriber_count = msg_user + 9;

inline constexpr long relay_protocol_version = 2;

// dwData of a string reply.
inline constexpr unsigned long relay_text_ansi = 0;   // bytes in the ANSI code page
inline constexpr unsigned long relay_text_utf16 = 1;  // UTF-16 code units

// Bounds of what crosses between processes: the characters of one string
// (longer ones arrive cut), and the windows one relay tells of events.
inline constexpr std::size_t relay_text_max_units = 32768;
inline constexpr std::size_t relay_subscriber_max = 64;

// Posted by the relay to every subscribed listener window; they carry numbers
// only, and the listener asks for the title with a string request.
inline constexpr unsigned msg_event_track_changed = msg_app + 1;  // wParam = playlist position, 0-based
inline constexpr unsigned msg_event_play_state = msg_app + 2;     // wParam = state, as IsPlaying reports it

// Winamp's WM_USER requests answering with the address of a string in
// Winamp's own memory (ANSI, or UTF-16 for the wide ones).
inline constexpr long winamp_request_playlist_file = 211;
inline constexpr long winamp_request_playlist_title = 212;
inline constexpr long winamp_request_playlist_title_wide = 213;
inline constexpr long winamp_request_playlist_file_wide = 214;
inline constexpr long winamp_request_playing_title = 3034;

// Winamp's WM_USER requests answering with a number.
inline constexpr long winamp_request_is_playing = 104;
inline constexpr long winamp_request_set_volume = 122;  // wParam winamp_volume_query reads it instead
inline constexpr long winamp_request_list_position = 125;
inline constexpr long winamp_request_get_shuffle = 250;
inline constexpr long winamp_request_get_repeat = 251;
inline constexpr long winamp_request_set_shuffle = 252;
inline constexpr long winamp_request_set_repeat = 253;
inline constexpr long winamp_volume_query = -666;

// Notifications Winamp sends its own main window (WM_USER): a file started
// playing; and the miscellaneous callback whose wParam tells what changed.
inline constexpr long winamp_notify_playing_file = 3003;
inline constexpr long winamp_notify_misc = 603;
inline constexpr long winamp_misc_status = 2;  // play, stop, pause

// WM_COPYDATA dwData values Winamp understands.
inline constexpr unsigned long winamp_copydata_play_file = 100;
inline constexpr unsigned long winamp_copydata_change_directory = 103;

}  // namespace gen_quorbel
