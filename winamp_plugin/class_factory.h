// The class object of CWinAmp. Its reference held by the class table does not
// count as a lock on the DLL; every further reference does.
#pragma once

#include <windows.h>
#include <unknwn.h>

namespace gen_quorbel {

using instance_creator = HRESULT (*)(IUnknown* outer, REFIID iid, void** out);

class class_factory final : public IClassFactory {
 public:
  explicit class_factory(instance_creator create) : create_(create) {}
  class_factory(const class_factory&) = delete;
  class_factory& operator=(const class_factory&) = delete;

  STDMETHODIMP QueryInterface(REFIID iid, void** out) noexcept override;
  STDMETHODIMP_(ULONG) AddRef() noexcept override;
  STDMETHODIMP_(ULONG) Release() noexcept override;
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) noexcept override;
  STDMETHODIMP LockServer(BOOL lock) noexcept override;

 private:
  ~class_factory() = default;

  instance_creator create_;
  LONG refs_ = 1;  // the class table's reference
};

}  // namespace gen_quorbel
