// RAII owners for the Windows resources the plug-in holds: COM interface
// pointers, BSTRs, VARIANTs, registry keys, windows and loaded modules.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <utility>

namespace gen_quorbel {

template <class T>
class com_ptr {
 public:
  com_ptr() = default;
  com_ptr(const com_ptr&) = delete;
  com_ptr& operator=(const com_ptr&) = delete;
  com_ptr(com_ptr&& other) noexcept : p_(other.release()) {}
  com_ptr& operator=(com_ptr&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~com_ptr() { reset(); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Out-parameter slot for a call that hands over a reference.
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  T* release() { return std::exchange(p_, nullptr); }
  void reset(T* p = nullptr) {
    if (T* old = std::exchange(p_, p)) old->Release();
  }

 private:
  T* p_ = nullptr;
};

// Owns one handle and gives it back to the system with Release when it goes.
// A null handle is never released.
template <class Handle, class Release>
class handle_owner {
 public:
  handle_owner() = default;
  explicit handle_owner(Handle h) : h_(h) {}
  handle_owner(const handle_owner&) = delete;
  handle_owner& operator=(const handle_owner&) = delete;
  ~handle_owner() { reset(); }

  Handle get() const { return h_; }
  // Out-parameter slot for a call that hands over a handle.
  Handle* put() {
    reset();
    return &h_;
  }
  Handle release() { return std::exchange(h_, nullptr); }
  void reset(Handle h = nullptr) {
    if (Handle old = std::exchange(h_, h)) Release{}(old);
  }

 private:
  Handle h_ = nullptr;
};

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
