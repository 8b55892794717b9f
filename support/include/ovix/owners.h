// Owners of things handed back through a call rather than freed: a handle
// that one function releases, and a counted interface reference (a COM
// interface's Release). Header-only and free of system headers, so the
// Windows-only modules (the speech module, the Winamp plug-in) share them
// without linking the support library; each names its own release functions.
#pragma once

#include <utility>

// Owns one handle and gives it back with Release{}(handle) when it goes.
// A null handle is never released.
template <class Handle, class Release>
class ovix_handle_owner {
 public:
  ovix_handle_owner() = default;
  explicit ovix_handle_owner(Handle handle) : handle_(handle) {}
  ovix_handle_owner(const ovix_handle_owner&) = delete;
  ovix_handle_owner& operator=(const ovix_handle_owner&) = delete;
  ~ovix_handle_owner() { reset(); }

  Handle get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  // Out-parameter slot for a call that hands over a handle.
  Handle* put() {
    reset();
    return &handle_;
  }
  Handle release() { return std::exchange(handle_, nullptr); }
  void reset(Handle handle = nullptr) {
    if (Handle old = std::exchange(handle_, handle)) Release{}(old);
  }

 private:
  Handle handle_ = nullptr;
};

// Owns one reference to an interface that counts its references and drops
// one with Release().
template <class Interface>
class ovix_com_ptr {
 public:
  ovix_com_ptr() = default;
  ovix_com_ptr(const ovix_com_ptr&) = delete;
  ovix_com_ptr& operator=(const ovix_com_ptr&) = delete;
  ovix_com_ptr(ovix_com_ptr&& other) noexcept : pointer_(other.release()) {}
  ovix_com_ptr& operator=(ovix_com_ptr&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~ovix_com_ptr() { reset(); }

  Interface* get() const { return pointer_; }
  Interface* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }
  // Out-parameter slot for a call that hands over a new reference.
  Interface** put() {
    reset();
    return &pointer_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  Interface* release() { return std::exchange(pointer_, nullptr); }
  void reset(Interface* pointer = nullptr) {
    if (Interface* old = std::exchange(pointer_, pointer)) old->Release();
  }

 private:
  Interface* pointer_ = nullptr;
};
