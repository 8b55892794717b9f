// The install phase of the update engine (talvex/updater.h): the staged
// files go into place one after another, after the staging journal that lets
// the next run finish the phase if this one is killed in the middle of it.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ovix/file_system.h"
#include "ovix/fixed_string.h"
#include "ovix/log.h"
#include "talvex/file_in_use.h"
#include "talvex/file_replacement.h"
#include "talvex/install_platform.h"
#include "talvex/staging_folder.h"
#include "talvex/staging_journal.h"
#include "talvex/transfer.h"
#include "talvex/unsafe_file_name.h"
#include "talvex/updater.h"
#include "talvex/updater_platform.h"

namespace {

struct folder_names {
  std::vector<std::string> names;
  bool too_many = false;
};

void collect_name(const char* name, void* context) {
  folder_names* collected = static_cast<folder_names*>(context);
  if (collected->names.size() >= static_cast<size_t>(tvu_sweep_max_entries)) {
    collected->too_many = true;
    return;
  }
  collected->names.push_back(name);
}

}  // namespace

tvu_install_platform& tvu_updater::platform() {
  static tvu_system_install_platform system;
  return install_platform ? *install_platform : system;
}

int tvu_updater::install_staged_files(const char* folder, const std::vector<tvu_transfer_job>& jobs,
                                      const std::vector<bool>& staged, std::vector<std::string>& keep) {
  tvu_staging_journal journal;
  journal.edition = edition;
  std::vector<const tvu_transfer_job*> to_install;
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (!staged[i]) continue;
    const tvu_transfer_job& job = jobs[i];
    tvu_staging_journal_entry entry;
    entry.staged_name = job.staged_path.substr(std::strlen(folder) + 1);
    entry.listed_size = job.entry->file_size;
    entry.hash_text = job.entry->hash_text ? job.entry->hash_text : "";
    entry.installed_name = job.entry->file_name;
    journal.entries.push_back(entry);
    to_install.push_back(&job);
  }
  if (to_install.empty()) return tvu_update_completed;

  const std::string journal_path = std::string(folder) + "/" + tvu_staging_journal_file_name;
  if (!tvu_write_staging_journal(journal_path.c_str(), journal)) {
    ovix_fixed_string message("Unable to save staging journal '");
    message.append(journal_path.c_str()).append("', aborting update.");
    send(message.text);
    return tvu_update_not_writable;
  }
  if (verbose) {
    char text[64];
    std::snprintf(text, sizeof text, "Installing %d staged files.", static_cast<int>(to_install.size()));
    send(text);
  }
  ovix_fixed_string aside_folder;
  tvu_temporary_folder_name(temporary_download_file_name, &aside_folder);
  tvu_moved_aside_names names(aside_folder.text);
  tvu_install_platform& system = platform();
  // The ten seconds count from the phase's start: the downloads changed nothing to save.
  last_manifest_save_time = static_cast<int32_t>(tvu_current_updater_platform().seconds_since_epoch());
  for (const tvu_transfer_job* job : to_install) {
    if (install_staged_file(system, names, job->entry->file_name, job->staged_path.c_str())) {
      manifest.update_entry(job->entry);
      ++stats.successfully_saved_file_count;
      stats.saved_bytes += job->entry->file_size;
      manifest_dirty = 1;
    } else {
      // Its staged copy stays: the next run installs it without downloading it again.
      keep.push_back(job->staged_path.substr(std::strlen(folder) + 1));
      ++stats.failed_save_file_count;
    }
    // A phase that waits for files in use may take a while: what is in place
    // is recorded as it goes, as before.
    save_manifest_if_due();
    if (manifest_save_failed_) return tvu_update_manifest_not_saved;
  }
  save_manifest_on_completion();
  if (manifest_save_failed_) return tvu_update_manifest_not_saved;
  // The manifest vouches for every file now; the journal is of no more use.
  std::remove(journal_path.c_str());
  ovix_flush_parent_directory(journal_path.c_str());
  return tvu_update_completed;
}

bool tvu_updater::install_staged_file(tvu_install_platform& system, tvu_moved_aside_names& names, const char* name,
                                      const char* staged_path) {
  const ovix_fixed_string destination = tvu_installed_path(download_target_directory, name);
  const char* problem = nullptr;
  ovix_fixed_string line;
  if (!ovix_recursive_mkdir(destination.text, 0700, nullptr)) {
    problem = "' - cannot create directory.";
  } else {
    tvu_replacement replacement;
    tvu_replace_installed_file_waiting(system, staged_path, destination.text, names, &replacement);
    switch (replacement.result) {
      case tvu_replacement_result::installed:
        return true;
      case tvu_replacement_result::in_use: {
        ovix_file_holders holders;
        if (!system.find_file_holders(destination.text, &holders)) holders = ovix_file_holders();
        tvu_format_in_use_line(name, holders, line);
        send(line.text);
        return false;
      }
      case tvu_replacement_result::old_version_moved_aside:
        line.append("Unable to update file '").append(name).append("' - cannot write new version; the old version is '");
        line.append(replacement.aside_path.text).append("'.");
        send(line.text);
        return false;
      case tvu_replacement_result::failed:
        problem = "' - cannot write new version.";
        break;
    }
  }
  line.append("Unable to update file '").append(name).append(problem);
  send(line.text);
  return false;
}

void tvu_updater::clean_staging_folder(const char* folder, const std::vector<std::string>& keep) {
  folder_names listed;
  if (ovix_list_folder(folder, tvu_sweep_max_entries, collect_name, &listed) < 0) return;
  for (const std::string& name : listed.names) {
    if (name == "." || name == "..") continue;
    bool kept = false;
    for (const std::string& k : keep) kept = kept || k == name;
    if (kept) continue;
    const std::string path = std::string(folder) + "/" + name;
    std::remove(path.c_str());
  }
}

int tvu_updater::complete_unfinished_install() {
  if (!temporary_download_file_name || !download_target_directory) return tvu_update_completed;
  ovix_fixed_string aside_folder;
  tvu_temporary_folder_name(temporary_download_file_name, &aside_folder);
  tvu_moved_aside_names names(aside_folder.text);
  tvu_install_platform& system = platform();
  // Old versions that earlier runs moved aside, once nothing holds them.
  tvu_sweep_moved_aside_files(system, names);

  ovix_fixed_string folder;
  if (!tvu_staging_folder_name(temporary_download_file_name, edition, &folder)) return tvu_update_completed;
  const std::string journal_path = std::string(folder.text) + "/" + tvu_staging_journal_file_name;
  tvu_staging_journal journal;
  const tvu_journal_read_result read = tvu_read_staging_journal(journal_path.c_str(), &journal);
  if (read == tvu_journal_read_result::missing) return tvu_update_completed;
  if (read != tvu_journal_read_result::read) {
    // Written in one step, a journal is whole or absent: this one is not ours to follow.
    ovix_log_message("Warning in tvu_updater::complete_unfinished_install(), the staging journal cannot be read; "
                     "it is ignored.",
                     ovix_log_operation, ovix_module_manifest);
    std::remove(journal_path.c_str());
    return tvu_update_completed;
  }
  // Another edition's phase is that edition's to finish.
  if (journal.edition != edition) return tvu_update_completed;
  // Without the right to write here the files would each fail: the elevated
  // copy that the run then starts completes the phase instead.
  if (!ovix_create_and_check_writeable_directory(download_target_directory, 0700, nullptr)) {
    send("Download base path appears to be unwriteable.");
    return tvu_update_not_writable;
  }

  char text[96];
  std::snprintf(text, sizeof text, "Completing the install of %d files that an earlier run left unfinished.",
                static_cast<int>(journal.entries.size()));
  send(text);
  for (const tvu_staging_journal_entry& entry : journal.entries) {
    const char* name = entry.installed_name.c_str();
    if (tvu_is_unsafe_file_name(name)) continue;
    tvu_file_manifest_entry listed(name, entry.hash_text.c_str(), entry.listed_size);
    if (!listed.file_name || !listed.hash_text) continue;
    const std::string staged_path = std::string(folder.text) + "/" + entry.staged_name;
    const ovix_fixed_string destination = tvu_installed_path(download_target_directory, name);
    const char* hash = entry.hash_text.c_str();
    bool installed = false;
    if (tvu_file_matches_listing(staged_path.c_str(), entry.listed_size, hash, verify_sha256)) {
      installed = install_staged_file(system, names, name, staged_path.c_str());
    } else {
      // Moved into place before the run ended; the manifest may not know yet.
      installed = tvu_file_matches_listing(destination.text, entry.listed_size, hash, verify_sha256);
    }
    if (!installed) continue;
    manifest.update_entry(&listed);
    manifest_dirty = 1;
  }
  save_manifest_on_completion();
  if (manifest_save_failed_) return tvu_update_manifest_not_saved;
  std::remove(journal_path.c_str());
  ovix_flush_parent_directory(journal_path.c_str());
  return tvu_update_completed;
}
