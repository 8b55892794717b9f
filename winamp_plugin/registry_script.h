// Registry scripts: the small text format in which the plug-in describes the
// keys that registration writes and unregistration removes.
//
//   HKCR
//   {
//       NoRemove AppID                     key that unregistration keeps
//       {
//           '%APPID%' = s 'gen_quorbel'    key with its default value
//           ForceRemove Programmable       key deleted with its subtree before it is written
//           'name' { val AppID = s 'x' }   named value (s: string, d: 32-bit number)
//       }
//   }
//
// Names and data are bare words or quoted with '...' ('' stands for one quote
// inside). %NAME% in a word is replaced by the variable's value, %% by %.
// Registration creates every key (after deleting a ForceRemove key's subtree)
// and writes its values. Unregistration deletes every key that is not
// NoRemove with everything below it; inside a NoRemove key it removes the
// named values and walks the subkeys. Absent keys and values are skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace gen_quorbel {

enum class registry_root { classes_root, current_user, local_machine, users };
enum class registry_key_flag { none, no_remove, force_remove };
enum class registry_value_type { string, number };

struct registry_value {
  std::string name;  // empty for the key's default value
  registry_value_type type = registry_value_type::string;
  std::string text;          // string data
  std::uint32_t number = 0;  // number data
};

struct registry_key {
  std::string name;
  registry_key_flag flag = registry_key_flag::none;
  std::optional<registry_value> default_value;
  std::vector<registry_value> values;
  std::vector<registry_key> subkeys;
};

struct registry_root_block {
  registry_root root = registry_root::classes_root;
  std::vector<registry_key> keys;
};

struct registry_script {
  std::vector<registry_root_block> roots;
};

using registry_variables = std::vector<std::pair<std::string, std::string>>;

// Parses a script fed in pieces of any size. After an error every further
// piece is ignored and error() tells what and where (byte offset).
class registry_script_parser {
 public:
  explicit registry_script_parser(registry_variables variables);

  bool feed(const char* data, std::size_t size);
  // Ends the text; true when the whole script was well formed.
  bool finish();

  const registry_script& script() const { return script_; }
  const std::string& error() const { return error_; }

 private:
  enum class token_kind { open_brace, close_brace, equals, word };
  enum class lex_state { between, bare_word, quoted_word, quote_in_quoted };
  enum class parse_state {
    root_name,        // expects a root key name
    root_open,        // expects { after the root name
    key_list,         // inside { }: a key, val, } or a flag
    flagged_key,      // after NoRemove or ForceRemove: the key name
    after_key_name,   // = (default value), { (body), or the next entry
    key_value_type,   // after name =: s or d
    key_value_data,   // the default value's data
    after_key_value,  // { (body) or the next entry
    value_name,       // after val: the value's name
    value_equals,     // =
    value_type,       // s or d
    value_data,       // the value's data
    done_with_error,
  };

  void lex(char c);
  void end_word();
  void on_token(token_kind kind, const std::string& word, bool quoted);
  bool expand(const std::string& raw, std::string& out);
  bool fill_value(registry_value& value, const std::string& type, const std::string& data);
  void close_open_key();
  void fail(const std::string& what);

  registry_variables variables_;
  registry_script script_;
  std::string error_;
  std::size_t offset_ = 0;
  std::size_t token_offset_ = 0;
  lex_state lex_ = lex_state::between;
  parse_state state_ = parse_state::root_name;
  std::string word_;
  std::vector<registry_key> open_keys_;  // innermost last; popped into the parent when closed
  std::size_t depth_ = 0;                // braces open below the root
  registry_key_flag pending_flag_ = registry_key_flag::none;
  std::string pending_type_;
  registry_value pending_value_;
};

// The registry operations of register_registry_script and friends: the system
// registry in the plug-in (system_registry_platform), a registry in memory in
// tests. Each returns 0 or a system error code, and registry_absent when the
// key or value does not exist. Paths are backslash-separated below the root.
class registry_platform {
 public:
  virtual ~registry_platform() = default;
  virtual long key_exists(registry_root root, const std::string& path) = 0;  // 0 or registry_absent
  virtual long create_key(registry_root root, const std::string& path) = 0;
  virtual long delete_key_tree(registry_root root, const std::string& path) = 0;
  virtual long set_value(registry_root root, const std::string& path, const registry_value& value) = 0;
  virtual long delete_value(registry_root root, const std::string& path, const std::string& name) = 0;
};

inline constexpr long registry_absent = 2;  // the system's "file not found"

// Both stop at the first failure and return its code (0 when all went well).
long register_registry_script(const registry_script& script, registry_platform& platform);
long unregister_registry_script(const registry_script& script, registry_platform& platform);

}  // namespace gen_quorbel
