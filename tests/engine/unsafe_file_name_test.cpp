// Names from a remote list that must never be written: a drive prefix or a
// ".." component, once leading separators are dropped.
#include <gtest/gtest.h>

#include "talvex/unsafe_file_name.h"

TEST(UnsafeFileName, Table) {
  const struct {
    const char* name;
    int unsafe;
  } cases[] = {
      {"../x", 1},        {"a/../../x", 1},  {"C:/x", 1},       {"C:x", 1},      {"/C:/x", 1},
      {"\\C:x", 1},       {"\\..\\x", 1},    {"z:", 1},         {"a/..", 1},     {"..", 1},
      {"a\\..", 1},       {"//..//x", 1},    {"/abs/x", 0},     {"\\abs\\x", 0}, {"a..b", 0},
      {"...", 0},         {"a/.../b", 0},    {"..a/b", 0},      {"a/b..", 0},    {"dir/C:x", 0},
      {"1:x", 0},         {"Ä:x", 0},        {"./x", 0},        {"x", 0},        {"", 0},
      {"changelog.txt", 0}, {"lib/lua scripts/a b.lua", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.unsafe, tvu_is_unsafe_file_name(c.name)) << c.name;
  }
  EXPECT_EQ(1, tvu_is_unsafe_file_name(nullptr));
}
