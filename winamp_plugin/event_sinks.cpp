/*
 * Keeps up to capacity advised sinks with their cookies behind a critical section,
 * reference-counted so that the connection point and the listener can each hold the set. Every
 * path that calls into a sink first copies what it needs under the lock, then calls with the lock
 * released. That way a sink that calls back into add or remove does not deadlock. Each live set
 * holds a module lock, which keeps the DLL loaded while any set exists.
 */
#include "event_sinks.h"

#include <new>

#include "com_module.h"

namespace gen_quorbel {

event_sinks* event_sinks::create() noexcept { return new (std::nothrow) event_sinks(); }

event_sinks::event_sinks() {
  InitializeCriticalSection(&section_);
  lock_module();
}

event_sinks::~event_sinks() {
  clear();
  DeleteCriticalSection(&section_);
  unlock_module();
}

void event_sinks::add_ref() noexcept { InterlockedIncrement(&refs_); }

// Deletion happens only on the last reference; the private destructor makes this the only way to
// destroy a set.
void event_sinks::release() noexcept {
  if (InterlockedDecrement(&refs_) == 0) delete this;
}

HRESULT event_sinks::add(IDispatch* sink, DWORD* cookie) noexcept {
  section_guard guard(section_);
  if (count_ == capacity) return CONNECT_E_ADVISELIMIT;
  // Cookies are never 0 and not reused while the object lives.
  if (++last_cookie_ == 0) ++last_cookie_;
  sink->AddRef();
  entries_[count_++] = {last_cookie_, sink};
  *cookie = last_cookie_;
  return S_OK;
}

bool event_sinks::remove(DWORD cookie) noexcept {
  IDispatch* removed = nullptr;
  {
    section_guard guard(section_);
    for (std::size_t i = 0; i < count_; ++i) {
      if (entries_[i].cookie != cookie) continue;
      removed = entries_[i].sink;
      // Shifting rather than moving the last entry into the gap keeps firing in advise order.
      for (std::size_t j = i + 1; j < count_; ++j) entries_[j - 1] = entries_[j];  // keeps the advise order
      --count_;
      break;
    }
  }
  // Released outside the lock: the sink may live in another apartment.
  if (removed) removed->Release();
  return removed != nullptr;
}

void event_sinks::clear() noexcept {
  // Entries are copied out and the count reset under the lock, so calls made meanwhile already see
  // an empty set; the releases follow afterward.
  entry taken[capacity];
  std::size_t taken_count = 0;
  {
    section_guard guard(section_);
    for (std::size_t i = 0; i < count_; ++i) taken[taken_count++] = entries_[i];
    count_ = 0;
  }
  for (std::size_t i = 0; i < taken_count; ++i) taken[i].sink->Release();
}

bool event_sinks::empty() noexcept {
  section_guard guard(section_);
  return count_ == 0;
}

void event_sinks::fire(DISPID id, DISPPARAMS& params) noexcept {
  IDispatch* sinks[capacity];
  std::size_t sink_count = 0;
  {
    section_guard guard(section_);
    for (std::size_t i = 0; i < count_; ++i) {
      sinks[sink_count] = entries_[i].sink;
      // Each copied sink gets its own reference, so a remove during firing cannot free a sink that
      // is still about to be invoked.
      sinks[sink_count++]->AddRef();
    }
  }
  for (std::size_t i = 0; i < sink_count; ++i) {
    // A sink's failure is its own: the others still hear of the event.
    sinks[i]->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
    sinks[i]->Release();
  }
}

}  // namespace gen_quorbel
