// The file manifest: the local record of the files the updater installed
// ("update_manifest.lst"), in lines of the syntax it shares with the update
// list (talvex/manifest_line.h), and the exclude list ("update_exclude.lst").
#pragma once

#include <cstdint>

#include "ovix/void_pointer_hash_table.h"
#include "talvex/manifest_entry_list.h"
#include "talvex/manifest_line.h"

// The installed files: a list of entries and an index of them by file name.
class tvu_file_manifest {
 public:
  tvu_file_manifest();
  ~tvu_file_manifest();
  tvu_file_manifest(const tvu_file_manifest&) = delete;
  tvu_file_manifest& operator=(const tvu_file_manifest&) = delete;

  // Appends the entries of a manifest file. Returns their number, or -1 when
  // the file cannot be opened or a line is not valid (entries read before the
  // bad line stay).
  int32_t load_file(const char* path);
  // Writes every entry, in list order, to path.tmp in the same directory,
  // flushes it to disk and then replaces path with it in one step, so that a
  // crash leaves either the old or the new manifest. 1 on success; 0, logged,
  // when the file cannot be written.
  int save_file(const char* path);
  // Drops the entries whose file under base_directory (none or empty: the
  // current directory) is missing, not a regular file, or of another size,
  // and, without asking the file system, those whose name the engine would
  // not install (leading separators, tvu_is_unsafe_file_name). Returns the
  // number kept.
  int32_t prune_missing_files(const char* base_directory);
  // The entry of that exact (case-sensitive) name, or null.
  tvu_file_manifest_entry* find_entry(const char* file_name) const;
  // Records an installed file: updates the entry of the remote entry's name,
  // or inserts a new one at the head of the list.
  void update_entry(const tvu_file_manifest_entry* remote_entry);

  tvu_file_manifest_entry* entries() const { return entries_.head(); }
  int32_t count() const { return static_cast<int32_t>(index_.count()); }

 private:
  void add(tvu_file_manifest_entry* entry);

  tvu_manifest_entry_list entries_;
  ovix_void_pointer_hash_table index_;
};

// Names never to download. Each line's leading separators are dropped, as the
// list reader drops a listed name's, and names are compared as the file
// system reads them: "/" and "\" alike, and letter case alike where the file
// system ignores it (Windows), so that no other spelling of an excluded name
// gets past it.
class tvu_exclude_list {
 public:
  tvu_exclude_list() = default;
  tvu_exclude_list(const tvu_exclude_list&) = delete;
  tvu_exclude_list& operator=(const tvu_exclude_list&) = delete;

  // Appends one name per line, leading blanks skipped, blank and '#' lines
  // ignored. Returns the number loaded, or -1 when the file cannot be opened.
  int32_t load_file(const char* path);
  bool is_excluded(const char* file_name) const;

  tvu_file_manifest_entry* entries() const { return entries_.head(); }

 private:
  tvu_manifest_entry_list entries_;
};
