#include "talvex/update_run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ovix/fixed_string.h"
#include "ovix/log.h"
#include "ovix/process.h"
#include "ovix/tls.h"
#include "talvex/console_callbacks.h"
#include "talvex/minisign_format.h"
#include "talvex/run_settings.h"
#include "talvex/update_source.h"
#include "talvex/updater.h"
#include "talvex/updater_platform.h"

namespace {

// The deciphered update source, wiped when the run ends.
struct wiped_update_source {
  tvu_update_config record;
  ~wiped_update_source() { tvu_wipe_update_source(&record); }
};

// Administrator rights claimed with "-a", or held.
bool has_admin_rights() { return tvu_settings.admin || tvu_current_updater_platform().user_is_admin(); }

void print_report(const tvu_update_stats& s) {
  std::printf("\n");
  std::printf("local_manifest_initial_entry_count: %d\n", s.local_manifest_initial_entry_count);
  std::printf("local_manifest_pruned_entry_count:  %d\n", s.local_manifest_pruned_entry_count);
  std::printf("remote_manifest_entry_count:        %d\n", s.remote_manifest_entry_count);
  std::printf("\n");
  std::printf("exclude_manifest_file_count         %d\n", s.exclude_manifest_file_count);
  std::printf("expected_download_file_count:       %d\n", s.expected_download_file_count);
  std::printf("successfully_saved_file_count:      %d\n", s.successfully_saved_file_count);
  std::printf("failed_download_file_count:         %d\n", s.failed_download_file_count);
  std::printf("failed_save_file_count:             %d\n", s.failed_save_file_count);
  std::printf("\n");
  std::printf("expected_download_byte_count:       %lld\n", s.expected_download_byte_count);
  std::printf("current_download_byte_count:        %lld\n", s.current_download_byte_count);
  std::printf("downloaded_bytes:                   %lld\n", s.downloaded_bytes);
  std::printf("saved_bytes:                        %lld\n", s.saved_bytes);
}

// Starts this program again with administrator rights; the elevated copy gets
// "-a" so that it never tries again. This process then ends, whatever the
// start reported.
void hand_over_to_elevated_copy() {
  if (tvu_settings.verbose) std::printf("Trying to get admin permissions.\n");
  std::fflush(nullptr);
  ovix_win32_exec_with_admin_permissions(tvu_settings.program_path, tvu_settings.verbose ? "-a -v" : "-a");
  std::fflush(nullptr);
}

}  // namespace

int tvu_update_run(const unsigned char* update_source, const char* manifest_file_name, const char* exclude_file_name,
                   const char* temporary_file_name, tvu_update_stats* stats, const char* root_path_suffix) {
  const int verbose = tvu_settings.verbose;
  if (!verbose) ovix_set_log_mask(ovix_log_operation | ovix_log_information);

  // An https update server is checked against the system's trust anchors and
  // the certificates the edition carries; a plain one never reaches TLS.
  ovix_ssl_startup_config().trusted_certificates =
      tvu_settings.update_ca_certificates ? tvu_settings.update_ca_certificates : "";
  // Built-in certificates that do not read would leave the server unverifiable:
  // say so now instead of failing every connection later.
  if (!init_ssl() && *ovix_ssl_startup_config().trusted_certificates.c_str()) {
    std::printf("The CA certificates built into this updater cannot be read, aborting update.\n");
    return tvu_run_failed;
  }

  wiped_update_source decoded;
  if (!tvu_decode_update_source(update_source, &decoded.record)) {
    // No fault happened: this is the program's own text for an update source
    // that does not decode, and users know it by it: kept on purpose.
    std::printf("Segmentation fault.  Attempting to bail.\n");
    return tvu_run_failed;
  }
  const tvu_update_config& source = decoded.record;
  ovix_wiping_fixed_string root_path(source.root_path);
  if (root_path_suffix) root_path.append(root_path_suffix);
  if (verbose) {
    std::printf("Updater got server name '%s', root path '%s', update list file name '%s'.\n", source.server_name,
                root_path.text, source.update_list_file_name);
  }

  tvu_updater engine;
  engine.verbose = verbose;
  engine.message_callback = tvu_print_message;
  engine.chunk_callback = tvu_print_chunk_dot;
  engine.progress_callback = tvu_print_progress_percentage;
  engine.user_data = nullptr;
  engine.sleep_between_files_ms = 0;
  engine.parallel_transfers = tvu_settings.parallel_transfers;
  engine.verify_sha256 = tvu_settings.verify_sha256;
  engine.update_public_key = tvu_settings.update_public_key;
  engine.update_list_max_age_days = tvu_settings.update_list_max_age_days;
  // The edition whose staging folder and journal the run uses.
  std::memcpy(engine.edition.update_source_identifier, update_source, tvu_update_source_identifier_size);
  tvu_minisign_public_key key;
  if (tvu_settings.update_public_key && *tvu_settings.update_public_key &&
      tvu_parse_minisign_public_key(tvu_settings.update_public_key, &key)) {
    engine.edition.has_key = true;
    std::memcpy(engine.edition.key_id, key.key_id, sizeof key.key_id);
  }

  // The warnings matter only to a process that cannot elevate: one without
  // rights learns of the problem from the engine and elevates.
  if (!engine.set_download_target_directory("") && has_admin_rights()) {
    std::printf("Warning - failed to set download target directory to pwd.\n");
  }
  if (!engine.set_temporary_download_file(temporary_file_name) && has_admin_rights()) {
    std::printf("Warning - failed to set temporary download file '%s'.\n", temporary_file_name);
  }
  if (!engine.load_manifest_file(manifest_file_name)) {
    std::printf("Error loading manifest file '%s', aborting update.\n", manifest_file_name);
    return tvu_run_failed;
  }
  engine.load_exclude_manifest_file(exclude_file_name);

  tvu_mark_progress_start();
  const int result = engine.run_update(source.server_name, root_path.text, source.update_list_file_name);
  if (result == tvu_update_not_writable) {
    if (!has_admin_rights()) {
      hand_over_to_elevated_copy();
      return tvu_run_ended;
    }
    std::printf("Update failed.\n");
    return tvu_run_failed;
  }
  // The engine has said that the manifest could not be saved.
  if (result == tvu_update_manifest_not_saved) return tvu_run_ended;
  if (result != tvu_update_completed) return tvu_run_failed;
  if (stats) *stats = engine.stats;
  if (verbose) print_report(engine.stats);
  return tvu_run_succeeded;
}
