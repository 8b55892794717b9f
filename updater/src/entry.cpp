#include "talvex/entry.h"

#include <cstdio>

#include "ovix/file_system.h"
#include "ovix/process.h"
#include "talvex/command_line.h"
#include "talvex/instance_lock.h"
#include "talvex/run_settings.h"
#include "talvex/update_run.h"

const char tvu_instance_lock_name[] = "talvex_updater_lock.tmp";

int tvu_updater_main(int argc, const char* const* argv, const tvu_edition& edition) {
  ovix_set_console_title(edition.console_title);
  tvu_settings.verify_sha256 = edition.verify_sha256;
  tvu_settings.update_public_key = edition.update_public_key;
  tvu_settings.update_list_max_age_days = edition.update_list_max_age_days;
  tvu_settings.update_ca_certificates = edition.update_ca_certificates ? edition.update_ca_certificates : "";
  tvu_settings.parallel_transfers = edition.parallel_transfers;
  if (!tvu_parse_command_line(argc, argv, &tvu_settings)) {
    std::fputs(edition.description_line, stdout);
    return 1;
  }
  return tvu_guarded_run(edition.update_source);
}

int tvu_guarded_run(const unsigned char* update_source) {
  tvu_instance_lock lock;
  // A lock that cannot be made at all does not stop the run: nothing in it depends on the lock.
  bool succeeded = false;
  if (lock.acquire(tvu_instance_lock_name) == tvu_instance_lock::busy) {
    std::printf("\n");
    std::printf("Sorry, it looks like there's already another updater running.\n");
  } else {
    tvu_update_stats stats = {};
    const int outcome =
        tvu_update_run(update_source, "update_manifest.lst", "update_exclude.lst", "tmp/update.tmp", &stats, nullptr);
    // A hand-over to an elevated copy, or a manifest that could not be saved,
    // ends the process here: no summary and no pause.
    if (outcome == tvu_run_ended) return 1;
    succeeded = outcome == tvu_run_succeeded;
    // A second updater may start while this one shows its summary and waits.
    lock.release();
    if (succeeded) tvu_print_summary(stats);
  }
  tvu_pause();
  return succeeded ? 0 : 1;
}

void tvu_print_summary(const tvu_update_stats& stats) {
  const int32_t expected = stats.expected_download_file_count;
  if (expected == 0) {
    std::printf("Everything appears to be up to date already.\n");
    return;
  }
  std::printf("%d/%d files successfully updated.\n", static_cast<int>(stats.successfully_saved_file_count),
              static_cast<int>(expected));
  if (stats.failed_save_file_count > 0) {
    // Only files that arrived but could not be put in place point at a running client.
    std::printf("\n");
    std::printf("Did you forget to close Talvex before updating?\n");
    std::printf("This can cause updates to fail.\n");
    std::printf("\n");
  } else if (ovix_is_regular_file("changelog.txt")) {
    std::printf("\n");
    std::printf("Opening changelog for this update.\n");
    std::fflush(stdout);
    ovix_shell_open_document("changelog.txt");
  }
}

void tvu_pause() {
  std::printf("\n");
  std::printf("Press return to continue.\n");
  std::fflush(nullptr);
  std::fgetc(stdin);
}
