// Owns one Windows handle and gives it back to the system when it goes: the
// readers' client libraries and the texts handed to automation calls.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include "ovix/owners.h"

namespace orvalin {

template <class Handle, class Release>
using handle_owner = ovix_handle_owner<Handle, Release>;

struct free_library {
  void operator()(HMODULE m) const { FreeLibrary(m); }
};
struct free_bstr {
  void operator()(BSTR s) const { SysFreeString(s); }
};

using library_owner = handle_owner<HMODULE, free_library>;
using bstr_owner = handle_owner<BSTR, free_bstr>;

}  // namespace orvalin
