/*
 * Implements the COM class object, which hands creation to a stored creator function and ties its
 * reference count to the DLL lock count. The count starts at 1 for the class table, so the rise to
 * 2 locks the module and the fall back to 1 unlocks it.
 */
#include "class_factory.h"

#include "com_module.h"

namespace gen_quorbel {

STDMETHODIMP class_factory::QueryInterface(REFIID iid, void** out) noexcept {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
    *out = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) class_factory::AddRef() noexcept {
  const LONG refs = InterlockedIncrement(&refs_);
  if (refs == 2) lock_module();  // someone besides the class table holds it now
  return static_cast<ULONG>(refs);
}

STDMETHODIMP_(ULONG) class_factory::Release() noexcept {
  const LONG refs = InterlockedDecrement(&refs_);
  if (refs == 1) unlock_module();
  if (refs == 0) delete this;
  return static_cast<ULONG>(refs);
}

STDMETHODIMP class_factory::CreateInstance(IUnknown* outer, REFIID iid, void** out) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  // An outer object may aggregate this class only by asking for IUnknown, as COM aggregation
  // requires.
  if (outer && !IsEqualIID(iid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
  return create_(outer, iid, out);
}

STDMETHODIMP class_factory::LockServer(BOOL lock) noexcept {
  if (lock)
    lock_module();
  else
    unlock_module();
  return S_OK;
}

}  // namespace gen_quorbel
