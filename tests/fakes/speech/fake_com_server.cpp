/*
 * Implements the shared class factory and the registry helpers used by the servers' registration
 * code. The factory keeps no reference count of its own: AddRef, Release and LockServer all move
 * the server-wide counter it was given. CreateInstance hands its stored context to the create
 * function.
 */
#include "fake_com_server.h"

namespace speech_fakes {

HRESULT STDMETHODCALLTYPE class_factory::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
    *out = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// Returns the updated server-wide count, not a per-factory count, and Release below never deletes
// the factory when that count reaches zero.
ULONG STDMETHODCALLTYPE class_factory::AddRef() { return static_cast<ULONG>(InterlockedIncrement(server_locks_)); }

ULONG STDMETHODCALLTYPE class_factory::Release() { return static_cast<ULONG>(InterlockedDecrement(server_locks_)); }

HRESULT STDMETHODCALLTYPE class_factory::CreateInstance(IUnknown* outer, REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Aggregation is refused; *out was nulled first, so the caller still gets null on this failure.
  if (outer) return CLASS_E_NOAGGREGATION;
  return create_(context_, riid, out);
}

HRESULT STDMETHODCALLTYPE class_factory::LockServer(BOOL lock) {
  if (lock) {
    InterlockedIncrement(server_locks_);
  } else {
    InterlockedDecrement(server_locks_);
  }
  return S_OK;
}

bool set_class_value(const std::string& key, const char* name, const std::string& value) {
  HKEY handle;
  if (RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  LONG status = RegSetValueExA(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                               static_cast<DWORD>(value.size() + 1));
  RegCloseKey(handle);
  return status == ERROR_SUCCESS;
}

std::string module_path(HMODULE module) {
  char path[MAX_PATH * 4];
  DWORD length = GetModuleFileNameA(module, path, sizeof path);
  // A length equal to the buffer size means the path was cut, so a truncated path yields "" rather
  // than a wrong path.
  if (length == 0 || length >= sizeof path) return std::string();
  return std::string(path, length);
}

}  // namespace speech_fakes
