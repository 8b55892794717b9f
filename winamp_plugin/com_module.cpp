// DLL entry points of the COM server and the state they share.
#include "com_module.h"

#include <new>

#include "class_table.h"
#include "gen_quorbel.h"
#include "winamp_object.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace gen_quorbel {

HRESULT update_winamp_class_registry(bool register_class);  // registration.cpp

namespace {

// Created while the DLL loads (before DllMain runs) and torn down as it unloads.
class module_state {
 public:
  module_state() {
    started_ = InitializeCriticalSectionAndSpinCount(&factory_section_, 0) &&
               InitializeCriticalSectionAndSpinCount(&class_info_section_, 0) &&
               InitializeCriticalSectionAndSpinCount(&listener_section_, 0) &&
               InitializeCriticalSectionAndSpinCount(&reply_class_section_, 0);
  }
  module_state(const module_state&) = delete;
  module_state& operator=(const module_state&) = delete;
  // Runs at every detach, process termination included; it leaves the cached
  // COM objects alone (see DllMain).
  ~module_state() {
    if (!started_) return;
    DeleteCriticalSection(&factory_section_);
    DeleteCriticalSection(&class_info_section_);
    DeleteCriticalSection(&listener_section_);
    DeleteCriticalSection(&reply_class_section_);
  }

  // Gives up the class object and the type information kept for later calls.
  void release_caches() noexcept {
    release_cached_class_info();
    ReleaseReplyClass();
    ReleaseListenerClass();
    if (IClassFactory* factory = class_table_.cached_factory) {
      class_table_.cached_factory = nullptr;
      factory->Release();
    }
  }

  bool started() const { return started_; }
  CRITICAL_SECTION& factory_section() { return factory_section_; }
  CRITICAL_SECTION& class_info_section() { return class_info_section_; }
  CRITICAL_SECTION& listener_section() { return listener_section_; }
  CRITICAL_SECTION& reply_class_section() { return reply_class_section_; }
  class_entry& class_table() { return class_table_; }
  volatile LONG lock_count = 0;

 private:
  bool started_ = false;
  CRITICAL_SECTION factory_section_{};
  CRITICAL_SECTION class_info_section_{};
  CRITICAL_SECTION listener_section_{};
  CRITICAL_SECTION reply_class_section_{};
  class_entry class_table_{CLSID_CWinAmp, &CWinAmp::create, &update_winamp_class_registry, nullptr};
};

module_state state;

}  // namespace

HMODULE this_module() { return reinterpret_cast<HMODULE>(&__ImageBase); }

HRESULT this_module_path(wchar_t (&path)[MAX_PATH]) noexcept {
  const DWORD length = GetModuleFileNameW(this_module(), path, MAX_PATH);
  if (length == 0) return HRESULT_FROM_WIN32(GetLastError());
  if (length >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  return S_OK;
}

void lock_module() { InterlockedIncrement(&state.lock_count); }
void unlock_module() { InterlockedDecrement(&state.lock_count); }
LONG module_lock_count() { return InterlockedCompareExchange(&state.lock_count, 0, 0); }
CRITICAL_SECTION& class_info_section() { return state.class_info_section(); }
CRITICAL_SECTION& listener_section() { return state.listener_section(); }
CRITICAL_SECTION& reply_class_section() { return state.reply_class_section(); }
class_entry& winamp_class_entry() { return state.class_table(); }

}  // namespace gen_quorbel

using namespace gen_quorbel;

// Only an unload by FreeLibrary (a null `reserved`) releases the cached COM
// objects. At process termination the other threads have been stopped
// wherever they were, possibly holding oleaut32's type-library lock, which a
// release would wait for forever under the loader lock; the process's memory
// goes anyway.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) noexcept {
  if (reason == DLL_PROCESS_ATTACH) return state.started() ? TRUE : FALSE;
  if (reason == DLL_PROCESS_DETACH && !reserved && state.started()) state.release_caches();
  return TRUE;
}

STDAPI DllCanUnloadNow() noexcept { return module_lock_count() == 0 ? S_OK : S_FALSE; }

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  class_entry& entry = state.class_table();
  if (!IsEqualCLSID(clsid, entry.clsid)) return CLASS_E_CLASSNOTAVAILABLE;
  IClassFactory* factory = reinterpret_cast<IClassFactory*>(
      InterlockedCompareExchangePointer(reinterpret_cast<void* volatile*>(&entry.cached_factory), nullptr, nullptr));
  if (!factory) {
    section_guard guard(state.factory_section());
    if (!entry.cached_factory) {
      auto* created = new (std::nothrow) class_factory(entry.create);
      if (!created) return E_OUTOFMEMORY;
      InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&entry.cached_factory), created);
    }
    factory = entry.cached_factory;
  }
  return factory->QueryInterface(iid, out);
}
