// The names in a folder, bounded in count.
#include "ovix/folder_listing.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "temp_directory.h"

namespace {

// Callback for ovix_list_folder; context is the set that receives the names.
void collect(const char* name, void* context) { static_cast<std::set<std::string>*>(context)->insert(name); }

TEST(folder_listing, names_every_entry_but_the_dot_entries) {
  temp_directory dir("list");
  dir.write_file("a.txt", "a");
  dir.write_file("moved-aside.x.0", "b");
  dir.write_file("sub/inner", "c");
  std::set<std::string> names;
  // The count is returned, and the subfolder is named but its contents are not.
  EXPECT_EQ(3, ovix_list_folder(dir.generic().c_str(), 100, collect, &names));
  EXPECT_EQ((std::set<std::string>{"a.txt", "moved-aside.x.0", "sub"}), names);
}

TEST(folder_listing, stops_at_the_bound) {
  temp_directory dir("list");
  for (int i = 0; i < 5; ++i) dir.write_file("f" + std::to_string(i), "x");
  std::set<std::string> names;
  // A trailing separator is accepted. With a bound of 2 the listing stops after two names, and
  // which two is not fixed, so only the count is checked.
  EXPECT_EQ(2, ovix_list_folder((dir.generic() + "/").c_str(), 2, collect, &names));
  EXPECT_EQ(2u, names.size());
}

TEST(folder_listing, a_missing_folder_cannot_be_read) {
  temp_directory dir("list");
  std::set<std::string> names;
  // -1 marks a folder that cannot be read, and the callback is never called.
  EXPECT_EQ(-1, ovix_list_folder((dir / "missing").c_str(), 100, collect, &names));
  EXPECT_TRUE(names.empty());
}

}  // namespace
