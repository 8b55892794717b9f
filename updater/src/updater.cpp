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
#include "ovix/void_pointer_array.h"
#include "ovix/words.h"
#include "talvex/list_signature.h"
#include "talvex/list_state.h"
#include "talvex/minisign_format.h"
#include "talvex/request_target.h"
#include "talvex/update_list_fetcher.h"
#include "talvex/unsafe_file_name.h"
#include "talvex/updater_platform.h"

namespace {

// The manifest's save time is kept in 32 bits.
int32_t wall_clock_seconds() { return static_cast<int32_t>(tvu_current_updater_platform().seconds_since_epoch()); }

void replace_name(char*& field, const char* value) {
  std::free(field);
  field = ovix_strdup(value);
}

void chunk_trampoline(void* user_data, long long received, long long total) {
  static_cast<tvu_updater*>(user_data)->chunk_step(static_cast<int32_t>(received), static_cast<int32_t>(total));
}

int body_trampoline(void* user_data, const char* data, int length) {
  return static_cast<tvu_updater*>(user_data)->observe_body(data, length);
}

bool same_hash_text(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'F') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'F') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
    if (!x) return true;
  }
}

// The fetcher's progress, forwarded to the engine's chunk callback so that a
// verbose run shows dots while the list arrives.
void list_progress(void* user_data, int32_t received, int32_t total) {
  const tvu_updater* engine = static_cast<const tvu_updater*>(user_data);
  if (engine->chunk_callback) engine->chunk_callback(engine->user_data, received, total);
}

// Collects a signature file up to the size any real one takes.
struct signature_file_buffer {
  std::vector<char> bytes;
  bool too_long = false;
};

int collect_signature_bytes(void* user_data, const char* bytes, int length) {
  signature_file_buffer* buffer = static_cast<signature_file_buffer*>(user_data);
  if (length <= 0) return 1;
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

const char* without_leading_separators(const char* name) {
  while (*name == '/' || *name == '\\') ++name;
  return name;
}

}  // namespace

tvu_updater::tvu_updater()
    : manifest_file_name(nullptr),
      temporary_download_file_name(nullptr),
      download_target_directory(nullptr),
      manifest_dirty(0),
      last_manifest_save_time(0),
      verbose(0),
      sleep_between_files_ms(0),
      current_file_received_bytes(0),
      user_data(nullptr),
      chunk_callback(nullptr),
      progress_callback(nullptr),
      message_callback(nullptr),
      file_filter_callback(nullptr),
      stats(),
      update_public_key(nullptr),
      update_list_max_age_days(0),
      verify_sha256(1),
      manifest_save_failed_(0),
      listed_bytes_(0),
      announced_bytes_(-1),
      observed_bytes_(0),
      digest_ok_(false) {}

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
  return ovix_create_and_check_writeable_directory(download_target_directory, 0700, nullptr);
}

int tvu_updater::set_temporary_download_file(const char* path) {
  replace_name(temporary_download_file_name, path);
  if (!temporary_download_file_name) return 0;
  if (!ovix_recursive_mkdir(temporary_download_file_name, 0700, nullptr)) return 0;
  // Created or emptied, and closed again at once.
  return ovix_file_owner(std::fopen(temporary_download_file_name, "wb")) ? 1 : 0;
}

int tvu_updater::load_manifest_file(const char* path) {
  replace_name(manifest_file_name, path);
  const int32_t count = manifest.load_file(path);
  if (count == -1) return 0;
  char text[64];
  if (verbose) {
    std::snprintf(text, sizeof text, "Loaded %d entries from current manifest file '", count);
    ovix_fixed_string message(text);
    message.append(path).append("'.");
    send(message.text);
  }
  if (count > 100) {
    std::snprintf(text, sizeof text, "Checking %d files for updates...", count);
    send(text);
  }
  stats.local_manifest_initial_entry_count = count;
  const int32_t kept = manifest.prune_missing_files(download_target_directory);
  if (kept != count && verbose) {
    std::snprintf(text, sizeof text, "Some files were deleted.  Only %d entries remain.", kept);
    send(text);
  }
  stats.local_manifest_pruned_entry_count = kept;
  return 1;
}

int tvu_updater::load_exclude_manifest_file(const char* path) {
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

  tvu_update_server server;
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
  http_fetch_remote_manifest_data fetcher;
  fetcher.chained_user_data = this;
  fetcher.chained_progress = list_progress;

  ovix_fixed_string list_path;
  const int fetched = !tvu_append_request_target(list_path, root_path, update_list_file_name) ? 0
                      : update_public_key && *update_public_key
                          ? fetch_signed_list(server, list_path.text, update_list_file_name, fetcher)
                          : fetcher.fetch(server, list_path.text);
  // The list's time could not be kept: nothing may change, as where files cannot be written.
  if (fetched == list_state_not_saved) return tvu_update_not_writable;
  if (fetched < 0) return tvu_update_list_failed;  // refused, and said so
  if (!fetched) {
    ovix_fixed_string message("Error fetching update file '");
    message.append(update_list_file_name).append("' from remote server, aborting update.");
    send(message.text);
    return tvu_update_list_failed;
  }

  stats.remote_manifest_entry_count = fetcher.record_count;
  char text[64];
  if (verbose) {
    std::snprintf(text, sizeof text, "Retrieved %d records from remote server.", fetcher.record_count);
    send(text);
  }

  ovix_void_pointer_array selected_files;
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

  if (selected_files.count() == 0) {
    if (verbose) send("Everything appears to be up to date already.");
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
  int fetched;
  {
    ovix_http_downloader downloader;
    downloader.download_data_callback = collect_signature_bytes;
    downloader.callback_user_data = &signature;
    downloader.maximum_body_length = tvu_minisign_signature_file_max + 1;  // one byte more shows the excess
    fetched = downloader.set_connection(server.host_name, server.port, server.use_tls) &&
              downloader.download(server.host_name, signature_path.text);
    // A longer body, announced or arriving, is no signature file that minisign writes.
    if (!fetched && downloader.expected_bytes > tvu_minisign_signature_file_max) signature.too_long = true;
  }
  if (signature.too_long) {
    refuse_list(update_list_file_name, tvu_list_malformed_signature_file);
    return list_refused;
  }
  if (!fetched) {
    refuse_list(update_list_file_name, tvu_list_no_signature_file);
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
  refusal = tvu_check_list_time(check.timestamp(), installed_time, tvu_current_updater_platform().seconds_since_epoch(),
                                update_list_max_age_days);
  if (refusal != tvu_list_accepted) {
    refuse_list(update_list_file_name, refusal);
    return list_refused;
  }

  fetcher.signature_check = &check;
  fetched = fetcher.fetch(server, list_path);
  fetcher.signature_check = nullptr;
  // A transfer that broke off is a failed fetch, not a verdict on the list.
  if (!fetcher.transfer_completed()) return 0;
  refusal = check.finish();
  if (refusal != tvu_list_accepted) {
    refuse_list(update_list_file_name, refusal);
    return list_refused;
  }
  if (!fetched) return 0;
  // The signature vouches for a file's bytes only through its SHA-256: an
  // entry without one could be swapped for other bytes of its size.
  for (const tvu_file_manifest_entry* entry = fetcher.entries.head(); entry; entry = entry->next) {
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

void tvu_updater::refuse_list(const char* update_list_file_name, int refusal) {
  char reason[64];
  tvu_list_refusal_text(static_cast<tvu_list_refusal>(refusal), update_list_max_age_days, reason, sizeof reason);
  ovix_fixed_string message("Update list '");
  message.append(update_list_file_name).append("' refused: ").append(reason).append(", aborting update.");
  send(message.text);
}

bool tvu_updater::save_list_state(const char* state_path, const tvu_list_state& state) {
  if (state_path[0] && tvu_write_list_state(state_path, state)) return true;
  ovix_fixed_string message("Unable to save update list state file '");
  message.append(state_path[0] ? state_path : tvu_list_state_file_name).append("', aborting update.");
  send(message.text);
  return false;
}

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

  const int32_t count = selected_files.count();
  for (int32_t i = 0; i < count; ++i) {
    stats.expected_download_byte_count += static_cast<const tvu_file_manifest_entry*>(selected_files.at(i))->file_size;
  }
  stats.expected_download_file_count = count;
  last_manifest_save_time = wall_clock_seconds();
  manifest_dirty = 0;

  for (int32_t i = 0; i < count; ++i) {
    const tvu_file_manifest_entry* entry = static_cast<const tvu_file_manifest_entry*>(selected_files.at(i));
    const char* name = entry->file_name;

    // The destination always lies inside the target directory: leading
    // separators do not make the name absolute.
    ovix_fixed_string destination;
    if (download_target_directory[0]) destination.append(download_target_directory).append("/");
    destination.append(without_leading_separators(name));

    if (verbose) {
      ovix_fixed_string message("Updating file '");
      message.append(name).append("'.");
      send(message.text);
    }
    if (tvu_is_unsafe_file_name(name)) {
      ovix_fixed_string message("Unable to update file '");
      message.append(name).append("' - unsafe file name.");
      send(message.text);
      ++stats.failed_download_file_count;
      continue;
    }
    if (!ovix_recursive_mkdir(destination.text, 0700, nullptr)) {
      ovix_fixed_string message("Unable to update file '");
      message.append(name).append("' - cannot create directory.");
      send(message.text);
      ++stats.failed_save_file_count;
      continue;
    }

    const int downloaded = download_one_file(server, root_path, entry);
    // The manifest could not be saved: stop at once, installing nothing more.
    if (manifest_save_failed_) return tvu_update_manifest_not_saved;
    stats.current_download_byte_count += entry->file_size;
    if (verbose) {
      char text[96];
      std::snprintf(text, sizeof text, "Received %10.0f / %10.0f bytes.", stats.current_download_byte_count,
                    stats.expected_download_byte_count);
      send(text);
    }

    if (!downloaded) {
      ovix_fixed_string message("Unable to update file '");
      message.append(name).append("' - download failed.");
      send(message.text);
      ++stats.failed_download_file_count;
    } else if (!ovix_flush_file_name_to_disk(temporary_download_file_name)) {
      // The manifest soon vouches for this file: its data must be on the disk
      // before it replaces anything.
      ovix_fixed_string message("Unable to update file '");
      message.append(name).append("' - cannot write new version.");
      send(message.text);
      ++stats.failed_save_file_count;
    } else if (std::remove(destination.text) != 0 && errno != ENOENT) {
      ovix_fixed_string message("Unable to update file '");
      message.append(name).append("' - cannot remove old version.");
      send(message.text);
      ++stats.failed_save_file_count;
    } else if (std::rename(temporary_download_file_name, destination.text) != 0) {
      ovix_fixed_string message("Unable to update file '");
      message.append(name).append("' - cannot write new version.");
      send(message.text);
      ++stats.failed_save_file_count;
    } else {
      ovix_flush_parent_directory(destination.text);
      manifest.update_entry(entry);
      ++stats.successfully_saved_file_count;
      manifest_dirty = 1;
      stats.saved_bytes += entry->file_size;
      after_file_step();
      if (manifest_save_failed_) return tvu_update_manifest_not_saved;
    }

    if (sleep_between_files_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sleep_between_files_ms));
  }
  save_manifest_on_completion();
  return manifest_save_failed_ ? tvu_update_manifest_not_saved : tvu_update_completed;
}

int tvu_updater::download_one_file(const tvu_update_server& server, const char* root_path,
                                   const tvu_file_manifest_entry* entry) {
  ovix_fixed_string server_path;
  if (!tvu_append_request_target(server_path, root_path, without_leading_separators(entry->file_name))) return 0;
  if (verbose) {
    ovix_fixed_string message("Starting download of file '");
    message.append(server_path.text).append("'.");
    send(message.text);
  }
  listed_bytes_ = entry->file_size;
  announced_bytes_ = -1;
  observed_bytes_ = 0;
  digest_ok_ = digest_.begin();
  if (!digest_ok_) {
    ovix_log_message("Error in tvu_updater::download_one_file(), out of memory for the SHA-256 digest.",
                     ovix_log_startup, ovix_module_manifest);
    return 0;
  }

  int downloaded;
  int announced;
  int status;
  {
    ovix_http_downloader downloader;
    downloader.download_progress_callback = chunk_trampoline;
    downloader.callback_user_data = this;
    downloader.body_observer = body_trampoline;
    downloader.body_observer_user_data = this;
    // A longer announced body fails at the header block; a longer one without
    // an announced length fails as it grows past the listed size.
    downloader.maximum_body_length =
        entry->file_size > 0 ? static_cast<int>(entry->file_size < INT32_MAX ? entry->file_size : INT32_MAX) : 0;
    if (!downloader.set_connection(server.host_name, server.port, server.use_tls)) return 0;
    downloaded = downloader.download(server.host_name, server_path.text, temporary_download_file_name);
    announced = downloader.expected_bytes;
    status = downloader.status_code;
  }
  if (manifest_save_failed_) return 0;
  // Only a 200 response speaks for the file; the length of an error page is
  // no mismatch.
  if (status == 200 && announced >= 0 && announced != entry->file_size) {
    report_mismatch(entry, announced, nullptr);
    return 0;
  }
  if (!downloaded) return 0;

  char received_hash[tvu_sha256_digest::hex_length + 1] = "";
  const bool hashed = digest_ok_ && digest_.finish(received_hash);
  const bool check_hash = verify_sha256 && tvu_is_sha256_hash_text(entry->hash_text);
  if (check_hash && !hashed) {
    ovix_log_message("Error in tvu_updater::download_one_file(), the SHA-256 digest failed.", ovix_log_startup,
                     ovix_module_manifest);
    return 0;
  }
  if (observed_bytes_ != entry->file_size || (check_hash && !same_hash_text(received_hash, entry->hash_text))) {
    report_mismatch(entry, observed_bytes_, hashed ? received_hash : "(no hash)");
    return 0;
  }
  return 1;
}

void tvu_updater::report_mismatch(const tvu_file_manifest_entry* entry, double received_bytes,
                                  const char* received_hash) {
  char number[32];
  ovix_fixed_string message("File '");
  message.append(entry->file_name).append("' does not match the update list: expected ");
  std::snprintf(number, sizeof number, "%lld", entry->file_size);
  message.append(number).append(" bytes ").append(entry->hash_text ? entry->hash_text : "");
  std::snprintf(number, sizeof number, "%.0f", received_bytes);
  message.append(", received ").append(number).append(" bytes ");
  // A length announced in the header block is refused before the body arrives.
  message.append(received_hash ? received_hash : "(announced; not downloaded)").append(".");
  send(message.text);
}

int tvu_updater::observe_body(const char* data, int length) {
  if (manifest_save_failed_) return 0;
  if (announced_bytes_ >= 0 && announced_bytes_ != listed_bytes_) return 0;
  observed_bytes_ += length;
  if (digest_ok_) digest_ok_ = digest_.update(data, static_cast<size_t>(length));
  return 1;
}

void tvu_updater::chunk_step(int32_t received, int32_t total) {
  if (received == 0) announced_bytes_ = total;
  if (chunk_callback) chunk_callback(user_data, received, total);
  if (received == total) {
    current_file_received_bytes = 0;
    return;
  }
  current_file_received_bytes = received;
  save_manifest_if_due();
  report_progress();
}

void tvu_updater::after_file_step() {
  save_manifest_if_due();
  report_progress();
}

void tvu_updater::report_progress() {
  stats.downloaded_bytes = stats.current_download_byte_count + current_file_received_bytes;
  if (progress_callback) progress_callback(user_data, stats.downloaded_bytes, stats.expected_download_byte_count);
}

void tvu_updater::save_manifest_if_due() {
  if (manifest_save_failed_) return;
  const int32_t now = wall_clock_seconds();
  if (!manifest_dirty) {
    last_manifest_save_time = now;
    return;
  }
  if (now - last_manifest_save_time <= 10) return;
  if (verbose) send("Saving file manifest.");
  if (!save_manifest()) return;
  last_manifest_save_time = now;
}

void tvu_updater::save_manifest_on_completion() {
  if (!manifest_dirty || manifest_save_failed_) return;
  if (verbose) send("Saving file manifest due to completion.");
  if (!save_manifest()) return;
  last_manifest_save_time = wall_clock_seconds();
}

bool tvu_updater::save_manifest() {
  if (!manifest.save_file(manifest_file_name)) {
    send("Error - unable to save manifest file.  Bailing out.");
    manifest_save_failed_ = 1;
    return false;
  }
  manifest_dirty = 0;
  return true;
}
