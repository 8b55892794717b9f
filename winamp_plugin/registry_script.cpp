/*
 * Parses registry scripts and applies them through a registry_platform. Text reaches lex one byte
 * at a time, and lex groups the bytes into braces, equals signs and words. end_word expands
 * %variables% and hands each word to on_token, whose state machine builds the registry_script
 * tree; unfinished keys wait on open_keys_. The first error freezes the parser. Call feed any
 * number of times, then finish once. Registration walks the tree in script order, parents before
 * children, and unregistration walks it in reverse.
 */
#include "registry_script.h"

#include <cstdlib>

namespace gen_quorbel {
namespace {

// Case folding is ASCII-only, and the strings are equal only when both end together. So "hkcr"
// matches "HKCR", but "HKC" does not, because b[3] is not NUL.
bool equal_nocase(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return i == a.size() && !b[i];
}

std::optional<registry_root> root_of_name(const std::string& name) {
  if (equal_nocase(name, "HKCR") || equal_nocase(name, "HKEY_CLASSES_ROOT")) return registry_root::classes_root;
  if (equal_nocase(name, "HKCU") || equal_nocase(name, "HKEY_CURRENT_USER")) return registry_root::current_user;
  if (equal_nocase(name, "HKLM") || equal_nocase(name, "HKEY_LOCAL_MACHINE")) return registry_root::local_machine;
  if (equal_nocase(name, "HKU") || equal_nocase(name, "HKEY_USERS")) return registry_root::users;
  return std::nullopt;
}

// Only these four bytes separate words; any other control byte belongs to a word.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

registry_script_parser::registry_script_parser(registry_variables variables) : variables_(std::move(variables)) {}

bool registry_script_parser::feed(const char* data, std::size_t size) {
  // offset_ runs across every piece, so error offsets count from the start of the whole script.
  for (std::size_t i = 0; i < size && state_ != parse_state::done_with_error; ++i, ++offset_) lex(data[i]);
  return state_ != parse_state::done_with_error;
}

bool registry_script_parser::finish() {
  if (state_ == parse_state::done_with_error) return false;
  if (lex_ == lex_state::quoted_word) {
    fail("unterminated quoted word");
    return false;
  }
  // A word still being read ends only when a later byte arrives. At the end of the text it is
  // flushed here, including a quoted word whose closing quote was the last byte.
  if (lex_ != lex_state::between) end_word();
  // Only root_name means every root block has closed its braces.
  if (state_ != parse_state::root_name && state_ != parse_state::done_with_error) fail("unexpected end of script");
  return state_ != parse_state::done_with_error;
}

// A quote inside a quoted word is held in quote_in_quoted until the next byte decides. Any byte
// other than a second quote ends the word, then falls through and is read as the start of
// something new.
void registry_script_parser::lex(char c) {
  switch (lex_) {
    case lex_state::quote_in_quoted:
      if (c == '\'') {  // '' inside quotes: one literal quote
        word_ += c;
        lex_ = lex_state::quoted_word;
        return;
      }
      end_word();
      break;  // c starts something new
    case lex_state::quoted_word:
      if (c == '\'')
        lex_ = lex_state::quote_in_quoted;
      else
        word_ += c;
      return;
    case lex_state::bare_word:
      // A bare word ends at a blank, brace, equals sign or quote. So a=b needs no spaces, and a'b'
      // reads as the bare word a followed by the quoted word b.
      if (!is_blank(c) && c != '{' && c != '}' && c != '=' && c != '\'') {
        word_ += c;
        return;
      }
      end_word();
      break;
    case lex_state::between:
      break;
  }
  if (state_ == parse_state::done_with_error || is_blank(c)) return;
  // Records the offset of the token's first byte. A word keeps its start offset because end_word
  // runs only when a later byte arrives.
  token_offset_ = offset_;
  if (c == '{') {
    on_token(token_kind::open_brace, {}, false);
  } else if (c == '}') {
    on_token(token_kind::close_brace, {}, false);
  } else if (c == '=') {
    on_token(token_kind::equals, {}, false);
  } else if (c == '\'') {
    word_.clear();
    lex_ = lex_state::quoted_word;
  } else {
    word_.assign(1, c);
    lex_ = lex_state::bare_word;
  }
}

void registry_script_parser::end_word() {
  // Anything not bare was quoted, which keeps a word such as 'NoRemove' from being read as a
  // keyword.
  const bool quoted = lex_ != lex_state::bare_word;
  lex_ = lex_state::between;
  std::string expanded;
  if (!expand(word_, expanded)) return;
  on_token(token_kind::word, expanded, quoted);
}

// Replaces %NAME% with the first matching variable and %% with one %, working left to right.
// Substituted text is not scanned again, so "%CLSID%x" becomes the CLSID followed by x.
bool registry_script_parser::expand(const std::string& raw, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '%') {
      out += raw[i];
      continue;
    }
    const auto end = raw.find('%', i + 1);
    if (end == std::string::npos) {
      fail("unterminated %variable%");
      return false;
    }
    const std::string name = raw.substr(i + 1, end - i - 1);
    if (name.empty()) {
      out += '%';
    } else {
      bool found = false;
      for (const auto& [variable, value] : variables_) {
        if (variable == name) {
          out += value;
          found = true;
          break;
        }
      }
      if (!found) {
        fail("unknown variable %" + name + "%");
        return false;
      }
    }
    i = end;
  }
  return true;
}

bool registry_script_parser::fill_value(registry_value& value, const std::string& type, const std::string& data) {
  if (equal_nocase(type, "s")) {
    value.type = registry_value_type::string;
    value.text = data;
    return true;
  }
  if (equal_nocase(type, "d")) {
    char* end = nullptr;
    // Base 0 honours prefixes: "0x10" is 16, "010" is 8 and "10" is 10. A leading minus is
    // refused; so are empty text, trailing characters and anything above 0xFFFFFFFF.
    const unsigned long long number = std::strtoull(data.c_str(), &end, 0);
    if (data.empty() || *end || number > 0xFFFFFFFFull || data[0] == '-') {
      fail("bad number '" + data + "'");
      return false;
    }
    value.type = registry_value_type::number;
    value.number = static_cast<std::uint32_t>(number);
    return true;
  }
  fail("unknown value type '" + type + "'");
  return false;
}

void registry_script_parser::close_open_key() {
  // Requires an open key. A key with no open parent goes to the root block added last.
  registry_key key = std::move(open_keys_.back());
  open_keys_.pop_back();
  if (open_keys_.empty())
    script_.roots.back().keys.push_back(std::move(key));
  else
    open_keys_.back().subkeys.push_back(std::move(key));
}

void registry_script_parser::fail(const std::string& what) {
  // The first error is kept, so error() reports the earliest fault.
  if (state_ == parse_state::done_with_error) return;
  error_ = "registry script, byte " + std::to_string(token_offset_) + ": " + what;
  state_ = parse_state::done_with_error;
}

void registry_script_parser::on_token(token_kind kind, const std::string& word, bool quoted) {
  // A key without a body ends at whatever comes next; that token is then
  // handled again in the enclosing list, hence the loop.
  for (;;) {
    switch (state_) {
      case parse_state::done_with_error:
        return;

      case parse_state::root_name: {
        // root_name is also the state after a root block closes, so further root blocks may
        // follow.
        const auto root = kind == token_kind::word ? root_of_name(word) : std::nullopt;
        if (!root) return fail("expected a root key such as HKCR");
        script_.roots.push_back({*root, {}});
        state_ = parse_state::root_open;
        return;
      }

      case parse_state::root_open:
        if (kind != token_kind::open_brace) return fail("expected { after the root key");
        depth_ = 0;
        state_ = parse_state::key_list;
        return;

      case parse_state::key_list:
        if (kind == token_kind::close_brace) {
          // depth_ counts keys whose body brace is open. Here those are exactly the keys on
          // open_keys_, because a key without a body is closed by the token that follows it.
          if (depth_ == 0) {
            state_ = parse_state::root_name;
          } else {
            --depth_;
            close_open_key();
          }
          return;
        }
        if (kind != token_kind::word) return fail("expected a key name");
        if (!quoted && equal_nocase(word, "NoRemove")) {
          pending_flag_ = registry_key_flag::no_remove;
          state_ = parse_state::flagged_key;
          return;
        }
        if (!quoted && equal_nocase(word, "ForceRemove")) {
          pending_flag_ = registry_key_flag::force_remove;
          state_ = parse_state::flagged_key;
          return;
        }
        if (!quoted && equal_nocase(word, "val")) {
          // At depth 0 there is no key whose body could hold the value.
          if (depth_ == 0) return fail("a value needs a key");
          pending_value_ = {};
          state_ = parse_state::value_name;
          return;
        }
        pending_flag_ = registry_key_flag::none;
        [[fallthrough]];
      case parse_state::flagged_key:
        if (kind != token_kind::word || word.empty()) return fail("expected a key name");
        // Paths are joined with backslashes, so a name holding one would address a different,
        // nested key.
        if (word.find('\\') != std::string::npos) return fail("a key name holds no backslash");
        open_keys_.push_back({});
        open_keys_.back().name = word;
        open_keys_.back().flag = pending_flag_;
        state_ = parse_state::after_key_name;
        return;

      case parse_state::after_key_name:
        if (kind == token_kind::equals) {
          state_ = parse_state::key_value_type;
          return;
        }
        [[fallthrough]];
      case parse_state::after_key_value:
        if (kind == token_kind::open_brace) {
          ++depth_;
          state_ = parse_state::key_list;
          return;
        }
        // A key without a body is closed by whatever follows it. In "A = s 'x' B", the word B
        // finds A in after_key_value, so A is closed and the loop reads B as the next key. A }
        // after A closes A and then the enclosing body.
        close_open_key();
        state_ = parse_state::key_list;
        continue;  // the token belongs to the enclosing list

      case parse_state::key_value_type:
      case parse_state::value_type:
        if (kind != token_kind::word) return fail("expected a value type (s or d)");
        pending_type_ = word;
        state_ = state_ == parse_state::key_value_type ? parse_state::key_value_data : parse_state::value_data;
        return;

      case parse_state::key_value_data: {
        if (kind != token_kind::word) return fail("expected the value's data");
        registry_value value;
        if (!fill_value(value, pending_type_, word)) return;
        open_keys_.back().default_value = std::move(value);
        state_ = parse_state::after_key_value;
        return;
      }

      case parse_state::value_name:
        if (kind != token_kind::word || word.empty()) return fail("expected a value name");
        pending_value_.name = word;
        state_ = parse_state::value_equals;
        return;

      case parse_state::value_equals:
        if (kind != token_kind::equals) return fail("expected = after the value name");
        state_ = parse_state::value_type;
        return;

      case parse_state::value_data:
        if (kind != token_kind::word) return fail("expected the value's data");
        if (!fill_value(pending_value_, pending_type_, word)) return;
        // The value goes to the innermost key whose body is open.
        open_keys_.back().values.push_back(std::move(pending_value_));
        state_ = parse_state::key_list;
        return;
    }
  }
}

namespace {

long register_key(registry_root root, const std::string& parent, const registry_key& key,
                  registry_platform& platform) {
  // A top-level key's path is its name; each level below adds a backslash and its own name.
  const std::string path = parent.empty() ? key.name : parent + "\\" + key.name;
  // ForceRemove clears the old subtree first, so no stale subkey or value survives. An absent key
  // is fine.
  if (key.flag == registry_key_flag::force_remove) {
    const long error = platform.delete_key_tree(root, path);
    if (error && error != registry_absent) return error;
  }
  // The key is created before its values and subkeys are written. The first error stops the walk
  // and leaves in place what was already written.
  if (const long error = platform.create_key(root, path)) return error;
  if (key.default_value) {
    if (const long error = platform.set_value(root, path, *key.default_value)) return error;
  }
  for (const auto& value : key.values) {
    if (const long error = platform.set_value(root, path, value)) return error;
  }
  for (const auto& subkey : key.subkeys) {
    if (const long error = register_key(root, path, subkey, platform)) return error;
  }
  return 0;
}

long unregister_key(registry_root root, const std::string& parent, const registry_key& key,
                    registry_platform& platform) {
  const std::string path = parent.empty() ? key.name : parent + "\\" + key.name;
  const long exists = platform.key_exists(root, path);
  if (exists == registry_absent) return 0;
  if (exists) return exists;
  // A key that is not NoRemove is deleted with its whole subtree, so its listed subkeys are never
  // visited.
  if (key.flag != registry_key_flag::no_remove) {
    const long error = platform.delete_key_tree(root, path);
    return error == registry_absent ? 0 : error;
  }
  // Inside a NoRemove key, the subkeys are undone in reverse order and then its named values are
  // deleted. The key itself and its default value stay.
  for (auto it = key.subkeys.rbegin(); it != key.subkeys.rend(); ++it) {
    if (const long error = unregister_key(root, path, *it, platform)) return error;
  }
  for (const auto& value : key.values) {
    const long error = platform.delete_value(root, path, value.name);
    if (error && error != registry_absent) return error;
  }
  return 0;
}

}  // namespace

long register_registry_script(const registry_script& script, registry_platform& platform) {
  for (const auto& block : script.roots) {
    for (const auto& key : block.keys) {
      if (const long error = register_key(block.root, {}, key, platform)) return error;
    }
  }
  return 0;
}

long unregister_registry_script(const registry_script& script, registry_platform& platform) {
  // Root blocks and their keys are undone in reverse of their registration order.
  for (auto block = script.roots.rbegin(); block != script.roots.rend(); ++block) {
    for (auto key = block->keys.rbegin(); key != block->keys.rend(); ++key) {
      if (const long error = unregister_key(block->root, {}, *key, platform)) return error;
    }
  }
  return 0;
}

}  // namespace gen_quorbel
