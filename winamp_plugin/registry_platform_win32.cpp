/*
 * Carries out the registry_platform operations on the system registry through the wide-character
 * Win32 API. Each call converts its UTF-8 path to UTF-16 and opens the key below the chosen
 * predefined root for that call only; hkey_owner closes it. File-not-found and path-not-found are
 * reported as registry_absent, so the script walker can skip what is already gone.
 */
#include "registry_platform_win32.h"

#include "owners.h"
#include "text_conversion.h"

namespace gen_quorbel {
namespace {

HKEY root_key(registry_root root) {
  switch (root) {
    case registry_root::classes_root: return HKEY_CLASSES_ROOT;
    case registry_root::current_user: return HKEY_CURRENT_USER;
    case registry_root::local_machine: return HKEY_LOCAL_MACHINE;
    case registry_root::users: return HKEY_USERS;
  }
  // Reached only for a value outside the enumeration.
  return HKEY_CLASSES_ROOT;
}

long absent_or(LONG error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? registry_absent : error;
}

}  // namespace

long system_registry_platform::key_exists(registry_root root, const std::string& path) {
  hkey_owner key;
  // Opening for read serves as the existence test; errors other than absence are passed on.
  return absent_or(RegOpenKeyExW(root_key(root), wide_of_utf8(path).c_str(), 0, KEY_READ, key.put()));
}

long system_registry_platform::create_key(registry_root root, const std::string& path) {
  hkey_owner key;
  // RegCreateKeyEx also opens a key that already exists, so registering twice succeeds.
  return RegCreateKeyExW(root_key(root), wide_of_utf8(path).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, key.put(),
                         nullptr);
}

long system_registry_platform::delete_key_tree(registry_root root, const std::string& path) {
  return absent_or(RegDeleteTreeW(root_key(root), wide_of_utf8(path).c_str()));
}

long system_registry_platform::set_value(registry_root root, const std::string& path, const registry_value& value) {
  hkey_owner key;
  if (const LONG error = RegOpenKeyExW(root_key(root), wide_of_utf8(path).c_str(), 0, KEY_SET_VALUE, key.put()))
    return absent_or(error);
  const std::wstring name = wide_of_utf8(value.name);
  // An empty name becomes null, which addresses the key's default value.
  const wchar_t* value_name = name.empty() ? nullptr : name.c_str();
  if (value.type == registry_value_type::number) {
    const DWORD number = value.number;
    return RegSetValueExW(key.get(), value_name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
  }
  const std::wstring data = wide_of_utf8(value.text);
  // The size counts the terminating NUL: "abc" takes (3 + 1) * 2 = 8 bytes.
  return RegSetValueExW(key.get(), value_name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                        static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
}

long system_registry_platform::delete_value(registry_root root, const std::string& path, const std::string& name) {
  hkey_owner key;
  if (const LONG error = RegOpenKeyExW(root_key(root), wide_of_utf8(path).c_str(), 0, KEY_SET_VALUE, key.put()))
    return absent_or(error);
  const std::wstring wide_name = wide_of_utf8(name);
  return absent_or(RegDeleteValueW(key.get(), wide_name.empty() ? nullptr : wide_name.c_str()));
}

}  // namespace gen_quorbel
