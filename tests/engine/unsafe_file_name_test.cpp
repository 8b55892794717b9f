// Names from an update list that must never be written, once leading separators
// are dropped: anything that could leave the installation directory or that
// Windows would open as something other than the named plain file.
#include <gtest/gtest.h>

#include <string>

#include "talvex/unsafe_file_name.h"

TEST(UnsafeFileName, Table) {
  const struct {
    const char* name;
    int unsafe;
  } cases[] = {
      // Outside the directory: a drive prefix, a ".." segment.
      {"../x", 1}, {"a/../../x", 1}, {"C:/x", 1}, {"C:x", 1}, {"/C:/x", 1}, {"\\C:x", 1}, {"\\..\\x", 1},
      {"z:", 1}, {"a/..", 1}, {"..", 1}, {"a\\..", 1}, {"//..//x", 1},
      // A colon anywhere: a drive, an NTFS alternate stream.
      {"dir/C:x", 1}, {"1:x", 1}, {"readme.txt:x", 1}, {"a/b:$DATA", 1}, {":", 1},
      // Control characters.
      {"a\tb", 1}, {"a\x01", 1}, {"dir\x1f/x", 1}, {"a\rb", 1},
      // A segment ending in a dot or a blank ("." included).
      {"a.", 1}, {"dir./x", 1}, {"a ", 1}, {"dir /x", 1}, {"...", 1}, {"a/.../b", 1}, {"a/b..", 1},
      {"./x", 1}, {"a\\.\\b", 1},
      // Device names in any letter case, alone or with any extension, in any segment.
      {"CON", 1}, {"con", 1}, {"aux.ogg", 1}, {"COM1.txt", 1}, {"nul", 1}, {"Prn.a.b", 1},
      {"dir/lpt9", 1}, {"lpt1\\x", 1}, {"com5/readme", 1}, {"CONIN$", 1}, {"conout$.txt", 1}, {"a/NuL.", 1},
      // Near misses that are plain files.
      {"COM0", 0}, {"com10", 0}, {"LPT", 0}, {"CONSOLE", 0}, {"icon", 0}, {"xnul", 0}, {"nul_x", 0},
      {"CONIN", 0}, {"con_out$", 0}, {"a.con", 0}, {"auxiliary.ogg", 0},
      // Leading separators are dropped, not refused.
      {"/abs/x", 0}, {"\\abs\\x", 0}, {"\\\\203.0.113.9\\s\\x", 0}, {"//server/share/x", 0},
      {"a..b", 0}, {"..a/b", 0}, {".hidden", 0}, {"x", 0}, {"", 0}, {"Ä.txt", 0},
      {"changelog.txt", 0}, {"lib/lua scripts/a b.lua", 0}, {" leading blank", 0}, {"a//b", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.unsafe, tvu_is_unsafe_file_name(c.name)) << "'" << c.name << "'";
  }
  EXPECT_EQ(1, tvu_is_unsafe_file_name(nullptr));
}

TEST(UnsafeFileName, LeadingSeparatorsAreDroppedInPlace) {
  const struct {
    const char* name;
    const char* dropped;
  } cases[] = {
      {"/abs/x", "abs/x"}, {"\\abs\\y", "abs\\y"}, {"\\\\203.0.113.9\\s\\x", "203.0.113.9\\s\\x"},
      {"//\\/x", "x"},     {"plain", "plain"},     {"/", ""},
      {"", ""},            {"a/b/", "a/b/"},
  };
  for (const auto& c : cases) {
    std::string name = c.name;
    tvu_drop_leading_separators(&name[0]);
    EXPECT_STREQ(c.dropped, name.c_str()) << c.name;
  }
  tvu_drop_leading_separators(nullptr);
}
