// What only Windows has: read-only files and files held open without delete
// sharing.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "ovix/file_move.h"
#include "temp_directory.h"

namespace {

TEST(file_move_win32, removes_a_read_only_file) {
  temp_directory dir("move");
  const std::string file = dir.write_file("moved-aside.x.0", "old");
  // The read-only bit blocks a plain delete, so success here shows that ovix_remove_file gets past
  // it.
  ASSERT_TRUE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(ovix_move_result::moved, ovix_remove_file(file.c_str()));
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(file_move_win32, a_file_held_without_delete_sharing_is_refused_not_failed) {
  temp_directory dir("move");
  const std::string held = dir.write_file("held", "old");
  const std::string staged = dir.write_file("staged", "new");
  // The share mode leaves out FILE_SHARE_DELETE, so no rename or delete of the file can succeed
  // while this handle is open. Each of the three calls must report refused rather than failed.
  HANDLE handle = CreateFileA(held.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, handle);
  EXPECT_EQ(ovix_move_result::refused, ovix_replace_file_in_one_step(staged.c_str(), held.c_str()));
  EXPECT_EQ(ovix_move_result::refused, ovix_move_file_to_new_name(held.c_str(), (dir / "aside").c_str()));
  EXPECT_EQ(ovix_move_result::refused, ovix_remove_file(held.c_str()));
  // A refused attempt must not leave the held file marked read-only, and the staged source of the
  // refused replace must still exist.
  const DWORD attributes = GetFileAttributesA(held.c_str());
  EXPECT_EQ(0u, attributes & FILE_ATTRIBUTE_READONLY);
  CloseHandle(handle);
  EXPECT_TRUE(std::filesystem::exists(staged));
}

}  // namespace
