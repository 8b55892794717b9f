// Kills a child process at random moments while it saves a large manifest,
// and shows that the manifest always loads afterwards, holding one whole
// generation: the one before the kill or a later one.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "child_process.h"
#include "log_capture.h"
#include "manifest_generation.h"
#include "talvex/file_manifest.h"
#include "temp_directory.h"

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

namespace {

// A hundred kills everywhere, under Wine too, where each start costs about a
// tenth of a second more than natively.
constexpr int kill_count = 100;
#if defined(__SANITIZE_ADDRESS__)
// The sanitizers slow down every start and every save; fewer entries keep the
// test at a few seconds while a save still spans many writes.
constexpr int entry_count = 3000;
#else
constexpr int entry_count = 10000;
#endif

int load_generation(const std::string& path) {
  tvu_file_manifest manifest;
  if (manifest.load_file(path.c_str()) != entry_count) return -1;
  return manifest_generation::whole_generation(manifest, entry_count);
}

TEST(ManifestCrash, KilledSaverLeavesAWholeManifest) {
  temp_directory dir("crash");
  const std::string path = dir / "update_manifest.lst";
  const std::string marker = dir / "saver.started";
  const std::string saver = program_beside_self("manifest_saver");
  ASSERT_TRUE(fs::exists(saver)) << saver;

  // Generation 0 is on disk before the first child starts; its save time sets
  // the range of the random kill moments.
  double save_seconds;
  {
    tvu_file_manifest manifest;
    manifest_generation::record(manifest, 0, entry_count);
    const auto start = clock_type::now();
    ASSERT_EQ(1, manifest.save_file(path.c_str()));
    save_seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  }
  ASSERT_EQ(0, load_generation(path));

  std::mt19937 random(std::random_device{}());
  std::uniform_real_distribution<double> moment(0.0, 3.0 * save_seconds);
  int generation = 0;
  int torn_temporary_files = 0;
  int advanced = 0;
  log_capture quiet;  // short-hash and syntax messages would flood the output
  for (int kill = 0; kill < kill_count; ++kill) {
    fs::remove(marker);
    child_process child(saver, {path, std::to_string(entry_count), std::to_string(generation + 1), marker});
    ASSERT_TRUE(child.running());
    const auto deadline = clock_type::now() + std::chrono::seconds(60);
    while (!fs::exists(marker)) {
      ASSERT_TRUE(child.alive()) << "the saver ended by itself";
      ASSERT_LT(clock_type::now(), deadline) << "the saver did not start";
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(moment(random)));
    ASSERT_TRUE(child.alive()) << "the saver ended by itself";
    child.kill();

    if (fs::exists(path + ".tmp")) ++torn_temporary_files;
    const int loaded = load_generation(path);
    ASSERT_NE(-1, loaded) << "after kill " << kill << " the manifest is not one whole generation";
    ASSERT_GE(loaded, generation) << "after kill " << kill << " an older generation came back";
    if (loaded > generation) ++advanced;
    generation = loaded;
  }
  // The kills must have landed both inside writes and after completed saves.
  EXPECT_GT(torn_temporary_files, 0);
  EXPECT_GT(advanced, 0);
  std::printf("%d kills: %d left a partial temporary file, %d after at least one completed save; generation %d\n",
              kill_count, torn_temporary_files, advanced, generation);
}

}  // namespace
