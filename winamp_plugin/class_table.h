// The COM classes this DLL serves: one entry, CWinAmp, fixed at build time.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include "class_factory.h"

namespace gen_quorbel {

struct class_entry {
  const CLSID& clsid;
  instance_creator create;
  // Writes (true) or removes (false) the class's registry entries.
  HRESULT (*update_registry)(bool register_class);
  IClassFactory* cached_factory;  // null until first requested; one reference
};

class_entry& winamp_class_entry();

}  // namespace gen_quorbel
