// A fake in-process COM server for the screen readers' automation objects:
// the ProgIDs "freedomsci.jawsapi" and "jfwapi" give a JAWS object with
// SayString and RunFunction, "gwspeak.speak" a Window-Eyes object with SpeakString and Silence.
// Every creation, call and final release is logged. Behaviour:
//   SPEECH_FAKE_COM_DENY    comma-separated ProgIDs whose class object is refused
//   SPEECH_FAKE_JAWS_ANSWER 1: SayString answers VARIANT_TRUE, else VARIANT_FALSE
#include <windows.h>

#include <objbase.h>
#include <oleauto.h>

#include <cwchar>
#include <string>

#include "fake_com_server.h"
#include "fake_log.h"

using speech_fakes::log_line;

namespace {

enum class object_kind { jaws, window_eyes };

// prog_id and clsid_text are written to the registry, clsid is matched in fake_get_class_object,
// and kind chooses which object gets made.
struct fake_class {
  const char* prog_id;
  const char* clsid_text;
  CLSID clsid;
  object_kind kind;
};

// The order here must match factories below, because fake_get_class_object uses the same index
// into both arrays.
const fake_class classes[] = {
    {"freedomsci.jawsapi", "{9f6bb603-26f1-497d-975c-8f48e2b6a11b}",
     {0x9f6bb603, 0x26f1, 0x497d, {0x97, 0x5c, 0x8f, 0x48, 0xe2, 0xb6, 0xa1, 0x1b}}, object_kind::jaws},
    {"jfwapi", "{52c4d8f1-b3fc-4e72-85cb-a147648e5b3c}",
     {0x52c4d8f1, 0xb3fc, 0x4e72, {0x85, 0xcb, 0xa1, 0x47, 0x64, 0x8e, 0x5b, 0x3c}}, object_kind::jaws},
    {"gwspeak.speak", "{e9d28144-d6da-4bd0-b108-62ad9f57ee77}",
     {0xe9d28144, 0xd6da, 0x4bd0, {0xb1, 0x08, 0x62, 0xad, 0x9f, 0x57, 0xee, 0x77}}, object_kind::window_eyes},
};

HMODULE this_module = nullptr;
// live_objects counts reader_object instances and server_locks counts the factories' references
// and locks; fake_can_unload_now needs both at zero.
LONG live_objects = 0;
LONG server_locks = 0;

const char* object_name(object_kind kind) { return kind == object_kind::jaws ? "jaws" : "we"; }

struct member {
  object_kind kind;
  const wchar_t* name;
  DISPID id;
};
// GetIDsOfNames maps names to these DISPIDs and Invoke maps them back, so an id must be unique
// within its kind.
const member members[] = {
    {object_kind::jaws, L"SayString", 1},
    {object_kind::jaws, L"RunFunction", 4},
    {object_kind::window_eyes, L"SpeakString", 2},
    {object_kind::window_eyes, L"Silence", 3},
};

// A null name is logged as empty text instead of being passed to wcslen.
std::string narrow(const wchar_t* text) { return speech_fakes::escape(text, text ? std::wcslen(text) : 0); }

std::string apartment() {
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  HRESULT hr = CoGetApartmentType(&type, &qualifier);
  // If COM was never initialised on the calling thread, the apartment is logged as none.
  if (hr == CO_E_NOTINITIALIZED) return "none";
  if (FAILED(hr)) return "unknown";
  if (type == APTTYPE_STA || type == APTTYPE_MAINSTA) return "sta";
  if (type == APTTYPE_MTA) return "mta";
  return "other";
}

std::string describe_invoke_kind(WORD flags) {
  if (flags == DISPATCH_METHOD) return "method";
  if (flags == (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) return "method|get";
  // Any other combination is logged raw; for example, DISPATCH_PROPERTYGET alone gives flags=2.
  return "flags=" + std::to_string(flags);
}

std::string describe_argument(const VARIANT& value) {
  switch (V_VT(&value)) {
    case VT_BSTR:
      return "BSTR:\"" + speech_fakes::escape(V_BSTR(&value), SysStringLen(V_BSTR(&value))) + "\"";
    case VT_I2:
      return "I2:" + std::to_string(V_I2(&value));
    case VT_I4:
      return "I4:" + std::to_string(V_I4(&value));
    default:
      // Other types log only their VARTYPE number; for example, a VT_BOOL argument gives VT11.
      return "VT" + std::to_string(V_VT(&value));
  }
}

class reader_object final : public IDispatch {
 public:
  // Each object adds to live_objects when constructed and subtracts from it in its final Release.
  explicit reader_object(object_kind kind) : kind_(kind) { InterlockedIncrement(&live_objects); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG left = InterlockedDecrement(&references_);
    // Only the final release is logged, with the apartment of the thread that releases it.
    if (left == 0) {
      log_line(std::string(object_name(kind_)) + " release apartment=" + apartment());
      InterlockedDecrement(&live_objects);
      delete this;
    }
    return static_cast<ULONG>(left);
  }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    // Exactly one name is accepted; asking for parameter names as well fails with E_INVALIDARG and
    // is logged.
    if (count != 1) {
      log_line(std::string(object_name(kind_)) + " GetIDsOfNames count=" + std::to_string(count));
      return E_INVALIDARG;
    }
    for (const member& m : members) {
      // The match ignores case, so "sayString" resolves to SayString's id 1.
      if (m.kind == kind_ && _wcsicmp(names[0], m.name) == 0) {
        ids[0] = m.id;
        return S_OK;
      }
    }
    log_line(std::string(object_name(kind_)) + " unknown member " + narrow(names[0]));
    ids[0] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }

  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO*, UINT*) override {
    const member* called = nullptr;
    for (const member& m : members) {
      if (m.kind == kind_ && m.id == id) called = &m;
    }
    // An id from the other kind, such as 2 on a jaws object, is not found here.
    if (!called) return DISP_E_MEMBERNOTFOUND;
    std::string line = std::string(object_name(kind_)) + " " + narrow(called->name) + " " + describe_invoke_kind(flags);
    // Automation passes the arguments last to first.
    for (UINT i = params ? params->cArgs : 0; i > 0; --i) line += " " + describe_argument(params->rgvarg[i - 1]);
    if (params && params->cNamedArgs) line += " named=" + std::to_string(params->cNamedArgs);
    log_line(line);
    // Only jaws objects fill in a result, and only when the caller supplied one; window_eyes calls
    // leave it untouched.
    if (result && kind_ == object_kind::jaws) {
      VariantInit(result);
      V_VT(result) = VT_BOOL;
      V_BOOL(result) = speech_fakes::env_int("SPEECH_FAKE_JAWS_ANSWER", 0) == 1 ? VARIANT_TRUE : VARIANT_FALSE;
    }
    return S_OK;
  }

 private:
  // The destructor is private, so an object can only die through Release.
  ~reader_object() = default;

  // Starts at 1 for the creator's reference, which create_reader_object drops after its
  // QueryInterface.
  LONG references_ = 1;
  object_kind kind_;
};

HRESULT create_reader_object(const void* context, REFIID riid, void** out) {
  const fake_class& cls = *static_cast<const fake_class*>(context);
  auto* object = new reader_object(cls.kind);
  // If QueryInterface fails, the Release below takes the count from 1 to 0 and deletes the new
  // object, logging a release; on success the caller's reference keeps it alive.
  HRESULT hr = object->QueryInterface(riid, out);
  if (SUCCEEDED(hr)) log_line(std::string(object_name(cls.kind)) + " create " + cls.prog_id);
  object->Release();
  return hr;
}

// These factories are static and never deleted; their references live only in server_locks.
speech_fakes::class_factory factories[] = {
    speech_fakes::class_factory(&server_locks, create_reader_object, &classes[0]),
    speech_fakes::class_factory(&server_locks, create_reader_object, &classes[1]),
    speech_fakes::class_factory(&server_locks, create_reader_object, &classes[2]),
};

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  // Saved so that fake_register_server can find this DLL's path.
  if (reason == DLL_PROCESS_ATTACH) this_module = instance;
  return TRUE;
}

HRESULT STDAPICALLTYPE fake_get_class_object(REFCLSID clsid, REFIID riid, void** out) {
  for (size_t i = 0; i < sizeof classes / sizeof classes[0]; ++i) {
    if (!IsEqualCLSID(clsid, classes[i].clsid)) continue;
    // Denial is checked on every request, so a test can change SPEECH_FAKE_COM_DENY between
    // creations.
    if (speech_fakes::env_list_contains("SPEECH_FAKE_COM_DENY", classes[i].prog_id)) {
      log_line(std::string("deny ") + classes[i].prog_id);
      *out = nullptr;
      return CLASS_E_CLASSNOTAVAILABLE;
    }
    // The factory's QueryInterface AddRefs it, which raises server_locks until the caller releases
    // the factory.
    return factories[i].QueryInterface(riid, out);
  }
  *out = nullptr;
  return CLASS_E_CLASSNOTAVAILABLE;
}

// Returns S_OK only when no reader object is alive and no factory reference or lock is held.
HRESULT STDAPICALLTYPE fake_can_unload_now() { return live_objects == 0 && server_locks == 0 ? S_OK : S_FALSE; }

// Registers the three classes for this file, in-process, apartment-threaded.
HRESULT STDAPICALLTYPE fake_register_server() {
  const std::string path = speech_fakes::module_path(this_module);
  // Registration fails without a module path, because InprocServer32 needs one.
  if (path.empty()) return E_FAIL;
  for (const fake_class& cls : classes) {
    std::string clsid_key = std::string("CLSID\\") + cls.clsid_text;
    // Stops at the first failed write, leaving keys already written for this class and earlier
    // classes in place.
    if (!speech_fakes::set_class_value(std::string(cls.prog_id) + "\\CLSID", nullptr, cls.clsid_text) ||
        !speech_fakes::set_class_value(clsid_key, nullptr, std::string("Fake reader object ") + cls.prog_id) ||
        !speech_fakes::set_class_value(clsid_key + "\\ProgID", nullptr, cls.prog_id) ||
        !speech_fakes::set_class_value(clsid_key + "\\InprocServer32", nullptr, path) ||
        !speech_fakes::set_class_value(clsid_key + "\\InprocServer32", "ThreadingModel", "Apartment")) {
      return E_FAIL;
    }
  }
  return S_OK;
}

HRESULT STDAPICALLTYPE fake_unregister_server() {
  for (const fake_class& cls : classes) {
    // The delete results are ignored, so unregistering reports success even when the keys are
    // absent.
    RegDeleteTreeA(HKEY_CLASSES_ROOT, cls.prog_id);
    RegDeleteTreeA(HKEY_CLASSES_ROOT, (std::string("CLSID\\") + cls.clsid_text).c_str());
  }
  return S_OK;
}

}  // extern "C"
