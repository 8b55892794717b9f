// Test helper: takes the updater's single-instance lock as another process
// would (flock on the lock file in $TMPDIR or /tmp), prints "locked" and keeps
// it until standard input ends or brings a line. Exit code 2: lock busy.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
  const char* directory = std::getenv("TMPDIR");
  const std::string path = std::string(directory && directory[0] == '/' ? directory : "/tmp") +
                           "/talvex_updater_lock.tmp";
  const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
    std::perror(path.c_str());
    return 2;
  }
  std::printf("locked\n");
  std::fflush(stdout);
  char line[64];
  if (std::fgets(line, sizeof line, stdin)) {
  }
  close(fd);
  return 0;
}
