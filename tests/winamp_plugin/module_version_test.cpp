// The plug-in's description: file name from the module path, the version
// query for a translation, and the FileVersion text that yields a version.
#include <gtest/gtest.h>

#include "module_version.h"

namespace {

using namespace gen_quorbel;

// The name is what follows the last backslash or slash, with mixed separators too; a path ending
// in a separator gives an empty name, and one with no separator comes back whole.
TEST(WinampModuleVersion, FileNameIsThePartBehindTheLastSeparator) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"C:\\Program Files\\Winamp\\Plugins\\gen_quorbel.dll", "gen_quorbel.dll"},
      {"C:/Winamp/Plugins/gen_other.dll", "gen_other.dll"},
      {"C:\\Winamp/Plugins\\x.dll", "x.dll"},
      {"bare.dll", "bare.dll"},
      {"C:\\dir\\", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(file_name_of_path(c.path), c.name) << c.path;
}

// Language and code page each become four lower-case hex digits, so 0x0C1A and 0xFDE9 give
// 0c1afde9.
TEST(WinampModuleVersion, QueryNamesTheTranslationInLowerCaseHex) {
  EXPECT_EQ(file_version_query(0x0409, 0x04B0), "\\StringFileInfo\\040904b0\\FileVersion");
  EXPECT_EQ(file_version_query(0x0C1A, 0xFDE9), "\\StringFileInfo\\0c1afde9\\FileVersion");
}

// Only four comma-separated numbers give a version, spaces after the commas optional, joined by
// dots; dots, three numbers, an empty text or a leading letter leave it unknown.
TEST(WinampModuleVersion, VersionNeedsFourNumbersSeparatedByCommas) {
  const struct {
    const char* file_version;
    const char* version;  // null: stays unknown
  } cases[] = {
      {"1, 0, 0, 4", "1.0.0.4"},
      {"10, 20, 300, 4000", "10.20.300.4000"},
      {"1,0,0,4", "1.0.0.4"},
      {"1.0.0.4", nullptr},
      {"1, 0, 0", nullptr},
      {"", nullptr},
      {"v1, 0, 0, 4", nullptr},
  };
  for (const auto& c : cases) {
    const auto version = version_text_of_file_version(c.file_version);
    if (c.version) {
      ASSERT_TRUE(version.has_value()) << c.file_version;
      EXPECT_EQ(*version, c.version);
    } else {
      EXPECT_FALSE(version.has_value()) << c.file_version;
    }
  }
}

// The 10000-character name shows the description has no fixed length limit; unknown_text prints as
// <unknown>.
TEST(WinampModuleVersion, DescriptionIsNeverCutShort) {
  EXPECT_EQ(plugin_description("1.0.0.4", "gen_quorbel.dll"), "Scripting Support v1.0.0.4 [gen_quorbel.dll]");
  EXPECT_EQ(plugin_description(unknown_text, "gen_quorbel.dll"), "Scripting Support v<unknown> [gen_quorbel.dll]");
  const std::string long_name(10000, 'n');
  EXPECT_EQ(plugin_description("1", long_name), "Scripting Support v1 [" + long_name + "]");
}

}  // namespace
