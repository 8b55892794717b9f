// The floor for CWinAmp's call rate: a bare free-threaded IDispatch whose every
// Invoke makes the one SendMessage to the relay window and nothing else. It
// finds the window once, answers every name with DISPID 1 and has no type
// library, so a script's call costs COM's cross-apartment marshalling plus
// the send. Registered as "talvex_bench.ReferenceDispatch".
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <cwchar>
#include <new>
#include <string>

namespace {

// {6B1B5F3E-2C55-4E43-9E0B-5C2D7E0B9A41}
const CLSID clsid_reference = {0x6B1B5F3E, 0x2C55, 0x4E43, {0x9E, 0x0B, 0x5C, 0x2D, 0x7E, 0x0B, 0x9A, 0x41}};
const wchar_t clsid_text[] = L"{6B1B5F3E-2C55-4E43-9E0B-5C2D7E0B9A41}";
const wchar_t progid[] = L"talvex_bench.ReferenceDispatch";
constexpr char relay_class[] = "gen_quorbel_server_917F7CC4-2865-4df2-9194-3E9FD9466FBE";

// The module is found from this function's own address. With the unchanged-refcount flag, the
// handle needs no FreeLibrary.
HMODULE this_module() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&this_module), &module);
  return module;
}

// This counts live reference_dispatch objects and is updated atomically, because instances are
// free-threaded. DllCanUnloadNow reads it.
volatile LONG objects = 0;

class reference_dispatch final : public IDispatch {
 public:
  // The relay window is looked up only once, when the object is created. A window created later is
  // not seen by this instance.
  reference_dispatch() : relay_(FindWindowA(relay_class, nullptr)) { InterlockedIncrement(&objects); }

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The atomic count lets any thread of the apartment add and drop references.
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG refs = InterlockedDecrement(&refs_);
    if (refs == 0) {
      InterlockedDecrement(&objects);
      delete this;
    }
    return static_cast<ULONG>(refs);
  }
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  // Every requested name gets DISPID 1, so any method or property name a script uses resolves.
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) override {
    for (UINT i = 0; i < count; ++i) ids[i] = 1;
    return S_OK;
  }
  // The DISPID, flags and arguments are ignored. Each call is exactly one SendMessageA, and its
  // answer is returned as a VT_I4.
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
    const LRESULT answer = SendMessageA(relay_, WM_USER, 0, 0);
    if (result) {
      result->vt = VT_I4;
      result->lVal = static_cast<LONG>(answer);
    }
    return S_OK;
  }

 private:
  // The creator's reference starts here. CreateInstance balances it with the Release that follows
  // its QueryInterface.
  LONG refs_ = 1;
  HWND relay_;
};

// The factory is one static object that is never deleted. Its reference-count methods therefore
// return constants, and QueryInterface adds no reference.
class factory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* object = new (std::nothrow) reference_dispatch;
    if (!object) return E_OUTOFMEMORY;
    const HRESULT hr = object->QueryInterface(iid, out);
    // If QueryInterface failed, this Release drops the count to zero and deletes the object. On
    // success, only the caller's reference remains.
    object->Release();
    return hr;
  }
  // Locking is not tracked, so unloading depends only on the object count.
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};
factory the_factory;

// The value's byte size includes the terminating NUL.
LONG set_string(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  HKEY handle = nullptr;
  LONG error = RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr);
  if (error) return error;
  error = RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(handle);
  return error;
}

}  // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!IsEqualCLSID(clsid, clsid_reference)) return CLASS_E_CLASSNOTAVAILABLE;
  return the_factory.QueryInterface(iid, out);
}

STDAPI DllCanUnloadNow() { return objects == 0 ? S_OK : S_FALSE; }

// The ProgID points to the CLSID, and InprocServer32 names this DLL. The "free" threading model
// places objects in the multithreaded apartment, so callers from other apartments reach them
// through proxies. Writing stops at the first registry error.
STDAPI DllRegisterServer() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(this_module(), path, MAX_PATH);
  const std::wstring clsid_key = std::wstring(L"CLSID\\") + clsid_text;
  LONG error = set_string(progid + std::wstring(L"\\CLSID"), nullptr, clsid_text);
  if (!error) error = set_string(clsid_key + L"\\InprocServer32", nullptr, path);
  if (!error) error = set_string(clsid_key + L"\\InprocServer32", L"ThreadingModel", L"free");
  return error ? HRESULT_FROM_WIN32(error) : S_OK;
}

// Errors are ignored, so unregistering keys that do not exist still reports S_OK.
STDAPI DllUnregisterServer() {
  RegDeleteTreeW(HKEY_CLASSES_ROOT, progid);
  RegDeleteTreeW(HKEY_CLASSES_ROOT, (std::wstring(L"CLSID\\") + clsid_text).c_str());
  return S_OK;
}
