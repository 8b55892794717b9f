// The full edition with its update source, extra CA certificates and number of
// transfers taken from the environment (TALVEX_E2E_UPDATE_SERVER,
// TALVEX_E2E_UPDATE_ROOT_PATH, TALVEX_E2E_UPDATE_LIST, TALVEX_E2E_UPDATE_CA_FILE,
// TALVEX_E2E_PARALLEL_TRANSFERS), enciphered at start as the build step would:
// the server-form scenarios try many servers (ports, https, a test CA made
// when they run) with one program.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "talvex/entry.h"
#include "talvex/update_source.h"

namespace {

const char* setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

std::string file_text(const char* path) {
  std::string text;
  std::FILE* in = path && *path ? std::fopen(path, "rb") : nullptr;
  if (!in) return text;
  char buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;) text.append(buffer, got);
  std::fclose(in);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  static const unsigned char identifier[tvu_update_source_identifier_size] = {
      0x5e, 0x27, 0x1c, 0x90, 0x3a, 0x44, 0x71, 0x4b, 0x9d, 0x02, 0x6f, 0xe1, 0x88, 0x35, 0xc4, 0x17};
  static unsigned char block[tvu_update_source_block_size];
  if (!tvu_encode_update_source(identifier, setting("TALVEX_E2E_UPDATE_SERVER", "127.0.0.1"),
                                setting("TALVEX_E2E_UPDATE_ROOT_PATH", "/talvex/stable/full"),
                                setting("TALVEX_E2E_UPDATE_LIST", "update_list.gz"), block)) {
    std::fprintf(stderr, "e2e-source-updater: a setting is too long for its slot\n");
    return 2;
  }
  static const std::string ca_certificates = file_text(std::getenv("TALVEX_E2E_UPDATE_CA_FILE"));
  tvu_edition edition = {"Talvex Updater",
                         "This version of the Talvex updater updates ALL files from the STABLE tree.\n",
                         block, 1, "", 0, ca_certificates.c_str(),
                         std::atoi(setting("TALVEX_E2E_PARALLEL_TRANSFERS", "4"))};
  return tvu_updater_main(argc, argv, edition);
}
