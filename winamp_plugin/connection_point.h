// The connection point of CWinAmp for DWinAmpEvents. It lives inside the
// object and counts its references there; advised sinks go into an
// event_sinks set that the process's event listener calls.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <olectl.h>

namespace gen_quorbel {

class event_sinks;

class event_connection_point final : public IConnectionPoint {
 public:
  explicit event_connection_point(IConnectionPointContainer& container) noexcept;
  event_connection_point(const event_connection_point&) = delete;
  event_connection_point& operator=(const event_connection_point&) = delete;
  // Unadvises every sink that is still advised.
  ~event_connection_point();

  // IUnknown: references are the container's.
  STDMETHODIMP QueryInterface(REFIID iid, void** out) noexcept override;
  STDMETHODIMP_(ULONG) AddRef() noexcept override;
  STDMETHODIMP_(ULONG) Release() noexcept override;

  // IConnectionPoint
  STDMETHODIMP GetConnectionInterface(IID* iid) noexcept override;
  STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** container) noexcept override;
  STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) noexcept override;
  STDMETHODIMP Unadvise(DWORD cookie) noexcept override;
  STDMETHODIMP EnumConnections(IEnumConnections** connections) noexcept override;

 private:
  IConnectionPointContainer& container_;
  CRITICAL_SECTION section_;  // one Advise or Unadvise at a time
  event_sinks* sinks_;        // null without memory: Advise then fails
};

// An enumerator of the one connection point.
HRESULT EnumerateConnectionPoint(IConnectionPoint& point, IEnumConnectionPoints** points) noexcept;

}  // namespace gen_quorbel
