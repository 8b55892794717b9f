/*
 * Keeps the manifest of installed files: each name with its hash text and size. The entries_ list
 * owns the entries; index_ hashes them by name and points into that list. Every step that adds an
 * entry puts it in both, and every removal takes it out of the index first. load_file parses lines
 * into both. update_entry refreshes an entry or prepends a new one. prune_missing_files drops
 * entries whose file is gone or has changed size. save_file writes a header and one line per
 * entry, through a temporary file.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ovix/durable_file.h"
#include "ovix/file_owner.h"
#include "ovix/file_system.h"
#include "ovix/fixed_string.h"
#include "ovix/log.h"
#include "ovix/words.h"
#include "talvex/file_manifest.h"
#include "talvex/unsafe_file_name.h"
#include "talvex/updater_platform.h"

namespace {

constexpr int line_buffer_size = tvu_manifest_line_max + 1;

const char* const manifest_header =
    "# This is an automatically generated file - do not modify\n"
    "# It contains a list of the files currently managed by the\n"
    "# updater.  Changing or deleting it may cause your next\n"
    "# update to download far more things than it needs.\n"
    "\n";

// Hashes shorter than this are written all the same, with a warning.
constexpr size_t expected_hash_length = 20;

// An entry and a lookup key are hashed by the same string function, so a lookup by name lands in
// the entry's bucket.
uint32_t entry_hash(const void* thing) {
  return ovix_string_hash(static_cast<const tvu_file_manifest_entry*>(thing)->file_name);
}
uint32_t name_hash(const void* key) { return ovix_string_hash(static_cast<const char*>(key)); }
// Matching uses exact strcmp, so names differing only in letter case are distinct entries.
int entry_has_name(const void* thing, const void* key) {
  return std::strcmp(static_cast<const tvu_file_manifest_entry*>(thing)->file_name, static_cast<const char*>(key)) ==
         0;
}

// Rejects a leading separator, plus any name that tvu_is_unsafe_file_name flags.
bool is_installable_name(const char* name) {
  return name[0] != '/' && name[0] != '\\' && !tvu_is_unsafe_file_name(name);
}

void log_save_failure(const char* path) {
  ovix_fixed_string message("Error in tvu_file_manifest::save_file() - unable to save file '");
  message.append(path).append("'.");
  ovix_log_message(message.text, ovix_log_manifest, ovix_module_manifest);
}

void warn_short_hash(const tvu_file_manifest_entry& entry, size_t length) {
  char number[32];
  std::snprintf(number, sizeof number, "%d.\n", static_cast<int>(length));
  ovix_fixed_string message("Error in tvu_file_manifest::save_file(), file '");
  message.append(entry.file_name).append("' had short hash len of ").append(number);
  ovix_log_message(message.text, ovix_log_short_hash, ovix_module_manifest);
}

// Writes the whole manifest (the entries from head on) to an open file;
// false on any write error.
bool write_manifest(FILE* file, void* head_entry) {
  const tvu_file_manifest_entry* head = static_cast<const tvu_file_manifest_entry*>(head_entry);
  // The header goes first; the first failed write stops the loop.
  bool ok = std::fputs(manifest_header, file) >= 0;
  for (const tvu_file_manifest_entry* entry = head; entry && ok; entry = entry->next) {
    // An entry without a hash is written with an empty hash and logs a short-hash warning.
    const char* hash = entry->hash_text ? entry->hash_text : "";
    const size_t hash_length = std::strlen(hash);
    if (hash_length < expected_hash_length) warn_short_hash(*entry, hash_length);
    ok = tvu_write_manifest_line(hash, entry->file_size, entry->file_name,
                                 [file](const char* text) { return std::fputs(text, file) >= 0; });
  }
  // ferror also catches write errors that happened in earlier buffered writes.
  return ok && std::ferror(file) == 0;
}

}  // namespace

tvu_file_manifest::tvu_file_manifest() : index_(entry_hash, name_hash, entry_has_name) {}

// The index points into the entries: it goes first.
tvu_file_manifest::~tvu_file_manifest() { index_.clear(); }

// Only indexes the entry; the caller must also hand ownership to entries_, or the index would
// point at freed memory.
void tvu_file_manifest::add(tvu_file_manifest_entry* entry) { index_.add(entry); }

int32_t tvu_file_manifest::load_file(const char* path) {
  ovix_file_owner file(path ? std::fopen(path, "rb") : nullptr);
  if (!file) return -1;

  char line[line_buffer_size];
  int32_t loaded = 0;
  while (fget_line(file.get(), line, line_buffer_size) > 0) {
    tvu_file_manifest_entry* parsed;
    // A malformed line returns -1 at once, but the entries read before it stay loaded.
    if (parse_manifest_line("file manifest", line, &parsed) != tvu_line_parsed) return -1;
    std::unique_ptr<tvu_file_manifest_entry> entry(parsed);
    // A line that yields no entry is skipped and not counted.
    if (!entry) continue;
    // The index gets the raw pointer while the unique_ptr still owns the entry; after the move the
    // list owns it and the pointer stays valid.
    add(entry.get());
    entries_.append(std::move(entry));
    ++loaded;
  }
  return loaded;
}

int tvu_file_manifest::save_file(const char* path) {
  if (!path) {
    log_save_failure("(null)");
    return 0;
  }
  // A crash or power loss at any moment leaves the old manifest or the new
  // one, never a torn one.
  if (!ovix_write_file_durably(path, ".tmp", write_manifest, entries_.head(), tvu_current_updater_platform())) {
    log_save_failure(path);
    return 0;
  }
  return 1;
}

int32_t tvu_file_manifest::prune_missing_files(const char* base_directory) {
  // With no base directory, names are checked relative to the current directory.
  const bool has_base = base_directory && *base_directory;
  int32_t kept = 0;
  entries_.remove_if([&](tvu_file_manifest_entry* entry) {
    ovix_fixed_string path;
    if (has_base) path.append(base_directory).append("/");
    path.append(entry->file_name);
    ovix_file_info info;
    // A name that the engine would never install (leading separators, a UNC
    // or device form, a drive) is dropped unasked: the file system must never
    // see it, since "\\host\share" would open a connection to that host.
    if (is_installable_name(entry->file_name) && ovix_filename_get_file_info(path.text, &info) &&
        info.is_regular_file && info.size == static_cast<int64_t>(entry->file_size)) {
      ++kept;
      return false;
    }
    // The entry leaves the index before the list frees it.
    index_.remove(entry);
    return true;
  });
  // Counts only the entries kept.
  return kept;
}

tvu_file_manifest_entry* tvu_file_manifest::find_entry(const char* file_name) const {
  if (!file_name) return nullptr;
  return static_cast<tvu_file_manifest_entry*>(index_.find(file_name));
}

void tvu_file_manifest::update_entry(const tvu_file_manifest_entry* remote_entry) {
  if (!remote_entry || !remote_entry->file_name) return;
  tvu_file_manifest_entry* entry = find_entry(remote_entry->file_name);
  if (entry) {
    // The old hash text is freed before the copy; a remote entry without a hash leaves the hash
    // null.
    std::free(entry->hash_text);
    entry->hash_text = remote_entry->hash_text ? ovix_strdup(remote_entry->hash_text) : nullptr;
    entry->file_size = remote_entry->file_size;
    return;
  }
  auto created = std::make_unique<tvu_file_manifest_entry>(remote_entry->file_name, remote_entry->hash_text,
                                                          remote_entry->file_size);
  add(created.get());
  // New entries go to the front, so a saved manifest lists them before older ones.
  entries_.prepend(std::move(created));
}
