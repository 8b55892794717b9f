// The full edition with its update list key and maximum age taken from the
// environment (TALVEX_E2E_UPDATE_PUBLIC_KEY, TALVEX_E2E_UPDATE_LIST_MAX_AGE_DAYS),
// so that the signed-list scenarios make their keys when they run and never
// need one built in. With TALVEX_E2E_UPDATE_ROOT_PATH set, its update source
// is that root path (and TALVEX_E2E_UPDATE_SERVER, TALVEX_E2E_UPDATE_LIST, or
// the built-in ones' defaults), enciphered at start as the build step would:
// a second edition in one installation, or a scripted server on another port.
// With TALVEX_E2E_FILE_STEPS set, every flush of a file to the disk and every
// replacement made through the updater's platform is appended to that file,
// one line each ("flush", "replace <source> <destination>"), in order: where
// no system-call tracer runs (Wine), the scenario sees the order there.
#include <cstdio>
#include <cstdlib>

#include "talvex/entry.h"
#include "talvex/update_source.h"
#include "talvex/updater_platform.h"

extern const unsigned char tvu_e2e_full_block[1024];

namespace {

const char* setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

class recording_file_steps : public tvu_system_updater_platform {
 public:
  explicit recording_file_steps(const char* path) : path_(path) {}
  int flush_file_to_disk(FILE* stream) override {
    record("flush", nullptr, nullptr);
    return tvu_system_updater_platform::flush_file_to_disk(stream);
  }
  int replace_file(const char* source, const char* destination) override {
    record("replace", source, destination);
    return tvu_system_updater_platform::replace_file(source, destination);
  }

 private:
  void record(const char* step, const char* source, const char* destination) {
    std::FILE* out = std::fopen(path_, "ab");
    if (!out) return;
    if (source) {
      std::fprintf(out, "%s %s %s\n", step, source, destination);
    } else {
      std::fprintf(out, "%s\n", step);
    }
    std::fclose(out);
  }
  const char* path_;
};

}  // namespace

int main(int argc, char** argv) {
  const char* key = std::getenv("TALVEX_E2E_UPDATE_PUBLIC_KEY");
  const char* max_age = std::getenv("TALVEX_E2E_UPDATE_LIST_MAX_AGE_DAYS");
  if (const char* steps = std::getenv("TALVEX_E2E_FILE_STEPS")) {
    static recording_file_steps recorder(steps);
    tvu_use_updater_platform(&recorder);
  }
  const unsigned char* source = tvu_e2e_full_block;
  static unsigned char block[tvu_update_source_block_size];
  if (std::getenv("TALVEX_E2E_UPDATE_ROOT_PATH")) {
    static const unsigned char identifier[tvu_update_source_identifier_size] = {
        0x3c, 0x51, 0x0e, 0x7a, 0x92, 0x1d, 0x4f, 0x66, 0xb8, 0x05, 0x2a, 0xd3, 0x71, 0x9e, 0x40, 0xc8};
    if (!tvu_encode_update_source(identifier, setting("TALVEX_E2E_UPDATE_SERVER", "127.0.0.1"),
                                  setting("TALVEX_E2E_UPDATE_ROOT_PATH", ""),
                                  setting("TALVEX_E2E_UPDATE_LIST", "update_list.gz"), block)) {
      std::fprintf(stderr, "e2e-signed-updater: a setting is too long for its slot\n");
      return 2;
    }
    source = block;
  }
  const tvu_edition edition = {"Talvex Updater",
                               "This version of the Talvex updater updates ALL files from the STABLE tree.\n",
                               source, 1, key ? key : "", max_age ? std::atoi(max_age) : 0, "", 4};
  return tvu_updater_main(argc, argv, edition);
}
