// winamp_detach_probe.exe exit|unload RECORD_FILE
//
// Loads gen_quorbel.dll from its own folder with LoadRegTypeLib redirected to
// a stand-in type library, so that the coclass type information the plug-in
// caches is an object that writes "released" to RECORD_FILE when its last
// reference goes. After the cache holds it ("cached"), the probe either ends
// its process with the plug-in still loaded (exit), or unloads the plug-in
// with FreeLibrary first ("unloaded").
#include <windows.h>
#include <ocidl.h>

#include <cstring>
#include <string>

#include "import_redirect_win32.h"

namespace {

const char* record_path = nullptr;

// Appends one line; usable while the loader lock is held at process exit.
void record(const char* line) {
  HANDLE file = CreateFileA(record_path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, line, static_cast<DWORD>(std::strlen(line)), &written, nullptr);
  WriteFile(file, "\n", 1, &written, nullptr);
  CloseHandle(file);
}

// Type information that only counts its references.
class recording_type_info final : public ITypeInfo {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ITypeInfo)) {
      *out = static_cast<ITypeInfo*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG refs = InterlockedDecrement(&refs_);
    if (refs == 0) record("released");
    return static_cast<ULONG>(refs);
  }
  STDMETHODIMP GetTypeAttr(TYPEATTR**) override { return E_NOTIMPL; }
  STDMETHODIMP GetTypeComp(ITypeComp**) override { return E_NOTIMPL; }
  STDMETHODIMP GetFuncDesc(UINT, FUNCDESC**) override { return E_NOTIMPL; }
  STDMETHODIMP GetVarDesc(UINT, VARDESC**) override { return E_NOTIMPL; }
  STDMETHODIMP GetNames(MEMBERID, BSTR*, UINT, UINT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetRefTypeOfImplType(UINT, HREFTYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP GetImplTypeFlags(UINT, INT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(LPOLESTR*, UINT, MEMBERID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(PVOID, MEMBERID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetDocumentation(MEMBERID, BSTR*, BSTR*, DWORD*, BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override { return E_NOTIMPL; }
  STDMETHODIMP GetRefTypeInfo(HREFTYPE, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP AddressOfMember(MEMBERID, INVOKEKIND, PVOID*) override { return E_NOTIMPL; }
  STDMETHODIMP CreateInstance(IUnknown*, REFIID, PVOID*) override { return E_NOTIMPL; }
  STDMETHODIMP GetMops(MEMBERID, BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP GetContainingTypeLib(ITypeLib**, UINT*) override { return E_NOTIMPL; }
  STDMETHODIMP_(void) ReleaseTypeAttr(TYPEATTR*) override {}
  STDMETHODIMP_(void) ReleaseFuncDesc(FUNCDESC*) override {}
  STDMETHODIMP_(void) ReleaseVarDesc(VARDESC*) override {}

 private:
  LONG refs_ = 0;
};

recording_type_info class_info;

// A type library whose only content is the type information above.
class stand_in_type_library final : public ITypeLib {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ITypeLib)) {
      *out = static_cast<ITypeLib*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP_(UINT) GetTypeInfoCount() override { return 1; }
  STDMETHODIMP GetTypeInfo(UINT, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetTypeInfoType(UINT, TYPEKIND*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTypeInfoOfGuid(REFGUID, ITypeInfo** info) override {
    class_info.AddRef();
    *info = &class_info;
    return S_OK;
  }
  STDMETHODIMP GetLibAttr(TLIBATTR**) override { return E_NOTIMPL; }
  STDMETHODIMP GetTypeComp(ITypeComp**) override { return E_NOTIMPL; }
  STDMETHODIMP GetDocumentation(INT, BSTR*, BSTR*, DWORD*, BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP IsName(LPOLESTR, ULONG, BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP FindName(LPOLESTR, ULONG, ITypeInfo**, MEMBERID*, USHORT*) override { return E_NOTIMPL; }
  STDMETHODIMP_(void) ReleaseTLibAttr(TLIBATTR*) override {}
};

stand_in_type_library type_library;

HRESULT WINAPI load_stand_in_type_library(REFGUID, WORD, WORD, LCID, ITypeLib** library) {
  *library = &type_library;
  return S_OK;
}

const CLSID clsid_winamp = {0xE3336D80, 0xC881, 0x4D8A, {0xB9, 0xAF, 0x2A, 0xF2, 0x3D, 0x21, 0x5F, 0x3A}};

template <class F>
F export_of(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string how = argv[1];
  record_path = argv[2];

  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring plugin(path, length);
  plugin = plugin.substr(0, plugin.find_last_of(L"\\/")) + L"\\gen_quorbel.dll";
  HMODULE module = LoadLibraryW(plugin.c_str());
  if (!module) return 3;
  if (!test_imports::redirect_import(module, "LoadRegTypeLib", reinterpret_cast<void*>(&load_stand_in_type_library)))
    return 4;

  auto get_class_object = export_of<HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**)>(module, "DllGetClassObject");
  IClassFactory* factory = nullptr;
  if (!get_class_object || FAILED(get_class_object(clsid_winamp, IID_IClassFactory, reinterpret_cast<void**>(&factory))))
    return 5;
  IProvideClassInfo* object = nullptr;
  const HRESULT created = factory->CreateInstance(nullptr, IID_IProvideClassInfo, reinterpret_cast<void**>(&object));
  factory->Release();
  if (FAILED(created)) return 6;
  ITypeInfo* info = nullptr;
  const HRESULT got = object->GetClassInfo(&info);
  object->Release();
  if (FAILED(got) || info != &class_info) return 7;
  info->Release();  // the plug-in's cache holds the last reference
  record("cached");

  if (how == "unload") {
    FreeLibrary(module);
    record("unloaded");
  }
  // Ends the process with whatever is still loaded: DllMain then sees a
  // detach for process termination.
  ExitProcess(0);
}
