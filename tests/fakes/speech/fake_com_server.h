// What the in-process COM servers among the speech fakes share: a class
// factory over one create function, and the registry writes of their
// DllRegisterServer.
#pragma once

#include <windows.h>

#include <objbase.h>

#include <string>

namespace speech_fakes {

// Makes a new object of the served class and queries it for riid; context is
// the one given to the factory.
using create_object_function = HRESULT (*)(const void* context, REFIID riid, void** out);

// A static class factory: its references and LockServer calls count in
// *server_locks, which the server's DllCanUnloadNow reads.
class class_factory final : public IClassFactory {
 public:
  class_factory(LONG* server_locks, create_object_function create, const void* context)
      : server_locks_(server_locks), create_(create), context_(context) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

 private:
  LONG* server_locks_;
  create_object_function create_;
  const void* context_;
};

// Writes a text value (name null: the key's default value) under
// HKEY_CLASSES_ROOT\key, making the key as needed.
bool set_class_value(const std::string& key, const char* name, const std::string& value);

// The path of the module, for its InprocServer32 key; "" when it cannot be had.
std::string module_path(HMODULE module);

}  // namespace speech_fakes
