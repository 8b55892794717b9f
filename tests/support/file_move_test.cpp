// Moves within a volume in one step: replacing, moving to a name that must be
// new, removing; never a copy to another volume.
#include "ovix/file_move.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "ovix/volume.h"
#include "temp_directory.h"

namespace {

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

TEST(file_move, replaces_an_existing_file_or_takes_a_free_name) {
  temp_directory dir("move");
  const std::string source = dir.write_file("tmp/staged", "new");
  const std::string destination = dir.write_file("data/file.txt", "old");
  EXPECT_EQ(ovix_move_result::moved, ovix_replace_file_in_one_step(source.c_str(), destination.c_str()));
  EXPECT_EQ("new", contents(destination));
  EXPECT_FALSE(exists(source));

  const std::string second = dir.write_file("tmp/second", "2");
  EXPECT_EQ(ovix_move_result::moved, ovix_replace_file_in_one_step(second.c_str(), (dir / "data/fresh").c_str()));
  EXPECT_EQ("2", contents(dir / "data/fresh"));
}

TEST(file_move, a_move_to_a_new_name_never_overwrites) {
  temp_directory dir("move");
  const std::string source = dir.write_file("a", "a");
  const std::string taken = dir.write_file("b", "b");
  EXPECT_EQ(ovix_move_result::failed, ovix_move_file_to_new_name(source.c_str(), taken.c_str()));
  EXPECT_EQ("a", contents(source));
  EXPECT_EQ("b", contents(taken));

  EXPECT_EQ(ovix_move_result::moved, ovix_move_file_to_new_name(source.c_str(), (dir / "c").c_str()));
  EXPECT_EQ("a", contents(dir / "c"));
  EXPECT_FALSE(exists(source));
}

TEST(file_move, a_missing_file_fails_without_being_taken_for_one_in_use) {
  temp_directory dir("move");
  const std::string missing = dir / "missing";
  const std::string other = dir.write_file("other", "x");
  EXPECT_EQ(ovix_move_result::failed, ovix_replace_file_in_one_step(missing.c_str(), other.c_str()));
  EXPECT_EQ(ovix_move_result::failed, ovix_move_file_to_new_name(missing.c_str(), (dir / "new").c_str()));
  EXPECT_EQ(ovix_move_result::failed, ovix_remove_file(missing.c_str()));
  EXPECT_EQ("x", contents(other));
}

TEST(file_move, a_folder_where_the_file_goes_fails_without_being_taken_for_one_in_use) {
  // A file in use is moved aside; a folder in its place holds the player's
  // own files and must stay where it is.
  temp_directory dir("move");
  const std::string source = dir.write_file("tmp/staged", "new");
  const std::string kept = dir.write_file("data/folder/kept.txt", "mine");
  EXPECT_EQ(ovix_move_result::failed, ovix_replace_file_in_one_step(source.c_str(), (dir / "data/folder").c_str()));
  EXPECT_EQ("new", contents(source));
  EXPECT_EQ("mine", contents(kept));
}

TEST(file_move, removes_a_file) {
  temp_directory dir("move");
  const std::string file = dir.write_file("f", "x");
  EXPECT_EQ(ovix_move_result::moved, ovix_remove_file(file.c_str()));
  EXPECT_FALSE(exists(file));
}

TEST(file_move, never_copies_to_another_volume) {
  // /dev/shm is a memory file system wherever it exists; skipped where it is
  // not seen as a volume of its own (Wine shows one drive for the whole tree).
  temp_directory dir("move");
  const std::string source = dir.write_file("staged", "new");
  std::error_code error;
  if (!std::filesystem::is_directory("/dev/shm", error) ||
      ovix_same_volume(dir.generic().c_str(), "/dev/shm") != ovix_volume_match::different)
    GTEST_SKIP() << "no second volume to move to";
  const std::string elsewhere = "/dev/shm/" + dir.path().filename().string();
  EXPECT_EQ(ovix_move_result::failed, ovix_replace_file_in_one_step(source.c_str(), elsewhere.c_str()));
  EXPECT_EQ(ovix_move_result::failed, ovix_move_file_to_new_name(source.c_str(), elsewhere.c_str()));
  EXPECT_FALSE(exists(elsewhere));
  EXPECT_EQ("new", contents(source));
}

}  // namespace
