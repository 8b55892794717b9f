// The event sinks advised on one CWinAmp, shared by its connection point and
// the event listener thread that calls them (event_listener.cpp). Reference
// counted: the listener may still be calling the sinks when the object goes.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <olectl.h>

#include <cstddef>

namespace gen_quorbel {

class event_sinks {
 public:
  // The most sinks one object takes; Advise answers CONNECT_E_ADVISELIMIT beyond.
  static constexpr std::size_t capacity = 16;

  // A new, empty set with one reference; null without memory.
  static event_sinks* create() noexcept;

  event_sinks(const event_sinks&) = delete;
  event_sinks& operator=(const event_sinks&) = delete;

  void add_ref() noexcept;
  void release() noexcept;

  // Keeps a reference to sink under a new cookie.
  HRESULT add(IDispatch* sink, DWORD* cookie) noexcept;
  // Gives up the sink of cookie; false when there is none.
  bool remove(DWORD cookie) noexcept;
  // Gives up every sink.
  void clear() noexcept;
  bool empty() noexcept;

  // Calls every sink's Invoke with id and params, outside the lock: a sink
  // may advise or unadvise from inside its event.
  void fire(DISPID id, DISPPARAMS& params) noexcept;

 private:
  struct entry {
    DWORD cookie;
    IDispatch* sink;
  };

  event_sinks();
  ~event_sinks();

  CRITICAL_SECTION section_;
  LONG refs_ = 1;
  entry entries_[capacity] = {};
  std::size_t count_ = 0;
  DWORD last_cookie_ = 0;
};

}  // namespace gen_quorbel
