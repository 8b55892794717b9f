// Fetches one remote update list with the engine's fetcher (download, inflate,
// parse) and reports how long it took, how many entries arrived and the peak
// resident memory. The fetcher always connects to port 80, so run it where
// the server listens there (updater_list_fetch.py starts one in a private
// network namespace).
//
//   list_fetch_bench SERVER PATH
#include <cstdio>

#include "bench_support.h"
#include "talvex/update_list_fetcher.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SERVER PATH\n", argv[0]);
    return 2;
  }
  http_fetch_remote_manifest_data fetcher;
  int ok = 0;
  const double seconds = bench::time_once([&] { ok = fetcher.fetch(argv[1], argv[2]); });
  if (!ok) {
    std::fprintf(stderr, "fetch failed\n");
    return 1;
  }
  std::printf("entries %d seconds %.6f peak_kib %ld\n", fetcher.record_count, seconds,
              bench::process_memory_kib("VmHWM"));
  return 0;
}
