// Load, prune and save of manifests of 100,000 and 200,000 entries, with every
// listed file present on disk for the prune. Each run happens in a fresh child
// process so that its peak memory is its own. Prints the time per entry of
// each phase (median of the runs), the growth from 100,000 to 200,000 entries,
// the load rate and the peak memory.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "talvex/file_manifest.h"

namespace fs = std::filesystem;

namespace {

// Each size is measured this many times in separate children. The medians below are taken over
// these runs, and peak memory is the largest value seen in them.
constexpr int runs = 5;
const int sizes[] = {100000, 200000};

// The folder cycles with i % 5 and the set changes every 1000 indices. For example, i = 1234 gives
// "data/maps/set001/file_0001234.dat".
std::string file_name(int i) {
  static const char* const folders[] = {"sounds/ambient", "sounds/combat", "scripts/lib", "docs", "data/maps"};
  char name[96];
  std::snprintf(name, sizeof name, "%s/set%03d/file_%07d.dat", folders[i % 5], i / 1000, i);
  return name;
}

// Sizes run from 0 to 250, so every size fits in the 251-byte buffer that create_files writes
// from.
int file_size(int i) { return i % 251; }

// The installation: every file of the largest manifest, with its listed size.
void create_files(const fs::path& base, int count) {
  std::vector<char> content(251, 'x');
  for (int i = 0; i < count; ++i) {
    const fs::path path = base / file_name(i);
    // Within each block of 1000 indices, the first five cover all five folders of that set. That
    // is because 1000 is a multiple of 5. So creating directories only for i % 1000 < 5 makes
    // every parent directory before any file in it is opened.
    if (i % 1000 < 5) fs::create_directories(path.parent_path());
    FILE* file = std::fopen(path.c_str(), "wb");
    // A zero-size file writes nothing, and fwrite then returns 0, which equals the expected size.
    // So those files pass this check.
    if (!file || std::fwrite(content.data(), 1, static_cast<size_t>(file_size(i)), file) != static_cast<size_t>(file_size(i))) {
      std::fprintf(stderr, "cannot create %s\n", path.c_str());
      std::exit(1);
    }
    std::fclose(file);
  }
}

// A manifest file as save_file writes it, written directly so that the parent
// stays small.
void write_manifest(const std::string& path, int count) {
  FILE* file = std::fopen(path.c_str(), "wb");
  std::fputs(
      "# This is an automatically generated file - do not modify\n"
      "# It contains a list of the files currently managed by the\n"
      "# updater.  Changing or deleting it may cause your next\n"
      "# update to download far more things than it needs.\n\n",
      file);
  for (int i = 0; i < count; ++i) {
    // Each line has 8 hex digits from the wrapped unsigned product, then 32 hex digits of i,
    // giving a 40-character hash field. After that come the size right-aligned in 10 columns and
    // the name.
    std::fprintf(file, "%08x%032x %10d %s\n", static_cast<unsigned>(i * 2654435761u), static_cast<unsigned>(i),
                 file_size(i), file_name(i).c_str());
  }
  std::fclose(file);
}

// This struct crosses the pipe as raw bytes, so it has to stay trivially copyable. Both ends are
// the same forked binary, so the layout matches.
struct run_result {
  double load_s, prune_s, save_s;
  long baseline_kib, peak_kib;
  int loaded, kept;
  int saved;
};

// The baseline is read before the manifest exists. The peak is the high-water mark after all three
// phases. main expects the entry count back from load and prune, and 1 back from save.
run_result measure(const std::string& manifest_path, const std::string& base, const std::string& saved_path) {
  run_result r{};
  r.baseline_kib = bench::process_memory_kib("VmRSS");
  tvu_file_manifest manifest;
  r.load_s = bench::time_once([&] { r.loaded = manifest.load_file(manifest_path.c_str()); });
  r.prune_s = bench::time_once([&] { r.kept = manifest.prune_missing_files(base.c_str()); });
  r.save_s = bench::time_once([&] { r.saved = manifest.save_file(saved_path.c_str()); });
  r.peak_kib = bench::process_memory_kib("VmHWM");
  return r;
}

// One measurement in a fresh child process.
run_result measure_in_child(const std::string& manifest_path, const std::string& base, const std::string& saved_path) {
  int channel[2];
  if (pipe(channel) != 0) std::exit(1);
  const pid_t pid = fork();
  if (pid == 0) {
    close(channel[0]);
    const run_result r = measure(manifest_path, base, saved_path);
    // The child uses _exit, not return, so it skips the parent's cleanup and any stdio buffers
    // copied by fork.
    const bool written = write(channel[1], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
    _exit(written ? 0 : 1);
  }
  // The parent must close its write end first. Otherwise a child that dies without writing would
  // leave read blocked, instead of returning 0 at end of file.
  close(channel[1]);
  run_result r{};
  const bool received = read(channel[0], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
  close(channel[0]);
  int status = 0;
  // The status is nonzero when the child failed to write or ended on a signal.
  waitpid(pid, &status, 0);
  if (!received || status != 0) {
    std::fprintf(stderr, "measurement failed\n");
    std::exit(1);
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  // A directory made from the pid is removed at the end. A directory given as an argument is kept.
  const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / ("talvex-manifest-bench-" + std::to_string(getpid()));
  const int largest = sizes[1];
  std::printf("setting up %d files in %s\n", largest, work.c_str());
  const fs::path base = work / "install";
  // Only the largest set of files is created. The smaller manifest lists the first 100,000 of the
  // same names, so prune should keep every entry at both sizes.
  create_files(base, largest);
  for (int size : sizes) write_manifest((work / ("manifest_" + std::to_string(size) + ".lst")).string(), size);

  double total_seconds[2] = {0, 0};
  std::printf("\n%8s %12s %12s %12s %14s %10s %10s\n", "entries", "load us/ent", "prune us/ent", "save us/ent",
              "load lines/s", "peak MiB", "base MiB");
  bool ok = true;
  bool met = false;  // every target at 200,000 entries
  for (int k = 0; k < 2; ++k) {
    const int size = sizes[k];
    const std::string manifest_path = (work / ("manifest_" + std::to_string(size) + ".lst")).string();
    // Every run overwrites the same saved file.
    const std::string saved_path = (work / "saved.lst").string();
    std::vector<double> load, prune, save;
    long peak = 0, baseline = 0;
    for (int run = 0; run < runs; ++run) {
      const run_result r = measure_in_child(manifest_path, base.string(), saved_path);
      ok = ok && r.loaded == size && r.kept == size && r.saved == 1;
      load.push_back(r.load_s);
      prune.push_back(r.prune_s);
      save.push_back(r.save_s);
      peak = std::max(peak, r.peak_kib);
      baseline = std::max(baseline, r.baseline_kib);
    }
    const double l = bench::median(load), p = bench::median(prune), s = bench::median(save);
    // The total is the sum of the phase medians and is used for the growth ratio.
    total_seconds[k] = l + p + s;
    // For example, a load median of 0.05 s at 100,000 entries prints 0.500 us per entry and
    // 2,000,000 lines/s.
    std::printf("%8d %12.3f %12.3f %12.3f %14.0f %10.1f %10.1f\n", size, l / size * 1e6, p / size * 1e6,
                s / size * 1e6, size / l, peak / 1024.0, baseline / 1024.0);
    if (k == 1) {
      std::printf("\ntime for 200,000 / time for 100,000: %.2f (target: at most 2.20)\n", total_seconds[1] / total_seconds[0]);
      std::printf("load rate at 200,000: %.0f lines/s (target: at least 1,000,000)\n", size / l);
      std::printf("peak memory at 200,000: %.1f MiB (target: under 80 MB)\n", peak / 1024.0);
      // For example, totals of 0.30 s and 0.62 s give a ratio of 2.07, which passes the first
      // test. Peak memory is compared in KiB divided by 1024.
      met = total_seconds[1] / total_seconds[0] <= 2.2 && size / l >= 1e6 && peak / 1024.0 < 80;
    }
  }
  if (argc <= 1) fs::remove_all(work);
  if (!ok) std::fprintf(stderr, "a run did not load, keep or save every entry\n");
  // The exit code is nonzero if any run lost entries or any target at 200,000 was missed.
  return ok && met ? 0 : 1;
}
