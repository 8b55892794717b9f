// Test helper: takes the updater's single-instance lock as another process
// would (the named mutex, created owned), prints "locked" and keeps it until
// standard input ends or brings a line. Exit code 2: lock busy.
#include <windows.h>

#include <cstdio>

int main() {
  const HANDLE mutex = CreateMutexA(nullptr, TRUE, "talvex_updater_lock.tmp");
  if (!mutex || GetLastError() == ERROR_ALREADY_EXISTS) {
    std::printf("lock busy or not made: %lu\n", GetLastError());
    return 2;
  }
  std::printf("locked\n");
  std::fflush(stdout);
  char line[64];
  if (std::fgets(line, sizeof line, stdin)) {
  }
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  return 0;
}
