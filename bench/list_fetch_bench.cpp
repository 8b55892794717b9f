// Fetches one remote update list with the engine's fetcher (download, inflate,
// parse) and reports how long it took, how many entries arrived and the peak
// resident memory. SERVER is a server text as an edition's update source
// holds it ("127.0.0.1" is port 80; updater_list_fetch.py starts a server
// there in a private network namespace).
//
//   list_fetch_bench SERVER PATH
#include <cstdio>

#include "bench_support.h"
#include "talvex/update_list_fetcher.h"
#include "talvex/update_server.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SERVER PATH\n", argv[0]);
    return 2;
  }
  tvu_update_server server;
  if (tvu_parse_update_server(argv[1], &server) != tvu_update_server_accepted) {
    std::fprintf(stderr, "'%s' is no server text\n", argv[1]);
    return 2;
  }
  http_fetch_remote_manifest_data fetcher;
  int ok = 0;
  const double seconds = bench::time_once([&] { ok = fetcher.fetch(server, argv[2]); });
  if (!ok) {
    std::fprintf(stderr, "fetch failed\n");
    return 1;
  }
  std::printf("entries %d seconds %.6f peak_kib %ld\n", fetcher.record_count, seconds,
              bench::process_memory_kib("VmHWM"));
  return 0;
}
