// The single-instance lock on POSIX: flock on a file named after the lock in
// the temporary directory. The kernel drops the lock with the last descriptor,
// which is close-on-exec so that a program started from here (the elevated
// copy) never inherits it.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "talvex/instance_lock.h"

namespace {

std::string lock_file_path(const char* name) {
  const char* directory = std::getenv("TMPDIR");
  if (!directory || directory[0] != '/') directory = "/tmp";
  return std::string(directory) + "/" + name;
}

}  // namespace

tvu_instance_lock::status tvu_instance_lock::acquire(const char* name) {
  release();
  // Read access suffices for flock, so any user can take a lock file another
  // user created; O_NOFOLLOW refuses a symbolic link planted in a shared /tmp.
  const int fd = open(lock_file_path(name).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return unavailable;
  int result;
  do {
    result = flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    const int error = errno;
    close(fd);
    return error == EWOULDBLOCK ? busy : unavailable;
  }
  handle_ = fd;
  held_ = true;
  return held;
}

void tvu_instance_lock::release() {
  if (!held_) return;
  flock(static_cast<int>(handle_), LOCK_UN);
  close(static_cast<int>(handle_));
  held_ = false;
  handle_ = 0;
}
