// Child of the crash-safety test: saves generation after generation of a large
// manifest until it is killed.
// Usage: manifest_saver MANIFEST_PATH ENTRY_COUNT FIRST_GENERATION STARTED_MARKER
#include <cstdio>
#include <cstdlib>

#include "manifest_generation.h"
#include "talvex/file_manifest.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: manifest_saver MANIFEST ENTRY_COUNT FIRST_GENERATION STARTED_MARKER\n");
    return 2;
  }
  const char* path = argv[1];
  const int count = std::atoi(argv[2]);
  int generation = std::atoi(argv[3]);

  tvu_file_manifest manifest;
  manifest_generation::record(manifest, generation, count);
  // Tells the test that saving begins now.
  if (FILE* marker = std::fopen(argv[4], "wb")) std::fclose(marker);
  for (;;) {
    if (!manifest.save_file(path)) return 1;
    manifest_generation::record(manifest, ++generation, count);
  }
}
