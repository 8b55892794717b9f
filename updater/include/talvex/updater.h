// The update engine: fetches the server's list of files, compares it with the
// local manifest, and downloads every new or changed file into a temporary
// file, moves it into place and records it in the manifest. It reports through
// callbacks and counts in tvu_update_stats.
#pragma once

#include <cstdint>

#include "talvex/file_manifest.h"
#include "talvex/sha256_digest.h"
#include "talvex/update_server.h"
#include "talvex/update_stats.h"

class ovix_void_pointer_array;
class http_fetch_remote_manifest_data;
struct tvu_list_state;

// Result codes of tvu_updater::run_update.
enum : int {
  tvu_update_completed = 0,             // nothing to do, or every selected file attempted
  tvu_update_no_temporary_file = 1,     // set_temporary_download_file was not called
  tvu_update_no_target_directory = 2,   // set_download_target_directory was not called
  tvu_update_no_manifest_file = 3,      // load_manifest_file was not called
  tvu_update_list_failed = 4,           // fetching or parsing the update list failed
  tvu_update_not_writable = 5,          // temporary file or target directory not writable
  tvu_update_manifest_not_saved = 6,    // the manifest could not be saved; the run stopped at once
};

class tvu_updater {
 public:
  using chunk_function = void (*)(void* user_data, int32_t received, int32_t total);
  using progress_function = void (*)(void* user_data, double done, double total);
  using message_function = void (*)(void* user_data, const char* text);
  using file_filter_function = int (*)(const char* file_name);

  tvu_updater();
  ~tvu_updater();
  tvu_updater(const tvu_updater&) = delete;
  tvu_updater& operator=(const tvu_updater&) = delete;

  // Stores directory and tests that it can be written (created if missing);
  // an empty name stands for the current directory.
  int set_download_target_directory(const char* directory);
  // Stores path, creates its directories and the file itself once.
  int set_temporary_download_file(const char* path);
  // Loads and prunes the manifest; call after set_download_target_directory.
  int load_manifest_file(const char* path);
  // Loads the names never to download; failure leaves the list empty.
  int load_exclude_manifest_file(const char* path);
  // One update from server_name, the server text of the update source (host,
  // host:port, http://host[:port] or https://host[:port]); a result code above.
  // With update_public_key set, the list must carry a valid signature first.
  int run_update(const char* server_name, const char* root_path, const char* update_list_file_name);

  tvu_exclude_list exclude_list;
  tvu_file_manifest manifest;
  char* manifest_file_name;
  char* temporary_download_file_name;
  char* download_target_directory;
  int manifest_dirty;
  int32_t last_manifest_save_time;
  int verbose;
  int sleep_between_files_ms;
  double current_file_received_bytes;
  void* user_data;
  chunk_function chunk_callback;
  progress_function progress_callback;
  message_function message_callback;
  file_filter_function file_filter_callback;
  tvu_update_stats stats;
  // The base64 line of the minisign public key that must have signed the
  // update list; null or empty accepts unsigned lists.
  const char* update_public_key;
  // Signed lists older than this many days are refused; 0 accepts any age.
  int update_list_max_age_days;
  // Whether a file whose list entry carries a 64-digit hexadecimal hash text
  // must have that SHA-256; the size is checked always. On by default (an
  // edition with a list key cannot be built with it off).
  int verify_sha256;

  // Called by the downloaders; public for the C-style trampolines.
  void chunk_step(int32_t received, int32_t total);
  // Sees each piece of a file's body as it is written: counts and hashes it.
  // 0 stops the transfer (the server announced another length than the list,
  // or the manifest could not be saved).
  int observe_body(const char* data, int length);

 private:
  void send(const char* text);
  int fetch_and_update(const tvu_update_server& server, const char* root_path, const char* update_list_file_name);
  int fetch_signed_list(const tvu_update_server& server, const char* list_path, const char* update_list_file_name,
                        http_fetch_remote_manifest_data& fetcher);
  void refuse_list(const char* update_list_file_name, int refusal);
  // Writes the list state; false, said in one line, when it cannot.
  bool save_list_state(const char* state_path, const tvu_list_state& state);
  int should_update_file(const tvu_file_manifest_entry* remote_entry);
  int download_selected_files(const tvu_update_server& server, const char* root_path,
                              ovix_void_pointer_array& selected_files);
  // Downloads the entry's file into the temporary file and checks it against
  // the entry's size and, when it is a SHA-256 text, its hash. 1 when it matches.
  int download_one_file(const tvu_update_server& server, const char* root_path, const tvu_file_manifest_entry* entry);
  void report_mismatch(const tvu_file_manifest_entry* entry, double received_bytes, const char* received_hash);
  void after_file_step();
  void report_progress();
  void save_manifest_if_due();
  void save_manifest_on_completion();
  bool save_manifest();
  // Set when the manifest could not be saved: the run stops as soon as the
  // current transfer returns, installing nothing more.
  int manifest_save_failed_;
  // The file in transfer: what the list says, what arrives.
  long long listed_bytes_;
  int32_t announced_bytes_;  // the response's Content-Length, -1 without
  double observed_bytes_;
  bool digest_ok_;
  tvu_sha256_digest digest_;
};
