// The Winamp side of the events: the relay watches the notifications Winamp
// sends its own main window (by subclassing it) and posts each change to the
// listener windows of the client processes that subscribed. Everything runs
// on Winamp's main thread and nothing here waits for a client.
#pragma once

#include <windows.h>

#include <cstddef>

namespace gen_quorbel {

// Puts the relay's procedure in front of Winamp's main window (at init).
void WatchWinampWindow(HWND winamp) noexcept;
// Takes it out again when it is still the window's procedure (at quit);
// otherwise whoever subclassed the window later calls through it, so it stays
// (passing messages on only) and the DLL stays loaded for it. Drops every
// subscriber.
void StopWatchingWinampWindow() noexcept;

bool SubscribeListener(HWND listener) noexcept;
bool UnsubscribeListener(HWND listener) noexcept;
std::size_t SubscriberCount() noexcept;

}  // namespace gen_quorbel
