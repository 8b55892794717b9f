// Registry scripts: parsing fed in pieces, and what registration and
// unregistration do to a registry, NoRemove and ForceRemove included.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "registry_script.h"

namespace {

using namespace gen_quorbel;

// The APPID value given to most parses; the shipped script expands it.
const char appid[] = "{D73AE023-B11E-446D-BD5B-6F565AFBB62D}";

std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// TALVEX_SOURCE_DIR is a string literal pasted before the relative path, so the script is read
// from the source tree.
std::string shipped_script() { return read_file(TALVEX_SOURCE_DIR "/winamp_plugin/gen_quorbel.rgs"); }

// A canonical rendering of a parsed script, to compare parses.
void describe(const registry_key& key, const std::string& indent, std::string& out) {
  // A key line shows its name, its flag as a number and any default value; its values follow (d
  // for numbers, s for strings), then its subkeys two spaces deeper.
  out += indent + "key '" + key.name + "' flag " + std::to_string(static_cast<int>(key.flag));
  if (key.default_value) out += " = '" + key.default_value->text + "'";
  out += "\n";
  for (const auto& value : key.values) {
    out += indent + "  val '" + value.name + "' = ";
    out += value.type == registry_value_type::number ? "d " + std::to_string(value.number) : "s '" + value.text + "'";
    out += "\n";
  }
  for (const auto& subkey : key.subkeys) describe(subkey, indent + "  ", out);
}
// Roots print as the number of registry_root; the expected outputs show 0 for HKCR and 1 for
// HKEY_CURRENT_USER.
std::string describe(const registry_script& script) {
  std::string out;
  for (const auto& block : script.roots) {
    out += "root " + std::to_string(static_cast<int>(block.root)) + "\n";
    for (const auto& key : block.keys) describe(key, "  ", out);
  }
  return out;
}

struct parse_result {
  bool ok;
  std::string description;
  std::string error;
};

// cuts are rising offsets; each piece between them is fed on its own and the rest after the last
// cut is fed last, then finish runs. The parser's error text comes back with the description.
parse_result parse_in_pieces(const std::string& text, const std::vector<size_t>& cuts,
                             registry_variables variables = {{"APPID", appid}}) {
  registry_script_parser parser(std::move(variables));
  size_t start = 0;
  bool ok = true;
  for (size_t cut : cuts) {
    // Putting the call before && ok keeps later feeds from being skipped after a failure, while ok
    // stays false once any call fails.
    ok = parser.feed(text.data() + start, cut - start) && ok;
    start = cut;
  }
  ok = parser.feed(text.data() + start, text.size() - start) && ok;
  ok = parser.finish() && ok;
  return {ok, describe(parser.script()), parser.error()};
}

parse_result parse(const std::string& text, registry_variables variables = {{"APPID", appid}}) {
  return parse_in_pieces(text, {}, std::move(variables));
}

// The file must use CR LF line ends and tabs; then a single cut at every byte, and finally
// one-byte pieces, must give the same tree, so no word, quote or line end depends on where a piece
// ends.
TEST(WinampRegistryScript, ShippedScriptParsesTheSameAtEverySplit) {
  const std::string text = shipped_script();
  ASSERT_NE(text.find("\r\n\tNoRemove AppID\r\n"), std::string::npos) << "CR LF line ends and tab indentation";
  const parse_result whole = parse(text);
  ASSERT_TRUE(whole.ok) << whole.error;
  EXPECT_EQ(whole.description,
            "root 0\n"
            "  key 'AppID' flag 1\n"
            "    key '{D73AE023-B11E-446D-BD5B-6F565AFBB62D}' flag 0 = 'gen_quorbel'\n"
            "    key 'gen_quorbel.DLL' flag 0\n"
            "      val 'AppID' = s '{D73AE023-B11E-446D-BD5B-6F565AFBB62D}'\n");
  std::vector<size_t> every_byte;
  for (size_t cut = 1; cut < text.size(); ++cut) {
    const parse_result split = parse_in_pieces(text, {cut});
    EXPECT_EQ(split.description, whole.description) << "split at " << cut;
    every_byte.push_back(cut);
  }
  EXPECT_EQ(parse_in_pieces(text, every_byte).description, whole.description);
}

// A doubled quote inside quotes gives one quote, %% gives %, a variable expands with its text
// taken literally, d accepts a quoted hex number (0x10 is 16) or a bare one, and noremove matches
// in any case; ForceRemove gives flag 2, NoRemove flag 1.
TEST(WinampRegistryScript, WordsQuotesVariablesAndNumbers) {
  const parse_result parsed = parse(
      "HKEY_CURRENT_USER { ForceRemove 'it''s %%50' = s '%MODULE%' { val Count = d '0x10' val N = d 7 "
      "noremove Sub {} } }",
      {{"MODULE", "C:\\O'Brien\\x.dll"}});
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_EQ(parsed.description,
            "root 1\n"
            "  key 'it's %50' flag 2 = 'C:\\O'Brien\\x.dll'\n"
            "    val 'Count' = d 16\n"
            "    val 'N' = d 7\n"
            "    key 'Sub' flag 1\n");
}

// The error only has to contain the expected text; places are byte offsets from the start, as in
// byte 5 for the a after "HKCR ".
TEST(WinampRegistryScript, MalformedScriptsAreRefusedWithTheirPlace) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"HKXX { }", "byte 0: expected a root key"},
      {"HKCR a", "byte 5: expected {"},
      {"HKCR {", "unexpected end"},
      {"HKCR { a { }", "unexpected end"},
      {"HKCR { a = s 'x }", "unterminated quoted word"},
      {"HKCR { val x = s 'y' }", "a value needs a key"},
      {"HKCR { k = q 'x' }", "unknown value type 'q'"},
      {"HKCR { k { val n = d 'ten' } }", "bad number 'ten'"},
      {"HKCR { k { val n = d '-1' } }", "bad number '-1'"},
      {"HKCR { k { val n s 'x' } }", "expected = after the value name"},
      {"HKCR { '%NOPE%' }", "unknown variable %NOPE%"},
      {"HKCR { 'a%b' }", "unterminated %variable%"},
      {"HKCR { 'a\\b' }", "a key name holds no backslash"},
      {"HKCR { = }", "expected a key name"},
  };
  for (const auto& c : cases) {
    // Only APPID is defined here, which is why %NOPE% is unknown.
    const parse_result parsed = parse(c.text);
    EXPECT_FALSE(parsed.ok) << c.text;
    EXPECT_NE(parsed.error.find(c.error), std::string::npos) << c.text << " gave: " << parsed.error;
  }
}

// A registry in memory. Key paths compare without regard to case, as in Windows.
class memory_registry final : public registry_platform {
 public:
  // Maps root number, backslash and lower-cased path to values by lower-cased name; the default
  // value has the empty name and dumps as @, and data keeps an s: or d: type prefix.
  std::map<std::string, std::map<std::string, std::string>> keys;  // "root\path" -> name -> data
  // create_key returns 5 for this path, compared without case, and creates nothing.
  std::string fail_create;                                         // path whose creation fails
  // Counts successful create_key and set_value calls.
  int writes = 0;

  static std::string lower(std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  }
  // Gives keys like 0\appid, the form seen in the dumps.
  static std::string full(registry_root root, const std::string& path) {
    return std::to_string(static_cast<int>(root)) + "\\" + lower(path);
  }
  // Seeds classes_root: creates the key and its parents, then stores data only when a name or data
  // is given, so add(path) makes an empty key. Data is stored as passed, so callers add the s:
  // prefix themselves.
  void add(const std::string& path, const std::string& name = {}, const std::string& data = {}) {
    create_key(registry_root::classes_root, path);
    if (!data.empty() || !name.empty()) keys[full(registry_root::classes_root, path)][lower(name)] = data;
  }
  std::string dump() const {
    std::string out;
    for (const auto& [path, values] : keys) {
      out += path + "\n";
      for (const auto& [name, data] : values) out += "  " + (name.empty() ? "@" : name) + "=" + data + "\n";
    }
    return out;
  }

  long key_exists(registry_root root, const std::string& path) override {
    return keys.count(full(root, path)) ? 0 : registry_absent;
  }
  // Creates each prefix ending at a backslash, so a\b\c makes a, a\b and a\b\c; operator[] only
  // inserts missing keys, so existing values stay.
  long create_key(registry_root root, const std::string& path) override {
    if (!fail_create.empty() && lower(path) == lower(fail_create)) return 5;
    ++writes;
    std::string prefix;
    for (size_t start = 0;;) {
      const size_t end = path.find('\\', start);
      prefix = path.substr(0, end);
      keys[full(root, prefix)];
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return 0;
  }
  // Removes the key and every key whose path starts with it plus a backslash, so deleting 0\ab
  // leaves 0\abc; erase returns the next iterator, keeping the loop valid.
  long delete_key_tree(registry_root root, const std::string& path) override {
    const std::string key = full(root, path);
    if (!keys.count(key)) return registry_absent;
    for (auto it = keys.begin(); it != keys.end();)
      it = it->first == key || it->first.rfind(key + "\\", 0) == 0 ? keys.erase(it) : std::next(it);
    return 0;
  }
  // A missing key gives registry_absent rather than being created, so a script must create a key
  // before setting its values.
  long set_value(registry_root root, const std::string& path, const registry_value& value) override {
    auto key = keys.find(full(root, path));
    if (key == keys.end()) return registry_absent;
    ++writes;
    key->second[lower(value.name)] =
        value.type == registry_value_type::number ? "d:" + std::to_string(value.number) : "s:" + value.text;
    return 0;
  }
  // A missing key and a missing value both give registry_absent.
  long delete_value(registry_root root, const std::string& path, const std::string& name) override {
    auto key = keys.find(full(root, path));
    if (key == keys.end() || !key->second.erase(lower(name))) return registry_absent;
    return 0;
  }
};

// Parses with APPID and MODULE set; a failed parse is reported as a test failure, but whatever was
// parsed is still returned.
registry_script script_of(const std::string& text) {
  registry_script_parser parser({{"APPID", appid}, {"MODULE", "C:\\p\\gen_quorbel.dll"}});
  EXPECT_TRUE(parser.feed(text.data(), text.size()) && parser.finish()) << parser.error();
  return parser.script();
}

// A foreign AppID subkey is seeded to show NoRemove AppID keeps it. Registering adds two keys, a
// second registration leaves the same state, unregistering restores the exact earlier dump, and
// unregistering absent keys still returns 0. Paths are lower-cased in the dump while data keeps
// its case.
TEST(WinampRegistryScript, ShippedScriptWritesAndRemovesTheAppIdKeys) {
  memory_registry registry;
  registry.add("AppID\\{00000000-0000-0000-0000-000000000001}", "", "s:someone else");
  const std::string before = registry.dump();
  const registry_script script = script_of(shipped_script());

  ASSERT_EQ(register_registry_script(script, registry), 0);
  EXPECT_EQ(registry.dump(),
            "0\\appid\n"
            "0\\appid\\gen_quorbel.dll\n"
            "  appid=s:{D73AE023-B11E-446D-BD5B-6F565AFBB62D}\n"
            "0\\appid\\{00000000-0000-0000-0000-000000000001}\n"
            "  @=s:someone else\n"
            "0\\appid\\{d73ae023-b11e-446d-bd5b-6f565afbb62d}\n"
            "  @=s:gen_quorbel\n");
  ASSERT_EQ(register_registry_script(script, registry), 0);  // again: the same state

  ASSERT_EQ(unregister_registry_script(script, registry), 0);
  EXPECT_EQ(registry.dump(), before);
  EXPECT_EQ(unregister_registry_script(script, registry), 0) << "absent keys are skipped";
}

// ForceRemove on {C} drops its stale subkey and old value before rewriting it, and ForceRemove
// Programmable drops its Inside subkey, leaving an empty key; NoRemove CLSID keeps {other}.
TEST(WinampRegistryScript, ForceRemoveRewritesAndNoRemoveKeeps) {
  const registry_script script = script_of(
      "HKCR\n{\n\tNoRemove CLSID\n\t{\n\t\tForceRemove '{C}' = s 'Object'\n\t\t{\n\t\t\tval AppID = s 'x'\n"
      "\t\t\tInprocServer32 = s '%MODULE%'\n\t\t\t{\n\t\t\t\tval ThreadingModel = s 'free'\n\t\t\t}\n"
      "\t\t\tForceRemove Programmable\n\t\t}\n\t}\n\tgen.Prog = s 'Object'\n\t{\n\t\tCLSID = s '{C}'\n\t}\n}\n");
  memory_registry registry;
  registry.add("CLSID\\{other}", "", "s:kept");
  registry.add("CLSID\\{C}\\Stale", "", "s:old");
  registry.add("CLSID\\{C}", "OldValue", "s:old");
  registry.add("CLSID\\{C}\\Programmable\\Inside");

  ASSERT_EQ(register_registry_script(script, registry), 0);
  EXPECT_EQ(registry.dump(),
            "0\\clsid\n"
            "0\\clsid\\{c}\n"
            "  @=s:Object\n"
            "  appid=s:x\n"
            "0\\clsid\\{c}\\inprocserver32\n"
            "  @=s:C:\\p\\gen_quorbel.dll\n"
            "  threadingmodel=s:free\n"
            "0\\clsid\\{c}\\programmable\n"
            "0\\clsid\\{other}\n"
            "  @=s:kept\n"
            "0\\gen.prog\n"
            "  @=s:Object\n"
            "0\\gen.prog\\clsid\n"
            "  @=s:{C}\n");

  // Unregistering removes gen.Prog as a whole tree, so a subkey the script never named goes too;
  // CLSID stays because of NoRemove, losing only {C}.
  registry.add("gen.Prog\\Extra");  // removed with its key all the same
  ASSERT_EQ(unregister_registry_script(script, registry), 0);
  EXPECT_EQ(registry.dump(),
            "0\\clsid\n"
            "0\\clsid\\{other}\n"
            "  @=s:kept\n");
}

// Keys are written in script order and the status of the first failing create_key is returned at
// once: a is written with its value, b fails with 5, and neither c nor d is tried.
TEST(WinampRegistryScript, RegistrationStopsAtTheFirstFailure) {
  const registry_script script = script_of("HKCR { a = s '1' b = s '2' { c } d = s '3' }");
  memory_registry registry;
  registry.fail_create = "b";
  EXPECT_EQ(register_registry_script(script, registry), 5);
  EXPECT_EQ(registry.dump(), "0\\a\n  @=s:1\n");
}

}  // namespace
