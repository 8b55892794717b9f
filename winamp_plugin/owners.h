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

class bstr_owner {
 public:
  bstr_owner() = default;
  explicit bstr_owner(BSTR s) : s_(s) {}
  bstr_owner(const bstr_owner&) = delete;
  bstr_owner& operator=(const bstr_owner&) = delete;
  ~bstr_owner() { SysFreeString(s_); }

  BSTR get() const { return s_; }
  BSTR* put() {
    SysFreeString(std::exchange(s_, nullptr));
    return &s_;
  }
  BSTR release() { return std::exchange(s_, nullptr); }

 private:
  BSTR s_ = nullptr;
};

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

class hkey_owner {
 public:
  hkey_owner() = default;
  hkey_owner(const hkey_owner&) = delete;
  hkey_owner& operator=(const hkey_owner&) = delete;
  ~hkey_owner() {
    if (k_) RegCloseKey(k_);
  }
  HKEY get() const { return k_; }
  HKEY* put() { return &k_; }

 private:
  HKEY k_ = nullptr;
};

class window_owner {
 public:
  explicit window_owner(HWND w) : w_(w) {}
  window_owner(const window_owner&) = delete;
  window_owner& operator=(const window_owner&) = delete;
  ~window_owner() {
    if (w_) DestroyWindow(w_);
  }
  HWND get() const { return w_; }

 private:
  HWND w_;
};

class module_owner {
 public:
  explicit module_owner(HMODULE m) : m_(m) {}
  module_owner(const module_owner&) = delete;
  module_owner& operator=(const module_owner&) = delete;
  ~module_owner() {
    if (m_) FreeLibrary(m_);
  }
  HMODULE get() const { return m_; }

 private:
  HMODULE m_;
};

}  // namespace gen_quorbel
