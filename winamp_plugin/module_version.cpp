/*
 * Builds the plugin's description text from version-resource data: the file name cut from a path,
 * the version-info query for a language and code page, and a dotted version parsed from a
 * comma-separated FileVersion string.
 */
#include "module_version.h"

#include <cstdio>
#include <vector>

namespace gen_quorbel {

std::string file_name_of_path(const std::string& path) {
  const auto separator = path.find_last_of("\\/");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string file_version_query(unsigned short language, unsigned short code_page) {
  // Each of the two values is split into a high and a low byte, and each byte is printed as two
  // lowercase hex digits.
  char query[64];
  std::snprintf(query, sizeof query, "\\StringFileInfo\\%02x%02x%02x%02x\\FileVersion", language >> 8,
                language & 0xFF, code_page >> 8, code_page & 0xFF);
  return query;
}

std::optional<std::string> version_text_of_file_version(const char* file_version) {
  int part[4];
  if (std::sscanf(file_version, "%d, %d, %d, %d", &part[0], &part[1], &part[2], &part[3]) != 4)
    return std::nullopt;
  char text[64];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", part[0], part[1], part[2], part[3]);
  return std::string(text);
}

std::string plugin_description(const std::string& version, const std::string& file_name) {
  // Grows the buffer until the whole text fits, so long paths are never cut.
  std::vector<char> buffer(4096);
  for (;;) {
    const int needed =
        std::snprintf(buffer.data(), buffer.size(), "Scripting Support v%s [%s]", version.c_str(), file_name.c_str());
    // A negative result means an encoding error, which yields an empty description.
    if (needed < 0) return std::string();
    // needed excludes the NUL, so needed below the size means the text fit; otherwise the buffer
    // doubles and the format runs again.
    if (static_cast<size_t>(needed) < buffer.size()) return std::string(buffer.data(), needed);
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace gen_quorbel
