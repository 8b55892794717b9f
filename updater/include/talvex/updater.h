// The update engine: fetches the server's list of files, compares it with the
// local manifest, and brings the new and changed files into the installation
// in two phases. First every selected file is downloaded and verified into
// the edition's staging folder under tmp/ (talvex/staging_folder.h), with up
// to parallel_transfers transfers at once (talvex/transfer_pool.h); nothing
// installed changes meanwhile. Then the install phase, on the calling thread,
// writes the staging journal, moves each staged file into place in one step
// (talvex/file_in_use.h), records it in the manifest and saves the manifest;
// a run killed during the phase is completed by the next run of the same
// edition before it does anything else. Every callback and message comes on
// the calling thread; the lines about one file come together. It reports
// through callbacks and counts in tvu_update_stats.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "talvex/file_manifest.h"
#include "talvex/staging_journal.h"
#include "talvex/update_server.h"
#include "talvex/update_stats.h"

class ovix_fixed_string;
class ovix_void_pointer_array;
class http_fetch_remote_manifest_data;
struct tvu_list_state;
struct tvu_finished_file;
class tvu_install_platform;
class tvu_moved_aside_names;
struct tvu_transfer_job;
class tvu_transfer_pool;
class tvu_transfer_work;

// Result codes of tvu_updater::run_update.
enum : int {
  tvu_update_completed = 0,             // nothing to do, or every selected file attempted
  tvu_update_no_temporary_file = 1,     // set_temporary_download_file was not called
  tvu_update_no_target_directory = 2,   // set_download_target_directory was not called
  tvu_update_no_manifest_file = 3,      // load_manifest_file was not called
  tvu_update_list_failed = 4,           // fetching or parsing the update list failed
  tvu_update_not_writable = 5,          // temporary file or target directory not writable
  tvu_update_manifest_not_saved = 6,    // the manifest could not be saved; the run stopped at once
  // Said in one line: too little free space for the staged files, or a
  // staging folder on another volume than the installation. Nothing changed.
  tvu_update_stopped = 7,
};

class tvu_updater {
 public:
  using chunk_function = void (*)(void* user_data, long long received, long long total);
  using progress_function = void (*)(void* user_data, long long done, long long total);
  using message_function = void (*)(void* user_data, const char* text);
  using file_filter_function = int (*)(const char* file_name);

  tvu_updater();
  ~tvu_updater();
  tvu_updater(const tvu_updater&) = delete;
  tvu_updater& operator=(const tvu_updater&) = delete;

  // Stores directory and tests that it can be written (created if missing);
  // an empty name stands for the current directory.
  int set_download_target_directory(const char* directory);
  // Stores path, creates its directories and the file itself once. The
  // staging folder and the moved-aside files lie in path's folder.
  int set_temporary_download_file(const char* path);
  // Loads and prunes the manifest; call after set_download_target_directory.
  int load_manifest_file(const char* path);
  // Loads the names never to download; failure leaves the list empty.
  int load_exclude_manifest_file(const char* path);
  // One update from server_name, the server text of the update source (host,
  // host:port, http://host[:port] or https://host[:port]); a result code above.
  // With update_public_key set, the list must carry a valid signature first.
  // An install phase that an earlier run of the edition left unfinished is
  // completed first, and old versions moved aside by earlier runs are removed.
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
  // Files in transfer at once: 1 to tvu_transfer_pool::most_transfers (a
  // value outside is taken as the nearest). With 1 the files come one after
  // another in list order.
  int parallel_transfers;
  // What the transfers do with a file; null for HTTP from the run's server.
  // Tests put their own here.
  tvu_transfer_work* transfer_work;
  // The system calls of the install phase; null for the real ones. Tests put
  // their own here.
  tvu_install_platform* install_platform;
  // Whose staging folder and journal the run uses: the edition's update
  // source identifier and list key id (talvex/staging_journal.h).
  tvu_edition_id edition;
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

  // Downloads and installs the selected entries (tvu_file_manifest_entry)
  // from server under root_path; a result code above. run_update calls it
  // after the list; public so that tests can hand it entries of their own.
  int download_selected_files(const tvu_update_server& server, const char* root_path,
                              ovix_void_pointer_array& selected_files);
  // Completes the install phase of an earlier run of this edition that ended
  // before it was over, from its staging journal, and removes the old
  // versions that earlier runs moved aside; a result code above. run_update
  // calls it first; public so that tests can.
  int complete_unfinished_install();
  // While files are in transfer, in_flight_bytes of theirs have arrived: saves
  // the manifest when due and reports progress.
  void progress_step(long long in_flight_bytes);

 private:
  void send(const char* text);
  int fetch_and_update(const tvu_update_server& server, const char* root_path, const char* update_list_file_name);
  int fetch_signed_list(const tvu_update_server& server, const char* list_path, const char* update_list_file_name,
                        http_fetch_remote_manifest_data& fetcher);
  // "Update list '<name>' refused: <reason>, aborting update", then ": "
  // and the cause when there is one.
  void refuse_list(const char* update_list_file_name, int refusal, const std::string& cause = std::string());
  // "Error fetching update file '<name>' from remote server, aborting
  // update", then ": " and the cause (talvex/redirecting_fetch.h) when known.
  void say_fetch_failed(const char* file_name, const std::string& cause);
  // Writes the list state; false, said in one line, when it cannot.
  bool save_list_state(const char* state_path, const tvu_list_state& state);
  int should_update_file(const tvu_file_manifest_entry* remote_entry);
  // The staging folder, made when missing; false when it cannot be.
  bool make_staging_folder(ovix_fixed_string* folder);
  // Whether the staging folder lies on the installation's volume and has
  // room for the files still to download; false when said in one line.
  bool check_staging_space(const char* folder, const std::vector<tvu_transfer_job>& jobs,
                           const std::vector<bool>& staged);
  // Fetches the jobs not yet staged into the staging folder.
  void transfer_files(tvu_transfer_work& work, const std::vector<tvu_transfer_job>& jobs,
                      const std::vector<bool>& staged, std::vector<bool>& fetched);
  // Prints a finished file's lines and counts it.
  void report_finished(const tvu_finished_file& finished);
  // The install phase: journal, then each staged file into place, then the
  // manifest; a result code above. The staged files that could not be put in
  // place are named in keep (they stay for the next run).
  int install_staged_files(const char* folder, const std::vector<tvu_transfer_job>& jobs,
                           const std::vector<bool>& staged, std::vector<std::string>& keep);
  // Puts one staged file in place; true when it is there. Failures are said
  // and counted.
  bool install_staged_file(tvu_install_platform& platform, tvu_moved_aside_names& names, const char* name,
                           const char* staged_path);
  // Removes what the staging folder holds but the names in keep.
  void clean_staging_folder(const char* folder, const std::vector<std::string>& keep);
  tvu_install_platform& platform();
  void report_progress(long long in_flight_bytes);
  void save_manifest_if_due();
  void save_manifest_on_completion();
  bool save_manifest();
  // Set when the manifest could not be saved: the run ends, installing
  // nothing more.
  int manifest_save_failed_;
};
