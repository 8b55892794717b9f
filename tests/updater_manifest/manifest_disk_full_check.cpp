// Run by tests/support/private_mount_test.sh with TALVEX_SMALL_DIR naming a
// directory on a file system of 64 KiB: a save that runs out of space fails
// and leaves the manifest that was there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "log_capture.h"
#include "manifest_generation.h"
#include "talvex/file_manifest.h"

namespace fs = std::filesystem;

TEST(ManifestDiskFull, FailedSaveKeepsTheOldManifest) {
  const char* dir = std::getenv("TALVEX_SMALL_DIR");
  ASSERT_NE(nullptr, dir) << "TALVEX_SMALL_DIR is not set";
  const std::string path = std::string(dir) + "/update_manifest.lst";

  tvu_file_manifest small;
  manifest_generation::record(small, 1, 10);
  ASSERT_EQ(1, small.save_file(path.c_str()));

  tvu_file_manifest large;
  manifest_generation::record(large, 2, 3000);  // about 200 KB
  {
    log_capture log;
    EXPECT_EQ(0, large.save_file(path.c_str()));
    const std::vector<std::string> expected = {"Error in tvu_file_manifest::save_file() - unable to save file '" +
                                               path + "'."};
    EXPECT_EQ(expected, log.texts());
  }
  EXPECT_FALSE(fs::exists(path + ".tmp")) << "the partial temporary file is removed";

  tvu_file_manifest loaded;
  EXPECT_EQ(10, loaded.load_file(path.c_str()));
  EXPECT_EQ(1, manifest_generation::whole_generation(loaded, 10));

  // The space of the removed temporary file is free again.
  manifest_generation::record(small, 3, 10);
  EXPECT_EQ(1, small.save_file(path.c_str()));
}
