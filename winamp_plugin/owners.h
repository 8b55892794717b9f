// RAII owners for the Windows resources the plug-in holds: COM interface
// pointers, BSTRs, VARIANTs, registry keys, windows and loaded modules.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include "ovix/owners.h"

namespace gen_quorbel {

template <class Interface>
using com_ptr = ovix_com_ptr<Interface>;

template <class Handle, class Release>
using handle_owner = ovix_handle_owner<Handle, Release>;

// Deleters for handle_owner: each is one call to the Windows function that releases that kind of
// handle, so the four aliases below differ only in the deleter they are paired with.
struct free_bstr {
  void operator()(BSTR s) const { SysFreeString(s); }
};
struct close_registry_key {
  void operator()(HKEY k) const { RegCloseKey(k); }
};
struct destroy_window {
  void operator()(HWND w) const { DestroyWindow(w); }
};
struct free_library {
  void operator()(HMODULE m) const { FreeLibrary(m); }
};

using bstr_owner = handle_owner<BSTR, free_bstr>;
using hkey_owner = handle_owner<HKEY, close_registry_key>;
using window_owner = handle_owner<HWND, destroy_window>;
using module_owner = handle_owner<HMODULE, free_library>;

// Owns one VARIANT. VariantInit at construction leaves it VT_EMPTY, so the VariantClear in the
// destructor is valid even when nothing was stored; copying is deleted because two owners would
// clear the same contents.
class variant_owner {
 public:
  variant_owner() { VariantInit(&v_); }
  variant_owner(const variant_owner&) = delete;
  variant_owner& operator=(const variant_owner&) = delete;
  ~variant_owner() { VariantClear(&v_); }

  VARIANT* get() { return &v_; }
  const VARIANT& operator*() const { return v_; }

 private:
  VARIANT v_;
};

}  // namespace gen_quorbel
