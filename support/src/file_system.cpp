/*
 * Portable file-system helpers over ovix_platform: creating directory chains, checking writability
 * with a probe file, status queries, truncation, flushing files and directories to disk, and
 * replacing a file. Paths are rebuilt in an ovix_fixed_string with '/' separators, whichever
 * separator the input uses. When directory creation fails, the path built so far is appended to
 * the caller's failed_path.
 */
#include "ovix/file_system.h"

#include <cstdio>

#include "file_system_platform.h"
#include "ovix/file_owner.h"
#include "ovix/fixed_string.h"
#include "ovix/log.h"
#include "ovix/name_generator.h"

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Appends rather than replaces, so failed_path shows where creation stopped; returns 0 so callers
// can return it directly.
int fail_with(ovix_fixed_string* failed_path, const ovix_fixed_string& built) {
  if (failed_path) failed_path->append(built.text);
  return 0;
}

}  // namespace

// Example: "/a/b/c.txt" creates "/a" and "/a/b" but not "c.txt"; "a/b/" creates "a" and "a/b".
int ovix_recursive_mkdir(const char* path, int permission_bits, ovix_fixed_string* failed_path) {
  if (!path) {
    ovix_log_message("Error in ovix_recursive_mkdir(), NULL path.", ovix_log_misuse, ovix_module_support);
    return 0;
  }
  ovix_fixed_string built;
  const char* p = path;

  if (is_separator(p[0]) && p[1] == p[0]) {
    // Network path: "//server/" is a prefix, never a directory to create.
    built.append("//");
    p += 2;
    while (*p && !is_separator(*p)) built.append_char(*p++);
    // A server name with nothing after it fails and reports "//server".
    if (!*p) return fail_with(failed_path, built);
    built.append_char('/');
    ++p;
  } else if (is_separator(p[0])) {
    built.append_char('/');
    ++p;
  } else {
    // Only the first component is searched for ':'. Example: "D:dir/x" builds "D:", then creates
    // "D:dir".
    const char* q = p;
    while (*q && *q != ':' && !is_separator(*q)) ++q;
    if (*q == ':') {
      // Drive or other prefix: "D:" names the drive's current directory, "D:/" its root.
      while (p <= q) built.append_char(*p++);
      if (is_separator(*p)) {
        built.append_char('/');
        ++p;
      }
    }
  }

  for (;;) {
    while (is_separator(*p)) ++p;
    if (!*p) return 1;
    const char* component = p;
    while (*p && !is_separator(*p)) ++p;
    // A last component without a separator after it is a file name.
    if (!*p) return 1;
    // append_char stops at the buffer's 5999 characters, which also bounds the component.
    for (const char* c = component; c < p; ++c) built.append_char(*c);
    // Only a failed result aborts; any other result, such as an existing directory, lets the walk
    // go on.
    if (ovix_platform::make_directory(built.text, permission_bits) == ovix_platform::make_directory_result::failed) {
      return fail_with(failed_path, built);
    }
    // The separator is appended after each created component so that the next one builds on it.
    built.append_char('/');
  }
}

int ovix_create_and_check_writeable_directory(const char* path, int permission_bits,
                                              ovix_fixed_string* failed_path) {
  (void)permission_bits;  // directories are always made with 0700
  if (!path) {
    ovix_log_message("Error in ovix_create_and_check_writeable_directory(), NULL path.", ovix_log_misuse,
                     ovix_module_support);
    return 0;
  }
  ovix_fixed_string probe;
  if (*path) {
    probe.append(path);
    // The trailing '/' makes ovix_recursive_mkdir treat the last component as a directory rather
    // than a file name. An empty path probes the current directory and creates nothing.
    probe.append("/");
    if (!ovix_recursive_mkdir(probe.text, 0700, failed_path)) return 0;
  }
  // Example: "data" gives "data/xx", then six characters from 0-9 and a-v, then ".qqq".
  probe.append("xx");
  append_random_chars(probe, 6);
  probe.append(".qqq");

  ovix_file_owner file(std::fopen(probe.text, "wb"));
  if (!file) {
    if (failed_path) failed_path->append(probe.text);
    return 0;
  }
  file.reset();  // closed before it is deleted
  // A probe that cannot be deleted is left behind; the directory was writable.
  std::remove(probe.text);
  return 1;
}

// A null dest is misuse and is logged; a null path just returns 0. dest is written only on
// success.
int ovix_filename_get_file_info(const char* path, ovix_file_info* dest) {
  if (!dest) {
    ovix_log_message("Error in ovix_filename_get_file_info(), NULL dest.", ovix_log_misuse, ovix_module_support);
    return 0;
  }
  if (!path) return 0;
  ovix_file_info info;
  if (!ovix_platform::file_status(path, &info)) return 0;
  *dest = info;
  return 1;
}

int ovix_is_regular_file(const char* path) {
  ovix_file_info info;
  return (path && ovix_platform::file_status(path, &info) && info.is_regular_file) ? 1 : 0;
}

// Negative sizes are rejected before the platform call.
int ovix_truncate_file(const char* path, int64_t size) {
  return (path && size >= 0 && ovix_platform::truncate_file(path, size)) ? 1 : 0;
}

int ovix_flush_file_to_disk(FILE* stream) {
  // fflush moves stdio's buffered bytes to the system first; otherwise sync_file would miss them.
  if (!stream || std::fflush(stream) != 0) return 0;
  return ovix_platform::sync_file(stream) ? 1 : 0;
}

int ovix_flush_file_name_to_disk(const char* path) {
  if (!path) return 0;
  // Update mode: Windows flushes only through a handle open for writing.
  ovix_file_owner file(std::fopen(path, "r+b"));
  if (!file) return 0;
  const int flushed = ovix_flush_file_to_disk(file.get());
  return file.close() == 0 && flushed;
}

int ovix_flush_parent_directory(const char* path) {
  if (!path) return 0;
  ovix_fixed_string directory(path);
  // The directory part keeps its trailing separator: "a/b/c.txt" gives "a/b/", "/c.txt" gives "/",
  // and a bare "c.txt" gives ".".
  int32_t cut = directory.length;
  while (cut > 0 && directory.text[cut - 1] != '/' && directory.text[cut - 1] != '\\') --cut;
  if (cut == 0) {
    directory.clear();
    directory.append(".");
  } else {
    directory.length = cut;
    directory.text[cut] = 0;
  }
  return ovix_platform::sync_directory(directory.text) ? 1 : 0;
}

int ovix_replace_file(const char* source, const char* destination) {
  if (!source || !destination) return 0;
  return ovix_platform::replace_file(source, destination) ? 1 : 0;
}

int ovix_file_names_ignore_case() { return ovix_platform::names_ignore_case() ? 1 : 0; }
