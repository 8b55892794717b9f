// Builds the plug-in's description from the DLL's version resource. These are
// the platform-free steps; reading the resource itself is in plugin_entry.cpp.
#pragma once

#include <optional>
#include <string>

namespace gen_quorbel {

// Shown for the version or the file name when it cannot be read.
inline constexpr char unknown_text[] = "<unknown>";

// The part of a module path behind its last backslash or slash (the whole
// path when it has neither).
std::string file_name_of_path(const std::string& path);

// The version-resource query for the FileVersion string of one translation:
// "\StringFileInfo\llllcccc\FileVersion" in lower-case hexadecimal.
std::string file_version_query(unsigned short language, unsigned short code_page);

// "a.b.c.d" from a FileVersion string of the form "a, b, c, d"; nothing when
// the text does not scan as four numbers.
std::optional<std::string> version_text_of_file_version(const char* file_version);

// "Scripting Support v<version> [<file name>]", never cut short.
std::string plugin_description(const std::string& version, const std::string& file_name);

}  // namespace gen_quorbel
