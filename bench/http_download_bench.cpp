// One file-mode download with ovix_http_downloader, for http_download_bench.py:
//   http_download_bench HOST PORT PATH DESTINATION
// Prints "seconds bytes peak_kib" and exits 0 when the download succeeded.
#include <cstdio>
#include <cstdlib>

#include "bench_support.h"
#include "ovix/http_downloader.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s HOST PORT PATH DESTINATION\n", argv[0]);
    return 2;
  }
  ovix_http_downloader downloader;
  if (!downloader.set_connection(argv[1], std::atoi(argv[2]), 0)) return 1;
  int ok = 0;
  const double seconds = bench::time_once([&] { ok = downloader.download(argv[1], argv[3], argv[4]); });
  std::printf("%.6f %lld %ld\n", seconds, downloader.received_bytes, bench::process_memory_kib("VmHWM"));
  return ok ? 0 : 1;
}
