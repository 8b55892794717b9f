// The client side of the events: while any object of this process has sinks
// advised, one listener thread (in the multithreaded apartment) keeps a
// message-only window subscribed at the relay in Winamp. The relay posts it
// each change; the thread fetches the title with a normal string request and
// calls the sinks, through whatever proxies COM gave the objects for them.
#pragma once

#include <windows.h>

namespace gen_quorbel {

class event_sinks;

// Registers sinks with the listener; the first registration starts the
// thread and subscribes its window at the relay. E_FAIL without a relay,
// E_NOTIMPL when the relay predates events, CONNECT_E_ADVISELIMIT when the
// relay or this process has no room for more.
HRESULT StartListening(event_sinks& sinks) noexcept;

// Takes sinks off the listener (nothing when they are not on it); the last
// one unsubscribes at the relay and ends the thread, which holds its own
// reference to the DLL until it has left the DLL's code.
void StopListening(event_sinks& sinks) noexcept;

}  // namespace gen_quorbel
