// The registry operations on the system registry, through the Windows registry API.
#pragma once

#include "registry_script.h"

namespace gen_quorbel {

class system_registry_platform final : public registry_platform {
 public:
  long key_exists(registry_root root, const std::string& path) override;
  long create_key(registry_root root, const std::string& path) override;
  long delete_key_tree(registry_root root, const std::string& path) override;
  long set_value(registry_root root, const std::string& path, const registry_value& value) override;
  long delete_value(registry_root root, const std::string& path, const std::string& name) override;
};

}  // namespace gen_quorbel
