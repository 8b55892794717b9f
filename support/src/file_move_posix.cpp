#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "ovix/file_move.h"

namespace {

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

// POSIX has no sharing modes: a file in use can always be renamed or removed,
// so nothing here is ever refused.
ovix_move_result result_of(int status) { return status == 0 ? ovix_move_result::moved : ovix_move_result::failed; }

}  // namespace

ovix_move_result ovix_replace_file_in_one_step(const char* source, const char* destination) {
  return result_of(::rename(source, destination));
}

ovix_move_result ovix_move_file_to_new_name(const char* source, const char* destination) {
#ifdef SYS_renameat2
  if (::syscall(SYS_renameat2, AT_FDCWD, source, AT_FDCWD, destination, RENAME_NOREPLACE) == 0)
    return ovix_move_result::moved;
  // A file system or kernel without the flag: a hard link cannot overwrite either.
  if (errno != EINVAL && errno != ENOSYS) return ovix_move_result::failed;
#endif
  if (::link(source, destination) != 0) return ovix_move_result::failed;
  if (::unlink(source) != 0) {
    const int saved = errno;
    ::unlink(destination);
    errno = saved;
    return ovix_move_result::failed;
  }
  return ovix_move_result::moved;
}

ovix_move_result ovix_remove_file(const char* path) { return result_of(::unlink(path)); }
