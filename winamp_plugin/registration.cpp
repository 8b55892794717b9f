// DllRegisterServer and DllUnregisterServer: the AppID script from the DLL's
// resources, the class entries, and the type library.
#include <string>

#include "boundary.h"
#include "class_table.h"
#include "com_module.h"
#include "gen_quorbel.h"
#include "owners.h"
#include "registry_platform_win32.h"
#include "registry_script.h"
#include "text_conversion.h"

namespace gen_quorbel {
namespace {

constexpr char appid[] = "{D73AE023-B11E-446D-BD5B-6F565AFBB62D}";
constexpr char clsid[] = "{E3336D80-C881-4D8A-B9AF-2AF23D215F3A}";
constexpr char libid[] = "{D73AE023-B11E-446D-BD5B-6F565AFBB62D}";  // the same GUID as the AppID
// Resource ID of the REGISTRY resource that holds the AppID script.
constexpr WORD appid_script_resource = 101;

// The class's own entries. CLSID itself is never removed; the class key and
// Programmable are rewritten from scratch, so no stale subkey survives.
constexpr char class_entries_script[] = R"(HKCR
{
	gen_quorbel.WinAmp.1 = s 'CWinAmp Object'
	{
		CLSID = s '%CLSID%'
	}
	gen_quorbel.WinAmp = s 'CWinAmp Object'
	{
		CLSID = s '%CLSID%'
		CurVer = s 'gen_quorbel.WinAmp.1'
	}
	NoRemove CLSID
	{
		ForceRemove '%CLSID%' = s 'CWinAmp Object'
		{
			val AppID = s '%APPID%'
			ProgID = s 'gen_quorbel.WinAmp.1'
			VersionIndependentProgID = s 'gen_quorbel.WinAmp'
			ForceRemove Programmable
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'free'
			}
			TypeLib = s '%LIBID%'
		}
	}
}
)";

// Parses the script with %APPID%, %CLSID%, %LIBID% and %MODULE% (the DLL path as UTF-8) filled in,
// then runs it forward or backward. Any parse error becomes ERROR_INVALID_DATA, and the code of
// the first failing registry operation is wrapped as an HRESULT.
HRESULT apply_registry_script(const char* text, size_t size, bool register_keys) {
  wchar_t module_path[MAX_PATH];
  if (const HRESULT hr = this_module_path(module_path); FAILED(hr)) return hr;
  registry_script_parser parser({{"APPID", appid}, {"CLSID", clsid}, {"LIBID", libid}, {"MODULE", utf8_of_wide(module_path)}});
  if (!parser.feed(text, size) || !parser.finish()) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  system_registry_platform platform;
  const long error = register_keys ? register_registry_script(parser.script(), platform)
                                   : unregister_registry_script(parser.script(), platform);
  return error ? HRESULT_FROM_WIN32(error) : S_OK;
}

HRESULT update_appid_registry(bool register_keys) {
  wchar_t module_path[MAX_PATH];
  if (const HRESULT hr = this_module_path(module_path); FAILED(hr)) return hr;
  // Loading as a data file maps the resources without running the module. The owner frees it on
  // return, after apply_registry_script is done with the resource text, which points into that
  // mapping.
  module_owner file(LoadLibraryExW(module_path, nullptr, LOAD_LIBRARY_AS_DATAFILE));
  if (!file.get()) return HRESULT_FROM_WIN32(GetLastError());
  const HRSRC found = FindResourceW(file.get(), MAKEINTRESOURCEW(appid_script_resource), L"REGISTRY");
  if (!found) return HRESULT_FROM_WIN32(GetLastError());
  const HGLOBAL loaded = LoadResource(file.get(), found);
  const void* text = loaded ? LockResource(loaded) : nullptr;
  if (!text) return HRESULT_FROM_WIN32(GetLastError());
  // The resource text has no terminating NUL, so its length comes from SizeofResource.
  return apply_registry_script(static_cast<const char*>(text), SizeofResource(file.get(), found), register_keys);
}

// The type library from the DLL's own resources, or else from the .tlb file
// beside the DLL; loaded_from tells which.
HRESULT load_type_library(ITypeLib** library, std::wstring& loaded_from) {
  wchar_t own_path[MAX_PATH];
  if (const HRESULT hr = this_module_path(own_path); FAILED(hr)) return hr;
  const std::wstring module_path(own_path);
  // The DLL's own embedded type library is tried first; the .tlb file is only the fallback.
  if (SUCCEEDED(LoadTypeLibEx(own_path, REGKIND_NONE, library))) {
    loaded_from = module_path;
    return S_OK;
  }
  // Only a dot after the last separator starts an extension: C:\p\gen.dll gives C:\p\gen.tlb,
  // while C:\a.b\gen keeps its whole path and becomes C:\a.b\gen.tlb.
  const size_t name_start = module_path.find_last_of(L"\\/:");
  const size_t dot = module_path.rfind(L'.');
  std::wstring tlb_path = dot != std::wstring::npos && (name_start == std::wstring::npos || dot > name_start)
                              ? module_path.substr(0, dot)
                              : module_path;
  tlb_path += L".tlb";
  if (const HRESULT hr = LoadTypeLibEx(tlb_path.c_str(), REGKIND_NONE, library); FAILED(hr)) return hr;
  loaded_from = tlb_path;
  return S_OK;
}

HRESULT register_type_library() {
  com_ptr<ITypeLib> library;
  std::wstring path;
  if (const HRESULT hr = load_type_library(library.put(), path); FAILED(hr)) return hr;
  const size_t separator = path.find_last_of(L"\\/:");
  std::wstring help_folder = separator == std::wstring::npos ? std::wstring() : path.substr(0, separator + 1);
  return RegisterTypeLib(library.get(), path.data(), help_folder.data());
}

// Removes only the version, locale and platform that the loaded library declares.
HRESULT unregister_type_library() {
  com_ptr<ITypeLib> library;
  std::wstring path;
  if (const HRESULT hr = load_type_library(library.put(), path); FAILED(hr)) return hr;
  TLIBATTR* attributes = nullptr;
  if (const HRESULT hr = library->GetLibAttr(&attributes); FAILED(hr)) return hr;
  // The attributes are copied before ReleaseTLibAttr, because that block belongs to the library.
  const TLIBATTR attr = *attributes;
  library->ReleaseTLibAttr(attributes);

  // A version that is not registered has nothing to remove.
  wchar_t guid[40];
  // Forty characters hold a braced GUID of 38 characters plus its NUL.
  StringFromGUID2(attr.guid, guid, 40);
  const std::wstring version_key = std::wstring(L"TypeLib\\") + guid + L"\\" + std::to_wstring(attr.wMajorVerNum) +
                                   L"." + std::to_wstring(attr.wMinorVerNum);
  hkey_owner key;
  const LONG open = RegOpenKeyExW(HKEY_CLASSES_ROOT, version_key.c_str(), 0, KEY_READ, key.put());
  // Any other failure to open falls through to UnRegisterTypeLib, which reports its own result.
  if (open == ERROR_FILE_NOT_FOUND || open == ERROR_PATH_NOT_FOUND) return S_OK;
  return UnRegisterTypeLib(attr.guid, attr.wMajorVerNum, attr.wMinorVerNum, attr.lcid, attr.syskind);
}

}  // namespace

HRESULT update_winamp_class_registry(bool register_class) {
  // The size leaves out the terminating NUL. The parser would otherwise read the NUL as a bare
  // word after the last brace and fail for want of a root key.
  return apply_registry_script(class_entries_script, sizeof class_entries_script - 1, register_class);
}

}  // namespace gen_quorbel

using namespace gen_quorbel;

// Both run the registry and type-library work, which builds strings and
// lists, inside the boundary: a lack of memory is reported as E_OUTOFMEMORY
// to the installer.
STDAPI DllRegisterServer() noexcept {
  // The steps run in this order: AppID, then class entries, then type library. The first failure
  // ends the run, and earlier steps are left in place.
  return hresult_boundary([] {
    if (const HRESULT hr = update_appid_registry(true); FAILED(hr)) return hr;
    if (const HRESULT hr = winamp_class_entry().update_registry(true); FAILED(hr)) return hr;
    return register_type_library();
  });
}

STDAPI DllUnregisterServer() noexcept {
  return hresult_boundary([] {
    // Unregistration undoes the same steps in reverse order.
    if (const HRESULT hr = winamp_class_entry().update_registry(false); FAILED(hr)) return hr;
    if (const HRESULT hr = unregister_type_library(); FAILED(hr)) return hr;
    return update_appid_registry(false);
  });
}
