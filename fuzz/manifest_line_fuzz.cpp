// Fuzz target of parse_manifest_line: any line either yields an entry that
// formats and parses back to itself, or nothing for a blank or comment line,
// or a syntax error reported as exactly two log lines ending with the line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ovix/log.h"
#include "talvex/file_manifest.h"

namespace {

std::vector<std::string> g_logged;

void collect(const char* text, uint32_t class_bits, int module, void*) {
  if (class_bits != ovix_log_manifest || module != ovix_module_manifest) std::abort();
  g_logged.push_back(text);
}

void require(bool condition) {
  if (!condition) std::abort();
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

void check_entry(const std::string& line, const tvu_file_manifest_entry& entry) {
  const std::string hash = entry.hash_text;
  const std::string name = entry.file_name;
  require(hash.size() >= 10 && hash.size() <= 5999);
  for (int i = 0; i < 10; ++i) require(is_lower_hex(hash[static_cast<size_t>(i)]));
  for (char c : hash) require(!is_blank(c));
  require(!name.empty() && !is_blank(name[0]));
  require(line.size() > name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0);

  // What save_file writes for the entry reads back to the same entry.
  std::vector<char> saved(hash.size() + name.size() + 32);
  std::snprintf(saved.data(), saved.size(), "%s %10lld %s", hash.c_str(), entry.file_size,
                name.c_str());
  tvu_file_manifest_entry* again = nullptr;
  require(parse_manifest_line("file manifest", saved.data(), &again) == 1 && again);
  require(hash == again->hash_text && name == again->file_name && entry.file_size == again->file_size);
  delete again;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool sink_set = (ovix_set_log_sink(collect, nullptr), true);
  (void)sink_set;
  // The parser takes a NUL-terminated line, as the readers hand it over.
  const char* text = reinterpret_cast<const char*>(data);
  const std::string line = size ? std::string(text, strnlen(text, size)) : std::string();
  g_logged.clear();

  tvu_file_manifest_entry* entry = reinterpret_cast<tvu_file_manifest_entry*>(&g_logged);
  const int result = parse_manifest_line("downloaded data", line.c_str(), &entry);
  if (result == 0) {
    require(entry == nullptr);
    require(g_logged.size() == 2);
    require(g_logged[0].rfind("Syntax error in downloaded data - ", 0) == 0);
    require(g_logged[1] == line);
    return 0;
  }
  require(result == 1 && g_logged.empty());
  const size_t first = line.find_first_not_of(" \t");
  if (!entry) {
    require(first == std::string::npos || line[first] == '#');
    return 0;
  }
  require(first != std::string::npos && line[first] != '#');
  check_entry(line, *entry);
  delete entry;
  return 0;
}
