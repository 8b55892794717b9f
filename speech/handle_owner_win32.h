// Owns one Windows handle and gives it back to the system when it goes: the
// readers' client libraries and the texts handed to automation calls.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <utility>

namespace orvalin {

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
  explicit operator bool() const { return h_ != nullptr; }
  void reset(Handle h = nullptr) {
    if (Handle old = std::exchange(h_, h)) Release{}(old);
  }

 private:
  Handle h_ = nullptr;
};

struct free_library {
  void operator()(HMODULE m) const { FreeLibrary(m); }
};
struct free_bstr {
  void operator()(BSTR s) const { SysFreeString(s); }
};

using library_owner = handle_owner<HMODULE, free_library>;
using bstr_owner = handle_owner<BSTR, free_bstr>;

}  // namespace orvalin
