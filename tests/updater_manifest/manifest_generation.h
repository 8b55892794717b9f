// The manifests of the crash-safety test: generation g holds the same file
// names and sizes every time, with hash texts that name g, so a loaded
// manifest shows whether it is one whole generation.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "talvex/file_manifest.h"

namespace manifest_generation {

inline std::string file_name(int i) {
  char name[64];
  std::snprintf(name, sizeof name, "folder %03d/file number %06d.dat", i % 97, i);
  return name;
}

inline std::string hash_text(int generation, int i) {
  char hash[48];
  std::snprintf(hash, sizeof hash, "%08x%032x", static_cast<unsigned>(generation), static_cast<unsigned>(i));
  return hash;
}

// Records every file of the generation in the manifest.
inline void record(tvu_file_manifest& manifest, int generation, int count) {
  for (int i = 0; i < count; ++i) {
    const tvu_file_manifest_entry remote(file_name(i).c_str(), hash_text(generation, i).c_str(), i);
    manifest.update_entry(&remote);
  }
}

// The generation the manifest holds whole, or -1 when it is anything else.
inline int whole_generation(const tvu_file_manifest& manifest, int count) {
  if (manifest.count() != count || !manifest.entries() || !manifest.entries()->hash_text) return -1;
  unsigned generation = 0;
  if (std::sscanf(manifest.entries()->hash_text, "%8x", &generation) != 1) return -1;
  for (int i = 0; i < count; ++i) {
    const tvu_file_manifest_entry* entry = manifest.find_entry(file_name(i).c_str());
    if (!entry || entry->file_size != i || hash_text(static_cast<int>(generation), i) != entry->hash_text) return -1;
  }
  return static_cast<int>(generation);
}

}  // namespace manifest_generation
