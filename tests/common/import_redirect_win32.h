// Points a loaded module's calls of one imported function at a replacement,
// so that a test can make the system answer the module differently (an
// allocation that fails, a loader or timer the system refuses) while the
// module itself runs unchanged.
#pragma once

#include <windows.h>

#include <cstring>

namespace test_imports {

// Replaces every import slot of `module` that was bound to a function named
// `function_name` (from any DLL) with `replacement`. Returns the function
// the first such slot held before, or null when the module has no such
// import.
inline void* redirect_import(HMODULE module, const char* function_name, void* replacement) {
  auto* base = reinterpret_cast<BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return nullptr;
  void* previous = nullptr;
  for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); entry->Name; ++entry) {
    if (!entry->OriginalFirstThunk) continue;  // names unknown: bound by ordinal only
    const auto* name_slot = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
    auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
    for (; name_slot->u1.AddressOfData; ++name_slot, ++slot) {
      if (IMAGE_SNAP_BY_ORDINAL(name_slot->u1.Ordinal)) continue;
      const auto* named = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + name_slot->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(named->Name), function_name) != 0) continue;
      DWORD protection = 0;
      if (!VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &protection)) continue;
      if (!previous) previous = reinterpret_cast<void*>(slot->u1.Function);
      slot->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, protection, &protection);
    }
  }
  return previous;
}

// Redirects one import for the lifetime of a scope.
class scoped_import_redirect {
 public:
  scoped_import_redirect(HMODULE module, const char* function_name, void* replacement)
      : module_(module), function_name_(function_name) {
    original_ = redirect_import(module, function_name, replacement);
  }
  scoped_import_redirect(const scoped_import_redirect&) = delete;
  scoped_import_redirect& operator=(const scoped_import_redirect&) = delete;
  ~scoped_import_redirect() {
    if (original_) redirect_import(module_, function_name_, original_);
  }

  // The function the module called before; null when it has no such import.
  void* original() const { return original_; }

 private:
  HMODULE module_;
  const char* function_name_;
  void* original_ = nullptr;
};

}  // namespace test_imports
