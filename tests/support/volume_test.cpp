// The free space of a folder's volume, and whether two folders share one.
#include "ovix/volume.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "temp_directory.h"

namespace {

// ovix_volume_free_bytes returns 1 and fills free_bytes when the folder exists.
TEST(volume, tells_the_free_space_of_an_existing_folder) {
  temp_directory dir("volume");
  uint64_t free_bytes = 0;
  ASSERT_EQ(1, ovix_volume_free_bytes(dir.generic().c_str(), &free_bytes));
  // The folder's own file system reports the same figure, to within what
  // others write meanwhile.
  const auto space = std::filesystem::space(dir.path());
  const uint64_t reported = static_cast<uint64_t>(space.available);
  // The slack is 64 MiB (67,108,864 bytes) each way, so the two figures may differ by up to that
  // much in either direction.
  const uint64_t slack = 64ull << 20;
  EXPECT_LE(free_bytes, reported + slack);
  EXPECT_GE(free_bytes + slack, reported);
}

// On failure the function returns 0 and leaves the output as it was, which the 12345 sentinel
// shows.
TEST(volume, a_missing_folder_has_no_free_space_to_tell) {
  temp_directory dir("volume");
  uint64_t free_bytes = 12345;
  EXPECT_EQ(0, ovix_volume_free_bytes((dir / "missing/deeper").c_str(), &free_bytes));
  EXPECT_EQ(12345u, free_bytes);
}

// A file can be compared as well as a folder, and a path that does not exist gives unknown rather
// than different.
TEST(volume, folders_of_one_tree_share_their_volume) {
  temp_directory dir("volume");
  std::filesystem::create_directories(dir.path() / "tmp");
  dir.write_file("game/client.exe", "x");
  EXPECT_EQ(ovix_volume_match::same, ovix_same_volume((dir / "tmp").c_str(), dir.generic().c_str()));
  EXPECT_EQ(ovix_volume_match::same, ovix_same_volume((dir / "tmp").c_str(), (dir / "game/client.exe").c_str()));
  EXPECT_EQ(ovix_volume_match::unknown, ovix_same_volume((dir / "missing").c_str(), dir.generic().c_str()));
}

#ifndef _WIN32
// /dev/shm counts as a volume of its own, apart from both the temporary folder and /proc; the case
// is skipped where /dev/shm is absent.
TEST(volume, a_memory_file_system_is_another_volume) {
  temp_directory dir("volume");
  std::error_code error;
  if (!std::filesystem::is_directory("/dev/shm", error)) GTEST_SKIP() << "no /dev/shm";
  EXPECT_EQ(ovix_volume_match::different, ovix_same_volume(dir.generic().c_str(), "/dev/shm"));
  EXPECT_EQ(ovix_volume_match::different, ovix_same_volume("/proc", "/dev/shm"));
}
#endif

}  // namespace
