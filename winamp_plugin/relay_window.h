// The hidden window that the plug-in opens inside Winamp. Script hosts find it
// by its class name and send it messages, which it hands on to Winamp's main
// window; playlist strings go back to the requester with WM_COPYDATA.
#pragma once

#include <windows.h>

namespace gen_quorbel {

LRESULT CALLBACK RelayWindowProc(HWND window, UINT message, WPARAM w_param, LPARAM l_param) noexcept;

}  // namespace gen_quorbel
