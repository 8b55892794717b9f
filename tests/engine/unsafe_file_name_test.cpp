// Names from an update list that must never be written, once leading separators
// are dropped: anything that could leave the installation directory or that
// Windows would open as something other than the named plain file.
#include <gtest/gtest.h>

#include <string>

#include "talvex/manifest_line.h"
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
      // COM and LPT with a superscript digit: the Windows-1252 byte and its UTF-8 form.
      {"COM\xb9", 1}, {"com\xb2.txt", 1}, {"sub/lpt\xb3", 1}, {"LPT\xb9.a.b", 1},
      {"COM\xc2\xb9.txt", 1}, {"sub/lpt\xc2\xb2", 1}, {"Lpt\xc2\xb3", 1}, {"com\xc2\xb3\\x", 1},
      // Empty segments: another spelling of a shorter name.
      {"a//b", 1}, {"a\\\\b", 1}, {"a/\\b", 1}, {"a/b/", 1}, {"dir\\", 1}, {"", 1}, {"/", 1}, {"//", 1},
      // The updater's own files at the top, in any letter case, either separator.
      {"tmp", 1}, {"TMP/x", 1}, {"tmp\\update.tmp", 1}, {"/Tmp/a/b", 1},
      {"update_manifest.lst", 1}, {"update_exclude.lst", 1}, {"update_list_state.lst", 1},
      {"update_manifest.lst.tmp/x", 1}, {"UPDATE_LIST_STATE.LST.TMP\\x", 1}, {"Update_Exclude.Lst", 1},
      {"update_.lst", 1}, {"update_anything.lst.bak", 1}, {"\\update_manifest.lst", 1},
      // Near misses that are plain files.
      {"COM0", 0}, {"com10", 0}, {"LPT", 0}, {"CONSOLE", 0}, {"icon", 0}, {"xnul", 0}, {"nul_x", 0},
      {"COM\xb9\xb9", 0}, {"COM\xc2", 0}, {"COM\xc2\xb4", 0}, {"COM\xb4", 0}, {"LPT\xc3\xb9", 0},
      {"COM\xc2\xb9x", 0},
      // Own-file names elsewhere, or of another form, are plain files.
      {"sub/tmp", 0}, {"sub/update_manifest.lst", 0}, {"tmpfile", 0}, {"tmp.txt", 0}, {"my_tmp/x", 0},
      {"update_manifest.txt", 0}, {"update.lst", 0}, {"updatemanifest.lst", 0}, {"update_list.gz", 0},
      {"docs/update_exclude.lst", 0}, {"xupdate_manifest.lst", 0},
      {"CONIN", 0}, {"con_out$", 0}, {"a.con", 0}, {"auxiliary.ogg", 0},
      // Leading separators are dropped, not refused.
      {"/abs/x", 0}, {"\\abs\\x", 0}, {"\\\\203.0.113.9\\s\\x", 0}, {"//server/share/x", 0},
      {"a..b", 0}, {"..a/b", 0}, {".hidden", 0}, {"x", 0}, {"Ä.txt", 0},
      {"changelog.txt", 0}, {"lib/lua scripts/a b.lua", 0}, {" leading blank", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.unsafe, tvu_is_unsafe_file_name(c.name)) << "'" << c.name << "'";
  }
  EXPECT_EQ(1, tvu_is_unsafe_file_name(nullptr));
}

// The longest name the manifest can record: its line, with a SHA-256 hash text
// and the widest 64-bit size, fits the manifest's line; one character more
// does not. Leading separators do not count: they are dropped.
TEST(UnsafeFileName, NamesTheManifestCannotRecordAreRefused) {
  EXPECT_EQ(938, tvu_manifest_name_max);
  const std::string longest = std::string(tvu_manifest_name_max - 4, 'n') + "/a.b";
  EXPECT_EQ(0, tvu_is_unsafe_file_name(longest.c_str()));
  EXPECT_EQ(0, tvu_is_unsafe_file_name(("//\\" + longest).c_str()));
  EXPECT_EQ(1, tvu_is_unsafe_file_name((longest + "c").c_str()));
  const std::string line = std::string(64, 'a') + " 9223372036854775807 " + longest;
  EXPECT_EQ(static_cast<size_t>(tvu_manifest_line_max), line.size());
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
