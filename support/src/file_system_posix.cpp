/*
 * Carries out the platform operations declared in file_system_platform.h with POSIX calls, each
 * answering plain success or failure and leaving the errno detail behind. make_directory is the
 * one exception: it tells an existing name apart from other failures. File status fills the four
 * ovix_file_info fields set below. Both clock helpers read CLOCK_MONOTONIC, so later readings
 * never fall back.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "file_system_platform.h"
#include "line_reading.h"
#include "ovix/file_system.h"

namespace ovix_platform {

make_directory_result make_directory(const char* path, int permission_bits) {
  if (::mkdir(path, static_cast<mode_t>(permission_bits)) == 0) return make_directory_result::created;
  // EEXIST counts as already_exists whatever kind of entry holds the name; every other errno is
  // failed.
  return errno == EEXIST ? make_directory_result::already_exists : make_directory_result::failed;
}

bool file_status(const char* path, ovix_file_info* info) {
  struct stat status;
  // stat follows symbolic links, so a link reports its target; modification_time is whole seconds.
  if (::stat(path, &status) != 0) return false;
  info->is_directory = S_ISDIR(status.st_mode) ? 1 : 0;
  info->is_regular_file = S_ISREG(status.st_mode) ? 1 : 0;
  info->size = static_cast<int64_t>(status.st_size);
  info->modification_time = static_cast<int64_t>(status.st_mtime);
  return true;
}

bool sync_file(FILE* stream) { return ::fsync(::fileno(stream)) == 0; }

bool sync_directory(const char* directory) {
  const int fd = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

bool truncate_file(const char* path, int64_t size) {
  struct stat status;
  // Checking the size first keeps truncate from growing the file with zeros; a size equal to the
  // current one succeeds and changes nothing.
  if (::stat(path, &status) != 0 || status.st_size < size) return false;
  return ::truncate(path, static_cast<off_t>(size)) == 0;
}

bool replace_file(const char* source, const char* destination) { return std::rename(source, destination) == 0; }

bool names_ignore_case() { return false; }

int read_line(FILE* stream, char* buffer, int limit) {
  // One lock for the whole line lets getc_unlocked read each character without locking, and keeps
  // another thread's reads from splitting the line.
  flockfile(stream);
  const int stored = read_line_characters([stream] { return getc_unlocked(stream); }, buffer, limit);
  funlockfile(stream);
  return stored;
}

uint64_t microseconds_since_epoch() {
  // Computed once, on the first call: wall time minus monotonic time. With wall 1000 s and
  // monotonic 10 s the anchor is 990 s, so a later monotonic reading of 15 s gives 1005 s.
  static const uint64_t anchor = [] {
    struct timespec wall, steady;
    ::clock_gettime(CLOCK_REALTIME, &wall);
    ::clock_gettime(CLOCK_MONOTONIC, &steady);
    const uint64_t wall_us = static_cast<uint64_t>(wall.tv_sec) * 1000000u + static_cast<uint64_t>(wall.tv_nsec) / 1000u;
    const uint64_t steady_us =
        static_cast<uint64_t>(steady.tv_sec) * 1000000u + static_cast<uint64_t>(steady.tv_nsec) / 1000u;
    return wall_us - steady_us;
  }();
  struct timespec steady;
  ::clock_gettime(CLOCK_MONOTONIC, &steady);
  return anchor + static_cast<uint64_t>(steady.tv_sec) * 1000000u + static_cast<uint64_t>(steady.tv_nsec) / 1000u;
}

uint32_t tick_count_ms() {
  struct timespec steady;
  ::clock_gettime(CLOCK_MONOTONIC, &steady);
  // Truncating to 32 bits wraps about every 49.7 days of monotonic time.
  return static_cast<uint32_t>(static_cast<uint64_t>(steady.tv_sec) * 1000u + static_cast<uint64_t>(steady.tv_nsec) / 1000000u);
}

uint32_t process_id() { return static_cast<uint32_t>(::getpid()); }

}  // namespace ovix_platform
