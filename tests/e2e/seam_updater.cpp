// The full edition with its outside parties replaced, for scenarios in which
// the real ones cannot be watched (under Wine, the shell starts an elevated
// copy at once, and every process holds administrator rights):
// - every shell start ("runas", "open") is recorded instead of performed, as
//   "<TALVEX_E2E_RECORD_DIR>/<verb>.<n>" holding the working directory, the
//   file and the parameter words, one per line;
// - administrator rights are held exactly when TALVEX_E2E_ADMIN is "1".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "ovix/process.h"
#include "talvex/entry.h"
#include "talvex/updater_platform.h"

extern const unsigned char tvu_e2e_full_block[1024];

namespace {

intptr_t record_shell_start(const char* verb, const char* file, const char* parameters) {
  const char* dir = std::getenv("TALVEX_E2E_RECORD_DIR");
  if (!dir) return 2;
  std::string text = std::filesystem::current_path().string() + "\n" + (file ? file : "") + "\n";
  for (const char* p = parameters ? parameters : ""; *p;) {
    while (*p == ' ') ++p;
    const char* start = p;
    while (*p && *p != ' ') ++p;
    if (p != start) text += std::string(start, p) + "\n";
  }
  for (int n = 0;; ++n) {
    const std::string name = std::string(dir) + "/" + verb + "." + std::to_string(n);
    if (std::filesystem::exists(name)) continue;
    std::FILE* out = std::fopen(name.c_str(), "wb");
    if (!out) return 5;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    return 42;  // accepted
  }
}

class recording_shell : public ovix_process_platform {
 public:
  intptr_t shell_execute(const char* verb, const char* file, const char* parameters) override {
    return record_shell_start(verb, file, parameters);
  }
};

class admin_from_environment : public tvu_system_updater_platform {
 public:
  int user_is_admin() override {
    const char* admin = std::getenv("TALVEX_E2E_ADMIN");
    return admin && std::strcmp(admin, "1") == 0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  static recording_shell shell;
  ovix_use_process_platform(&shell);
  static admin_from_environment platform;
  tvu_use_updater_platform(&platform);
  const tvu_edition edition = {"Talvex Updater",
                               "This version of the Talvex updater updates ALL files from the STABLE tree.\n",
                               tvu_e2e_full_block, 1, "", 0, "", 4};
  return tvu_updater_main(argc, argv, edition);
}
