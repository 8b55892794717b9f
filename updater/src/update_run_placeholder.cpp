// Stands in for the update run until the update engine is part of the build:
// it says so and fails, so the entry's own paths (lock, pause, exit code) run
// as they will. Remove this file when the real update run is added.
#include <cstdio>

#include "talvex/update_run.h"

int tvu_update_run(const unsigned char*, const char*, const char*, const char*, tvu_update_stats*, const char*) {
  std::printf("Updating is not available in this build.\n");
  return 0;
}
