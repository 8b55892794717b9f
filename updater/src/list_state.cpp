#include "talvex/list_state.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "ovix/file_owner.h"
#include "ovix/file_system.h"
#include "ovix/fixed_string.h"
#include "talvex/minisign_format.h"

const char tvu_list_state_file_name[] = "update_list_state.lst";

int tvu_list_state_path(const char* manifest_path, char* out, int out_size) {
  if (!manifest_path || out_size <= 0) return 0;
  const char* base = manifest_path;
  for (const char* p = manifest_path; *p; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  const size_t directory_length = static_cast<size_t>(base - manifest_path);
  const size_t name_length = sizeof tvu_list_state_file_name - 1;
  if (directory_length + name_length + 1 > static_cast<size_t>(out_size)) return 0;
  std::memcpy(out, manifest_path, directory_length);
  std::memcpy(out + directory_length, tvu_list_state_file_name, name_length + 1);
  return 1;
}

int64_t tvu_read_list_state(const char* path) {
  ovix_file_owner file(path ? std::fopen(path, "rb") : nullptr);
  if (!file) return -1;
  // "timestamp:" and at most 19 digits and a line feed; a longer file is not ours.
  char text[40];
  const size_t length = std::fread(text, 1, sizeof text, file.get());
  file.close();
  if (length < 2 || length == sizeof text || text[length - 1] != '\n') return -1;
  int64_t seconds = 0;
  const int line_length = static_cast<int>(length - 1);
  if (!tvu_trusted_comment_timestamp(text, line_length, &seconds)) return -1;
  // Only digits may follow the prefix here; the comment rule would also allow a tab.
  if (std::memchr(text, '\t', line_length)) return -1;
  return seconds;
}

int tvu_write_list_state(const char* path, int64_t timestamp) {
  if (!path || timestamp < 0) return 0;
  ovix_fixed_string temporary(path);
  temporary.append(".tmp");
  if (temporary.length == ovix_fixed_string::capacity - 1) return 0;  // the name may have been cut off
  ovix_file_owner file(std::fopen(temporary.text, "wb"));
  if (!file) return 0;
  bool ok = std::fprintf(file.get(), "timestamp:%" PRId64 "\n", timestamp) > 0;
  ok = ovix_flush_file_to_disk(file.get()) && ok;
  ok = file.close() == 0 && ok;
  if (!ok || !ovix_replace_file(temporary.text, path)) {
    std::remove(temporary.text);
    return 0;
  }
  return 1;
}
