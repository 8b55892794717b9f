/*
 * Runs one update of an installation against a server's update list, with tvu_updater as the
 * engine. The caller first sets the target directory and temporary file and loads the local
 * manifest and exclude list; run_update then checks those settings, finishes an unfinished install
 * and parses the server. Next, fetch_and_update fetches the list, signed when a public key is set,
 * and picks the entries that differ from the manifest and are not excluded. Finally,
 * download_selected_files stages them in an edition's staging folder, transfers them through a
 * pool, installs them and cleans the folder. The stats counters fill in along this path, and
 * manifest_dirty with last_manifest_save_time paces the periodic manifest saves.
 */
#include "talvex/updater.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "ovix/file_owner.h"
#include "ovix/file_system.h"
#include "ovix/fixed_string.h"
#include "ovix/http_downloader.h"
#include "ovix/log.h"
#include "ovix/volume.h"
#include "ovix/void_pointer_array.h"
#include "ovix/words.h"
#include "talvex/list_signature.h"
#include "talvex/list_state.h"
#include "talvex/minisign_format.h"
#include "talvex/redirecting_fetch.h"
#include "talvex/request_target.h"
#include "talvex/retrying_fetch.h"
#include "talvex/staging_folder.h"
#include "talvex/staging_space.h"
#include "talvex/transfer_download.h"
#include "talvex/transfer_pool.h"
#include "talvex/update_list_fetcher.h"
#include "talvex/unsafe_file_name.h"
#include "talvex/updater_platform.h"

namespace {

// The manifest's save time is kept in 32 bits.
int32_t wall_clock_seconds() { return static_cast<int32_t>(tvu_current_updater_platform().seconds_since_epoch()); }

// The old string is freed before the copy is made, so value must never point into field's own
// string.
void replace_name(char*& field, const char* value) {
  std::free(field);
  field = ovix_strdup(value);
}

// The fetcher's progress, forwarded to the engine's chunk callback so that a
// verbose run shows dots while the list arrives.
template <typename Count>
void list_progress(void* user_data, Count received, Count total) {
  // user_data is the engine itself, set as the fetcher's chained_user_data in fetch_and_update.
  const tvu_updater* engine = static_cast<const tvu_updater*>(user_data);
  if (engine->chunk_callback) engine->chunk_callback(engine->user_data, received, total);
}

// Collects a signature file up to the size any real one takes.
struct signature_file_buffer {
  // Grows by each chunk that keeps the total within tvu_minisign_signature_file_max; too_long
  // records that a chunk would pass it.
  std::vector<char> bytes;
  bool too_long = false;
};

int collect_signature_bytes(void* user_data, const char* bytes, int length) {
  signature_file_buffer* buffer = static_cast<signature_file_buffer*>(user_data);
  if (length <= 0) return 1;
  // Checked before appending, so the buffer never exceeds the maximum: the chunk that would pass
  // it is dropped whole and the callback returns 0.
  if (buffer->bytes.size() + static_cast<size_t>(length) > static_cast<size_t>(tvu_minisign_signature_file_max)) {
    buffer->too_long = true;
    return 0;
  }
  buffer->bytes.insert(buffer->bytes.end(), bytes, bytes + length);
  return 1;
}

// fetch_signed_list's outcomes beside 1 (fetched) and 0 (the fetch failed).
constexpr int list_refused = -1;          // said so
constexpr int list_state_not_saved = -2;  // said so

}  // namespace

// File names start null, which run_update reports as missing settings; transfers default to one at
// a time with SHA-256 checks on.
tvu_updater::tvu_updater()
    : manifest_file_name(nullptr),
      temporary_download_file_name(nullptr),
      download_target_directory(nullptr),
      manifest_dirty(0),
      last_manifest_save_time(0),
      verbose(0),
      sleep_between_files_ms(0),
      parallel_transfers(1),
      transfer_work(nullptr),
      install_platform(nullptr),
      edition(),
      user_data(nullptr),
      chunk_callback(nullptr),
      progress_callback(nullptr),
      message_callback(nullptr),
      file_filter_callback(nullptr),
      stats(),
      update_public_key(nullptr),
      update_list_max_age_days(0),
      verify_sha256(1),
      manifest_save_failed_(0) {}

tvu_updater::~tvu_updater() {
  std::free(manifest_file_name);
  std::free(temporary_download_file_name);
  std::free(download_target_directory);
}

void tvu_updater::send(const char* text) {
  if (message_callback) message_callback(user_data, text);
}

int tvu_updater::set_download_target_directory(const char* directory) {
  replace_name(download_target_directory, directory ? directory : "");
  // The name is kept even when the directory cannot be created or written; download_selected_files
  // tests writability again before any transfer.
  return ovix_create_and_check_writeable_directory(download_target_directory, 0700, nullptr);
}

int tvu_updater::set_temporary_download_file(const char* path) {
  replace_name(temporary_download_file_name, path);
  // A failed copy leaves the name null, which run_update reports as unset.
  if (!temporary_download_file_name) return 0;
  if (!ovix_recursive_mkdir(temporary_download_file_name, 0700, nullptr)) return 0;
  // Created or emptied, and closed again at once.
  return ovix_file_owner(std::fopen(temporary_download_file_name, "wb")) ? 1 : 0;
}

int tvu_updater::load_manifest_file(const char* path) {
  replace_name(manifest_file_name, path);
  // load_file gives -1 for a manifest that cannot be loaded, else its entry count.
  const int32_t count = manifest.load_file(path);
  if (count == -1) return 0;
  char text[64];
  if (verbose) {
    std::snprintf(text, sizeof text, "Loaded %d entries from current manifest file '", count);
    ovix_fixed_string message(text);
    message.append(path).append("'.");
    send(message.text);
  }
  // This notice for more than 100 entries is sent whether or not the run is verbose.
  if (count > 100) {
    std::snprintf(text, sizeof text, "Checking %d files for updates...", count);
    send(text);
  }
  stats.local_manifest_initial_entry_count = count;
  // Entries whose files are gone are dropped: 120 loaded with 3 missing gives 117, and both counts
  // go to stats.
  const int32_t kept = manifest.prune_missing_files(download_target_directory);
  if (kept != count && verbose) {
    std::snprintf(text, sizeof text, "Some files were deleted.  Only %d entries remain.", kept);
    send(text);
  }
  stats.local_manifest_pruned_entry_count = kept;
  return 1;
}

int tvu_updater::load_exclude_manifest_file(const char* path) {
  // A count of -1 means the list could not be loaded; the engine's exclude list is then whatever
  // load_file left.
  const int32_t count = exclude_list.load_file(path);
  if (count == -1) return 0;
  if (verbose) {
    char text[64];
    std::snprintf(text, sizeof text, "Loaded %d entries from current exclude manifest file '", count);
    ovix_fixed_string message(text);
    message.append(path).append("'.");
    send(message.text);
  }
  return 1;
}

// Each missing setting returns its own code, checked in this order, before any network work is
// done.
int tvu_updater::run_update(const char* server_name, const char* root_path, const char* update_list_file_name) {
  if (!manifest_file_name) {
    send("No manifest filename set.");
    return tvu_update_no_manifest_file;
  }
  if (!temporary_download_file_name) {
    send("No temporary download filename set.");
    return tvu_update_no_temporary_file;
  }
  if (!download_target_directory) {
    send("No destination path set to store downloaded files.");
    return tvu_update_no_target_directory;
  }

  // Before anything else: the installation must not stay half old, half new.
  const int completed = complete_unfinished_install();
  // Any outcome of the unfinished install other than completed ends the run with that code.
  if (completed != tvu_update_completed) return completed;

  tvu_update_server server;
  // The refusal code is turned into text for the message; no request is made to a refused server.
  const int refusal = tvu_parse_update_server(server_name, &server);
  if (refusal != tvu_update_server_accepted) {
    ovix_fixed_string message("Update server '");
    message.append(server_name).append("' cannot be used: ").append(tvu_describe_update_server_refusal(refusal));
    message.append(", aborting update.");
    send(message.text);
    return tvu_update_list_failed;
  }
  return fetch_and_update(server, root_path, update_list_file_name);
}

int tvu_updater::fetch_and_update(const tvu_update_server& server, const char* root_path,
                                  const char* update_list_file_name) {
  // The entries it fetches own the memory that selected_files points into, so the fetcher must
  // outlive download_selected_files, which it does as a local here.
  http_fetch_remote_manifest_data fetcher;
  fetcher.chained_user_data = this;
  fetcher.chained_progress = list_progress;

  ovix_fixed_string list_path;
  // fetched is 0 when the request target cannot be built; otherwise it comes from the signed fetch
  // when a non-empty key is set, else from the plain fetch. It is 1, 0, list_refused or
  // list_state_not_saved.
  const int fetched = !tvu_append_request_target(list_path, root_path, update_list_file_name) ? 0
                      : update_public_key && *update_public_key
                          ? fetch_signed_list(server, list_path.text, update_list_file_name, fetcher)
                          : fetcher.fetch(server, list_path.text);
  // The list's time could not be kept: nothing may change, as where files cannot be written.
  if (fetched == list_state_not_saved) return tvu_update_not_writable;
  if (fetched < 0) return tvu_update_list_failed;  // refused, and said so
  // The fetcher's transfer failure text, when not empty, is appended as the cause.
  if (!fetched) {
    say_fetch_failed(update_list_file_name, fetcher.transfer_failure());
    return tvu_update_list_failed;
  }

  stats.remote_manifest_entry_count = fetcher.record_count;
  char text[64];
  if (verbose) {
    std::snprintf(text, sizeof text, "Retrieved %d records from remote server.", fetcher.record_count);
    send(text);
  }

  ovix_void_pointer_array selected_files;
  // Exclusion is checked first, so an excluded entry is counted but never compared; the filter
  // callback is asked only about entries should_update_file selects.
  for (tvu_file_manifest_entry* entry = fetcher.entries.head(); entry; entry = entry->next) {
    if (exclude_list.is_excluded(entry->file_name)) {
      ovix_fixed_string message("Skipping file '");
      message.append(entry->file_name).append("'.");
      send(message.text);
      ++stats.exclude_manifest_file_count;
    } else if (should_update_file(entry) && (!file_filter_callback || file_filter_callback(entry->file_name))) {
      selected_files.add(entry);
    }
  }
  stats.expected_download_file_count = selected_files.count();

  // The staging folder is cleaned with an empty keep list, so nothing of earlier runs is kept.
  if (selected_files.count() == 0) {
    if (verbose) send("Everything appears to be up to date already.");
    // What earlier runs staged or kept to continue is of no more use.
    ovix_fixed_string folder;
    if (tvu_staging_folder_name(temporary_download_file_name, edition, &folder))
      clean_staging_folder(folder.text, std::vector<std::string>());
    return tvu_update_completed;
  }
  if (selected_files.count() == 1) {
    send("One file to update.");
  } else {
    std::snprintf(text, sizeof text, "%d files to update.", selected_files.count());
    send(text);
  }
  return download_selected_files(server, root_path, selected_files);
}

// Steps in order: parse the key, fetch and accept the signature file, check the list's time
// against the stored state, fetch the list while hashing its bytes, finish the check, demand a
// SHA-256 for each entry, then record the time. Returns 1, 0, list_refused or
// list_state_not_saved.
int tvu_updater::fetch_signed_list(const tvu_update_server& server, const char* list_path, const char* update_list_file_name,
                                   http_fetch_remote_manifest_data& fetcher) {
  tvu_minisign_public_key key;
  if (!tvu_parse_minisign_public_key(update_public_key, &key)) {
    send("The update list key built into this updater is not a minisign public key, aborting update.");
    return list_refused;
  }
  tvu_list_signature_check check(key);

  // The signature file comes first: a list is never used before it is vouched for.
  ovix_fixed_string signature_path(list_path);
  signature_path.append(".minisig");
  signature_file_buffer signature;
  const tvu_fetch_result result = tvu_fetch_with_retries([&] {
    // tvu_fetch_with_retries may call this again, and a retry must not append to bytes from a
    // broken attempt.
    signature = signature_file_buffer();  // each attempt collects the whole file
    ovix_http_downloader downloader;
    downloader.download_data_callback = collect_signature_bytes;
    downloader.callback_user_data = &signature;
    downloader.maximum_body_length = tvu_minisign_signature_file_max + 1;  // one byte more shows the excess
    return tvu_fetch_following_redirects(downloader, tvu_fetch_request{&server, nullptr, signature_path.text, nullptr});
  });
  int fetched = result.complete;
  // A longer body, announced or arriving, is no signature file that minisign writes.
  if (!fetched && result.status_code == 200 && result.announced_bytes > tvu_minisign_signature_file_max)
    signature.too_long = true;
  if (signature.too_long) {
    refuse_list(update_list_file_name, tvu_list_malformed_signature_file);
    return list_refused;
  }
  if (!fetched) {
    // The server answered that it has no such file: the list is unsigned.
    // Anything else kept the signature from arriving.
    ovix_fixed_string signature_name(update_list_file_name);
    signature_name.append(".minisig");
    // 404 and 410 mean the server has no signature file; any other failure is reported under the
    // ".minisig" name with its cause.
    if (result.status_code == 404 || result.status_code == 410) {
      refuse_list(update_list_file_name, tvu_list_no_signature_file, result.cause);
    } else {
      say_fetch_failed(signature_name.text, result.cause);
    }
    return list_refused;
  }
  tvu_list_refusal refusal =
      check.accept_signature_file(signature.bytes.data(), static_cast<int>(signature.bytes.size()));
  if (refusal != tvu_list_accepted) {
    refuse_list(update_list_file_name, refusal);
    return list_refused;
  }

  // Each key keeps its own time: another edition's lists in this installation
  // are signed by another key.
  char state_path[ovix_fixed_string::capacity] = "";
  tvu_list_state state;
  if (manifest_file_name && tvu_list_state_path(manifest_file_name, state_path, sizeof state_path))
    tvu_read_list_state(state_path, &state);
  const int64_t installed_time = state.installed_time(key.key_id, check.timestamp());
  // Both the list's signed timestamp and the stored time for this key go into the check, along
  // with the current clock and the maximum age.
  refusal = tvu_check_list_time(check.timestamp(), installed_time, tvu_current_updater_platform().seconds_since_epoch(),
                                update_list_max_age_days);
  if (refusal != tvu_list_accepted) {
    refuse_list(update_list_file_name, refusal);
    return list_refused;
  }

  // check is local to this function while the fetcher belongs to the caller, so the pointer is set
  // only for this fetch and cleared right after.
  fetcher.signature_check = &check;
  fetched = fetcher.fetch(server, list_path);
  fetcher.signature_check = nullptr;
  // A transfer that broke off is a failed fetch, not a verdict on the list.
  if (!fetcher.transfer_completed()) return 0;
  // finish runs even when the list's content failed, so a bad signature is reported as a refusal;
  // a good signature over a failed list returns 0.
  refusal = check.finish();
  if (refusal != tvu_list_accepted) {
    refuse_list(update_list_file_name, refusal);
    return list_refused;
  }
  if (!fetched) return 0;
  // The signature vouches for a file's bytes only through its SHA-256: an
  // entry without one could be swapped for other bytes of its size.
  for (const tvu_file_manifest_entry* entry = fetcher.entries.head(); entry; entry = entry->next) {
    // An entry with a missing or malformed hash refuses the whole list, not just that entry.
    if (!tvu_is_sha256_hash_text(entry->hash_text)) {
      refuse_list(update_list_file_name, tvu_list_entry_without_sha256);
      return list_refused;
    }
  }
  if (verbose) {
    char text[96];
    std::snprintf(text, sizeof text, "Update list signature verified (timestamp %lld).",
                  static_cast<long long>(check.timestamp()));
    send(text);
  }
  // Kept before anything is replaced: a run that ends at any later moment
  // must not let the older list in again.
  if (state.record(key.key_id, check.timestamp()) && !save_list_state(state_path, state)) return list_state_not_saved;
  return fetched;
}

void tvu_updater::refuse_list(const char* update_list_file_name, int refusal, const std::string& cause) {
  char reason[64];
  tvu_list_refusal_text(static_cast<tvu_list_refusal>(refusal), update_list_max_age_days, reason, sizeof reason);
  ovix_fixed_string message("Update list '");
  message.append(update_list_file_name).append("' refused: ").append(reason).append(", aborting update");
  // cause is appended only when not empty.
  if (!cause.empty()) message.append(": ").append(cause.c_str());
  message.append(".");
  send(message.text);
}

void tvu_updater::say_fetch_failed(const char* file_name, const std::string& cause) {
  ovix_fixed_string message("Error fetching update file '");
  message.append(file_name).append("' from remote server, aborting update");
  if (!cause.empty()) message.append(": ").append(cause.c_str());
  message.append(".");
  send(message.text);
}

bool tvu_updater::save_list_state(const char* state_path, const tvu_list_state& state) {
  // An empty state_path always fails and names the default state file name instead.
  if (state_path[0] && tvu_write_list_state(state_path, state)) return true;
  ovix_fixed_string message("Unable to save update list state file '");
  message.append(state_path[0] ? state_path : tvu_list_state_file_name).append("', aborting update.");
  send(message.text);
  return false;
}

// Returns 0 only when a local entry exists with the same size and both hashes are present and
// equal; a hash missing on either side selects the file.
int tvu_updater::should_update_file(const tvu_file_manifest_entry* remote_entry) {
  const tvu_file_manifest_entry* local = manifest.find_entry(remote_entry->file_name);
  if (!local) {
    if (verbose) {
      ovix_fixed_string message("File '");
      message.append(remote_entry->file_name).append("' missing, should update.");
      send(message.text);
    }
    return 1;
  }
  if (local->file_size == remote_entry->file_size && local->hash_text && remote_entry->hash_text &&
      std::strcmp(local->hash_text, remote_entry->hash_text) == 0) {
    return 0;
  }
  if (verbose) {
    char size_text[32];
    std::snprintf(size_text, sizeof size_text, "Expected %8lld, ", remote_entry->file_size);
    ovix_fixed_string expected(size_text);
    expected.append(remote_entry->hash_text);
    send(expected.text);
    std::snprintf(size_text, sizeof size_text, "Previous %8lld, ", local->file_size);
    ovix_fixed_string previous(size_text);
    previous.append(local->hash_text).append(" - file '").append(local->file_name).append("'");
    send(previous.text);
  }
  return 1;
}

int tvu_updater::download_selected_files(const tvu_update_server& server, const char* root_path,
                                         ovix_void_pointer_array& selected_files) {
  if (!temporary_download_file_name) {
    send("No temporary download filename set.");
    return tvu_update_no_temporary_file;
  }
  ovix_file_owner probe;
  // run_update does not require the setter's result, so the temporary file is created or emptied
  // again here, and the run stops if that fails.
  if (ovix_recursive_mkdir(temporary_download_file_name, 0700, nullptr))
    probe.reset(std::fopen(temporary_download_file_name, "wb"));
  if (!probe) {
    send("Temporary file unwriteable.");
    return tvu_update_not_writable;
  }
  probe.close();
  if (!download_target_directory) {
    send("No destination path set to store downloaded files.");
    return tvu_update_no_target_directory;
  }
  if (!ovix_create_and_check_writeable_directory(download_target_directory, 0700, nullptr)) {
    send("Download base path appears to be unwriteable.");
    return tvu_update_not_writable;
  }
  ovix_fixed_string folder;
  // The same message as an unwriteable temporary file is sent, since the staging folder is named
  // from it.
  if (!make_staging_folder(&folder)) {
    send("Temporary file unwriteable.");
    return tvu_update_not_writable;
  }

  const int32_t count = selected_files.count();
  for (int32_t i = 0; i < count; ++i) {
    const long long size = static_cast<const tvu_file_manifest_entry*>(selected_files.at(i))->file_size;
    stats.expected_download_byte_count += size;
  }
  stats.expected_download_file_count = count;
  // The periodic manifest save counts from here, with the manifest taken as clean.
  last_manifest_save_time = wall_clock_seconds();
  manifest_dirty = 0;

  // Each file's place in the staging folder; a name that could lead outside
  // the installation never gets one.
  std::vector<tvu_transfer_job> jobs;
  jobs.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const tvu_file_manifest_entry* entry = static_cast<const tvu_file_manifest_entry*>(selected_files.at(i));
    // An unsafe name, or one tvu_staged_name_of turns into an empty string, gets no job; its bytes
    // still count toward current_download_byte_count so progress can reach the expected total.
    const std::string staged_name = tvu_is_unsafe_file_name(entry->file_name) ? std::string()
                                                                                : tvu_staged_name_of(entry->file_name);
    if (staged_name.empty()) {
      if (verbose) {
        ovix_fixed_string message("Updating file '");
        message.append(entry->file_name).append("'.");
        send(message.text);
      }
      ovix_fixed_string message("Unable to update file '");
      message.append(entry->file_name).append("' - unsafe file name.");
      send(message.text);
      stats.current_download_byte_count += entry->file_size;
      ++stats.failed_download_file_count;
      continue;
    }
    tvu_transfer_job job;
    job.entry = entry;
    job.staged_path = std::string(folder.text) + "/" + staged_name;
    job.record_path = std::string(folder.text) + "/" + tvu_resume_record_name_of(staged_name);
    // hash_checked needs both verify_sha256 and a SHA-256 hash text in the entry.
    job.hash_checked = verify_sha256 && tvu_is_sha256_hash_text(entry->hash_text);
    jobs.push_back(job);
  }
  // A file an earlier run staged whole (one whose old version stayed in use)
  // is not downloaded again; only a SHA-256 tells that it is the listed one.
  std::vector<bool> staged(jobs.size(), false);
  for (size_t i = 0; i < jobs.size(); ++i) {
    const tvu_transfer_job& job = jobs[i];
    // Only hash-checked jobs can count as already staged; a file that merely matches in size is
    // downloaded again.
    staged[i] = job.hash_checked &&
                tvu_file_has_size_and_sha256(job.staged_path.c_str(), job.entry->file_size, job.entry->hash_text);
  }
  // Stops when the staging folder sits on a different volume from the installation or when it
  // lacks room.
  if (!check_staging_space(folder.text, jobs, staged)) return tvu_update_stopped;

  std::vector<bool> fetched(jobs.size(), false);
  // transfer_work, when set, replaces the HTTP transfers; otherwise an HTTP work is built around a
  // single name lookup.
  if (transfer_work) {
    transfer_files(*transfer_work, jobs, staged, fetched);
  } else {
    // One name lookup serves every transfer of the run.
    tvu_download_source source{};
    source.server = server;
    // A failed lookup does not stop the run here; resolved carries the outcome into the transfers.
    source.resolved = ovix_resolve_ipv4_address(server.host_name, &source.address);
    source.root_path = root_path;
    source.verify_sha256 = verify_sha256;
    source.verbose = verbose;
    tvu_http_transfer_work work(source);
    transfer_files(work, jobs, staged, fetched);
  }
  // From here, staged means either found whole earlier or fetched in this run.
  for (size_t i = 0; i < jobs.size(); ++i) staged[i] = staged[i] || fetched[i];

  std::vector<std::string> keep;
  // On any result but completed the run returns before cleaning, so the staging folder is left as
  // it is.
  const int result = install_staged_files(folder.text, jobs, staged, keep);
  if (result != tvu_update_completed) return result;
  // What a failed download kept to continue from stays for the next run.
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (staged[i]) continue;
    // Strips the folder and its slash: folder "t/s" and path "t/s/a.bin" give "a.bin".
    const char* staged_name = jobs[i].staged_path.c_str() + std::strlen(folder.text) + 1;
    const char* record_name = jobs[i].record_path.c_str() + std::strlen(folder.text) + 1;
    keep.push_back(staged_name);
    keep.push_back(record_name);
  }
  clean_staging_folder(folder.text, keep);
  return tvu_update_completed;
}

bool tvu_updater::make_staging_folder(ovix_fixed_string* folder) {
  // The folder name depends on the temporary file's name and the edition.
  if (!tvu_staging_folder_name(temporary_download_file_name, edition, folder)) return false;
  ovix_fixed_string probe(folder->text);
  probe.append("/").append(tvu_staging_journal_file_name);
  // Like the temporary file, the journal's path goes to ovix_recursive_mkdir as a file path in the
  // staging folder.
  return ovix_recursive_mkdir(probe.text, 0700, nullptr) != 0;
}

bool tvu_updater::check_staging_space(const char* folder, const std::vector<tvu_transfer_job>& jobs,
                                      const std::vector<bool>& staged) {
  // An empty target directory means the current directory.
  const char* installation = download_target_directory[0] ? download_target_directory : ".";
  // Only a definite mismatch stops the run; a result that is not "different" passes.
  if (ovix_same_volume(folder, installation) == ovix_volume_match::different) {
    ovix_fixed_string line;
    tvu_format_staging_volume_line(folder, line);
    send(line.text);
    return false;
  }
  uint64_t listed = 0;
  uint64_t verified = 0;
  for (size_t i = 0; i < jobs.size(); ++i) {
    // A negative listed size counts as zero bytes.
    const uint64_t size = jobs[i].entry->file_size > 0 ? static_cast<uint64_t>(jobs[i].entry->file_size) : 0;
    listed += size;
    if (staged[i]) verified += size;
  }
  const uint64_t required = tvu_required_staging_bytes(listed, verified);
  uint64_t free_bytes = 0;
  // A volume that cannot say how much room it has is not stopped for it.
  if (!ovix_volume_free_bytes(folder, &free_bytes) || free_bytes >= required) return true;
  ovix_fixed_string line;
  tvu_format_staging_space_line(folder, required, free_bytes, line);
  send(line.text);
  return false;
}

// Jobs already staged add their size to the progress count at once and are never handed to the
// pool.
void tvu_updater::transfer_files(tvu_transfer_work& work, const std::vector<tvu_transfer_job>& jobs,
                                 const std::vector<bool>& staged, std::vector<bool>& fetched) {
  // The pool takes the files still to download, in list order.
  std::vector<tvu_transfer_job> wanted;
  std::vector<size_t> place;  // of each wanted job in jobs
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (staged[i]) {
      stats.current_download_byte_count += jobs[i].entry->file_size;
    } else {
      wanted.push_back(jobs[i]);
      place.push_back(i);
    }
  }
  if (wanted.empty()) return;
  tvu_transfer_pool pool(parallel_transfers, wanted, work);
  // If no thread starts, each wanted job is reported as a default-constructed finished file, so
  // every one counts as failed and fetched stays false.
  if (pool.start() == 0) {
    ovix_log_message("Error in tvu_updater::transfer_files(), no transfer thread could be started.", ovix_log_startup,
                     ovix_module_manifest);
    // No transfer runs at all: the files cannot arrive.
    for (const tvu_transfer_job& job : wanted) {
      tvu_finished_file finished;
      finished.job = &job;
      report_finished(finished);
    }
    return;
  }
  while (!pool.done()) {
    tvu_finished_file finished;
    if (pool.wait(&finished)) {
      report_finished(finished);
      // finished.job points into wanted, so its offset indexes place. With jobs 0 to 3 and job 1
      // staged, wanted holds jobs 0, 2 and 3, place is [0, 2, 3], and &wanted[1] marks fetched[2].
      if (finished.fetched) fetched[place[static_cast<size_t>(finished.job - wanted.data())]] = true;
      if (sleep_between_files_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sleep_between_files_ms));
    }
    // Progress is reported on each pass, including passes where wait returns no file.
    report_progress(pool.in_flight_bytes());
  }
}

void tvu_updater::report_finished(const tvu_finished_file& finished) {
  const tvu_file_manifest_entry* entry = finished.job->entry;
  const char* name = entry->file_name;
  if (verbose) {
    ovix_fixed_string message("Updating file '");
    message.append(name).append("'.");
    send(message.text);
  }
  // The lines a transfer collected are replayed here, one by one, to the message callback, the log
  // or the chunk callback.
  for (const tvu_transfer_line& line : finished.report) {
    switch (line.kind) {
      case tvu_transfer_line::message:
        send(line.text.c_str());
        break;
      case tvu_transfer_line::log:
        ovix_log_message(line.text.c_str(), line.class_bits, line.module);
        break;
      case tvu_transfer_line::dots:
        if (chunk_callback) chunk_callback(user_data, line.received, line.total);
        break;
    }
  }
  // The size counts toward progress whether or not the file arrived.
  stats.current_download_byte_count += entry->file_size;
  if (verbose) {
    char text[96];
    std::snprintf(text, sizeof text, "Received %10lld / %10lld bytes.", stats.current_download_byte_count,
                  stats.expected_download_byte_count);
    send(text);
  }
  if (finished.fetched) return;
  std::string failed = "' - download failed";
  if (!finished.failure.empty()) failed += ": " + finished.failure;
  failed += ".";
  ovix_fixed_string message("Unable to update file '");
  message.append(name).append(failed.c_str());
  send(message.text);
  // A failure message is sent even when the run is not verbose.
  ++stats.failed_download_file_count;
}

// Saves the manifest first, if a save is due, and then reports the progress with the given
// in-flight bytes.
void tvu_updater::progress_step(long long in_flight_bytes) {
  save_manifest_if_due();
  report_progress(in_flight_bytes);
}

void tvu_updater::report_progress(long long in_flight_bytes) {
  // Bytes of files still in flight are added to the finished count for this callback only.
  stats.downloaded_bytes = stats.current_download_byte_count + in_flight_bytes;
  if (progress_callback) progress_callback(user_data, stats.downloaded_bytes, stats.expected_download_byte_count);
}

void tvu_updater::save_manifest_if_due() {
  // After a failed save no further save is tried for the rest of the run.
  if (manifest_save_failed_) return;
  const int32_t now = wall_clock_seconds();
  if (!manifest_dirty) {
    // While the manifest is clean the clock keeps moving, so the interval counts from the last
    // clean moment.
    last_manifest_save_time = now;
    return;
  }
  // More than 10 seconds must pass: with a last time of 100, a save happens at 111 and not at 110.
  if (now - last_manifest_save_time <= 10) return;
  if (verbose) send("Saving file manifest.");
  if (!save_manifest()) return;
  last_manifest_save_time = now;
}

void tvu_updater::save_manifest_on_completion() {
  // No save happens when nothing changed or when an earlier save already failed.
  if (!manifest_dirty || manifest_save_failed_) return;
  if (verbose) send("Saving file manifest due to completion.");
  if (!save_manifest()) return;
  last_manifest_save_time = wall_clock_seconds();
}

bool tvu_updater::save_manifest() {
  // A failed save sets manifest_save_failed_, which ends all further saves, and manifest_dirty is
  // left set.
  if (!manifest.save_file(manifest_file_name)) {
    manifest_save_failed_ = 1;
    send("Error - unable to save manifest file.  Bailing out.");
    return false;
  }
  manifest_dirty = 0;
  return true;
}
