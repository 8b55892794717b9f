#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "talvex/file_manifest.h"
#include "temp_directory.h"

namespace {

#ifdef _WIN32
constexpr bool names_ignore_case = true;  // Windows opens Scripts/Case.lua for scripts/case.lua
#else
constexpr bool names_ignore_case = false;
#endif

TEST(ExcludeList, MatchesWholeNamesExactly) {
  temp_directory dir("exclude");
  const std::string path = dir.write_file("update_exclude.lst",
                                          "# names never to download\n"
                                          "\n"
                                          "  \t  \n"
                                          "  settings/user.cfg\n"
                                          "sounds/my music.ogg\r\n"
                                          "trailing space \n"
                                          "\t#indented comment\n"
                                          "/\\conf\\user.cfg\n"
                                          "Scripts/Case.lua");
  tvu_exclude_list list;
  EXPECT_FALSE(list.is_excluded("settings/user.cfg")) << "an empty list excludes nothing";
  // load_file returns how many names it took: 5 of the 10 lines.
  ASSERT_EQ(5, list.load_file(path.c_str()));

  struct lookup {
    const char* name;
    bool excluded;
  };
  const std::vector<lookup> lookups = {
      {"settings/user.cfg", true},
      {"  settings/user.cfg", false},
      {"settings/user", false},
      {"settings/user.cfg2", false},
      {"sounds/my music.ogg", true},
      {"trailing space", false},
      {"trailing space ", true},
      {"Scripts/Case.lua", true},
      {"scripts/case.lua", names_ignore_case},
      {"SCRIPTS\\CASE.LUA", names_ignore_case},
      {"Scripts\\Case.lua", true},
      // Every spelling of an excluded name: separators alike, leading ones dropped.
      {"conf/user.cfg", true},
      {"conf\\user.cfg", true},
      {"/conf/user.cfg", true},
      {"settings\\user.cfg", true},
      {"\\\\settings/user.cfg", true},
      {"conf/user.cfg2", false},
      {"conf", false},
      {"conf/", false},
      {"# names never to download", false},
      {"", false},
      {nullptr, false},
  };
  for (const auto& l : lookups) {
    EXPECT_EQ(l.excluded, list.is_excluded(l.name)) << (l.name ? l.name : "(null)");
  }
  std::vector<std::string> names;
  for (const auto* e = list.entries(); e; e = e->next) {
    names.push_back(e->file_name);
    EXPECT_EQ(nullptr, e->hash_text);
    EXPECT_EQ(0, e->file_size);
  }
  const std::vector<std::string> expected = {"settings/user.cfg", "sounds/my music.ogg", "trailing space ",
                                             "conf\\user.cfg", "Scripts/Case.lua"};
  EXPECT_EQ(expected, names);
}

TEST(ExcludeList, MissingFileLoadsNothing) {
  temp_directory dir("exclude");
  tvu_exclude_list list;
  // A missing file gives -1 rather than 0 and leaves the list empty, so every lookup is false.
  EXPECT_EQ(-1, list.load_file((dir / "update_exclude.lst").c_str()));
  EXPECT_EQ(nullptr, list.entries());
  EXPECT_FALSE(list.is_excluded("anything"));
}

}  // namespace
