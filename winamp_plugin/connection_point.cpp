/*
 * Implements the events connection point that sits inside an automation object, plus an enumerator
 * that yields that single point. The point has no reference count of its own and borrows the
 * container's, so holding the point keeps the whole object alive. Advise stores a sink in a shared
 * event_sinks set and registers that set with the process-wide listener. Unadvise removes the sink
 * and unregisters the set once the set is empty.
 */
#include "connection_point.h"

#include <new>

#include "com_module.h"
#include "event_listener.h"
#include "event_sinks.h"
#include "gen_quorbel.h"
#include "owners.h"

namespace gen_quorbel {

// sinks_ is null when allocation fails. The constructor stays noexcept, and Advise reports
// E_OUTOFMEMORY later instead.
event_connection_point::event_connection_point(IConnectionPointContainer& container) noexcept
    : container_(container), sinks_(event_sinks::create()) {
  InitializeCriticalSection(&section_);
}

// StopListening runs first so the listener no longer reaches this set through its list. clear then
// gives up the sinks, and release drops this object's reference; the set itself lives on while a
// firing listener still holds one.
event_connection_point::~event_connection_point() {
  if (sinks_) {
    StopListening(*sinks_);
    sinks_->clear();
    sinks_->release();
  }
  DeleteCriticalSection(&section_);
}

STDMETHODIMP event_connection_point::QueryInterface(REFIID iid, void** out) noexcept {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IConnectionPoint)) {
    *out = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// Forwarding to the container ties the point's lifetime to the object's, so a client holding only
// the point still keeps the object alive.
STDMETHODIMP_(ULONG) event_connection_point::AddRef() noexcept { return container_.AddRef(); }
STDMETHODIMP_(ULONG) event_connection_point::Release() noexcept { return container_.Release(); }

STDMETHODIMP event_connection_point::GetConnectionInterface(IID* iid) noexcept {
  if (!iid) return E_POINTER;
  *iid = DIID_DWinAmpEvents;
  return S_OK;
}

STDMETHODIMP event_connection_point::GetConnectionPointContainer(IConnectionPointContainer** container) noexcept {
  if (!container) return E_POINTER;
  *container = &container_;
  container_.AddRef();
  return S_OK;
}

STDMETHODIMP event_connection_point::Advise(IUnknown* sink, DWORD* cookie) noexcept {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!sink) return E_POINTER;
  if (!sinks_) return E_OUTOFMEMORY;
  // Script engines' sinks answer IDispatch only; compiled ones the events
  // interface, which is a dispinterface as well.
  com_ptr<IDispatch> dispatch;
  if (FAILED(sink->QueryInterface(DIID_DWinAmpEvents, dispatch.put_void())) &&
      FAILED(sink->QueryInterface(IID_IDispatch, dispatch.put_void())))
    return CONNECT_E_CANNOTCONNECT;
  // The lock spans both add and StartListening, so a concurrent Unadvise cannot empty the set and
  // stop listening between the two steps.
  section_guard guard(section_);
  DWORD added = 0;
  if (const HRESULT hr = sinks_->add(dispatch.get(), &added); FAILED(hr)) return hr;
  // When the listener cannot start (no relay, no room), the sink just added is removed again, so a
  // failed Advise leaves no connection behind.
  if (const HRESULT hr = StartListening(*sinks_); FAILED(hr)) {
    sinks_->remove(added);
    return hr;
  }
  *cookie = added;
  return S_OK;
}

STDMETHODIMP event_connection_point::Unadvise(DWORD cookie) noexcept {
  if (!sinks_) return CONNECT_E_NOCONNECTION;
  section_guard guard(section_);
  if (!sinks_->remove(cookie)) return CONNECT_E_NOCONNECTION;
  // Only the last sink's removal unregisters the set; StopListening then drops the listener's
  // reference to it.
  if (sinks_->empty()) StopListening(*sinks_);
  return S_OK;
}

// Optional by the interface's rules; nobody has needed the list.
STDMETHODIMP event_connection_point::EnumConnections(IEnumConnections** connections) noexcept {
  if (connections) *connections = nullptr;
  return E_NOTIMPL;
}

namespace {

// Holds a reference to the point, and through it the container, plus a module lock. Both are given
// back in the private destructor, which only Release reaches when the count falls to zero.
class connection_point_enumerator final : public IEnumConnectionPoints {
 public:
  connection_point_enumerator(IConnectionPoint& point, ULONG position) : point_(point), position_(position) {
    point_.AddRef();
    lock_module();
  }
  connection_point_enumerator(const connection_point_enumerator&) = delete;
  connection_point_enumerator& operator=(const connection_point_enumerator&) = delete;

  STDMETHODIMP QueryInterface(REFIID iid, void** out) noexcept override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IEnumConnectionPoints)) {
      *out = static_cast<IEnumConnectionPoints*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() noexcept override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  STDMETHODIMP_(ULONG) Release() noexcept override {
    const LONG refs = InterlockedDecrement(&refs_);
    if (refs == 0) delete this;
    return static_cast<ULONG>(refs);
  }

  // Example: at position 0, a request for 3 gives one point, fetched 1 and S_FALSE; the next call
  // gives 0 and S_FALSE. A request for 0 returns S_OK with nothing given. fetched may be null only
  // for counts 0 and 1.
  STDMETHODIMP Next(ULONG count, IConnectionPoint** points, ULONG* fetched) noexcept override {
    if (!points || (count > 1 && !fetched)) return E_POINTER;
    ULONG given = 0;
    if (count > 0 && position_ == 0) {
      points[0] = &point_;
      point_.AddRef();
      position_ = 1;
      given = 1;
    }
    if (fetched) *fetched = given;
    return given == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) noexcept override {
    // Unsigned arithmetic: at position 0, Skip(1) succeeds and moves to 1, while Skip(2) clamps to
    // 1 and returns S_FALSE. At position 1 only Skip(0) succeeds.
    const bool enough = count <= 1 - position_;
    position_ = enough ? position_ + count : 1;
    return enough ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() noexcept override {
    position_ = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumConnectionPoints** copy) noexcept override {
    if (!copy) return E_POINTER;
    *copy = new (std::nothrow) connection_point_enumerator(point_, position_);
    return *copy ? S_OK : E_OUTOFMEMORY;
  }

 private:
  ~connection_point_enumerator() {
    point_.Release();
    unlock_module();
  }

  IConnectionPoint& point_;
  ULONG position_;  // 0 before the one point, 1 after it
  LONG refs_ = 1;
};

}  // namespace

// The new enumerator starts before the point, and its initial reference belongs to the caller.
HRESULT EnumerateConnectionPoint(IConnectionPoint& point, IEnumConnectionPoints** points) noexcept {
  if (!points) return E_POINTER;
  *points = new (std::nothrow) connection_point_enumerator(point, 0);
  return *points ? S_OK : E_OUTOFMEMORY;
}

}  // namespace gen_quorbel
