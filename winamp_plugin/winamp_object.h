// CWinAmp: the automation object through which scripts query and control
// Winamp. Every method finds the relay window that the plug-in opened inside
// Winamp and sends it one message; the only state is the set of event sinks
// advised on its connection point.
#pragma once

#include <windows.h>
#include <ocidl.h>

#include "automation_shapes.h"
#include "connection_point.h"
#include "gen_quorbel.h"

class CWinAmp final : public IWinAmp2, public IProvideClassInfo2, public IConnectionPointContainer {
 public:
  // Creates an object (inside outer's aggregate when outer is given) and
  // returns its interface iid.
  static HRESULT create(IUnknown* outer, REFIID iid, void** out) noexcept;

  CWinAmp(const CWinAmp&) = delete;
  CWinAmp& operator=(const CWinAmp&) = delete;

  // IUnknown: delegates to the outer object when aggregated.
  STDMETHODIMP QueryInterface(REFIID iid, void** out) noexcept override;
  STDMETHODIMP_(ULONG) AddRef() noexcept override;
  STDMETHODIMP_(ULONG) Release() noexcept override;

  // IDispatch, from the method table built into the object; it serves
  // IWinAmp2, which includes IWinAmp.
  STDMETHODIMP GetTypeInfoCount(UINT* count) noexcept override;
  STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) noexcept override;
  STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) noexcept override;
  STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* exception, UINT* argument_error) noexcept override;

  // IProvideClassInfo2
  STDMETHODIMP GetClassInfo(ITypeInfo** info) noexcept override;
  STDMETHODIMP GetGUID(DWORD kind, GUID* guid) noexcept override;

  // IConnectionPointContainer: one connection point, for DWinAmpEvents.
  STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** points) noexcept override;
  STDMETHODIMP FindConnectionPoint(REFIID iid, IConnectionPoint** point) noexcept override;

  // IWinAmp and IWinAmp2, one declaration per entry of the method list.
#define WINAMP_METHOD(iface, dispid, name, help, shape) STDMETHODIMP name WINAMP_PARAMS_##shape noexcept override;
#define WINAMP_EVENT(...)
#include "automation_methods.h"
#undef WINAMP_METHOD
#undef WINAMP_EVENT

 private:
  // The identity of an aggregated object, handed to the outer object.
  class inner_unknown final : public IUnknown {
   public:
    explicit inner_unknown(CWinAmp& owner) : owner_(owner) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** out) noexcept override;
    STDMETHODIMP_(ULONG) AddRef() noexcept override;
    STDMETHODIMP_(ULONG) Release() noexcept override;

   private:
    CWinAmp& owner_;
  };

  explicit CWinAmp(IUnknown* outer);
  ~CWinAmp();

  HRESULT own_query_interface(REFIID iid, void** out, IUnknown* identity);
  ULONG own_add_ref();
  ULONG own_release();

  static HRESULT send_command(WPARAM command) noexcept;
  static HRESULT send_request(LONG w_param, LPARAM request, LONG* result) noexcept;

  IUnknown* outer_;  // null unless aggregated
  inner_unknown inner_{*this};
  gen_quorbel::event_connection_point events_{*this};
  LONG refs_ = 1;
};

namespace gen_quorbel {

// Sends one message to the relay window inside Winamp and waits for the
// answer. E_FAIL, with nothing sent, when there is no relay window.
HRESULT SendToRelay(UINT message, WPARAM w_param, LPARAM l_param, LRESULT* result) noexcept;

// E_NOTIMPL unless the relay in Winamp answers the requests of IWinAmp2 and
// the events (a plug-in older than this DLL does not).
HRESULT RequireCurrentRelay() noexcept;

// Asks the relay for a string (one of the msg_relay_*string requests of
// relay_protocol.h) and waits for it on a reply window of the calling thread.
HRESULT FetchRelayString(UINT request, LONG argument, BSTR* result) noexcept;

}  // namespace gen_quorbel
