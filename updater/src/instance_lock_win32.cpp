// The single-instance lock on Windows: a named mutex, created owned.
#include <windows.h>

#include "talvex/instance_lock.h"

tvu_instance_lock::status tvu_instance_lock::acquire(const char* name) {
  release();
  const HANDLE mutex = CreateMutexA(nullptr, TRUE, name);
  // A mutex created by an elevated updater cannot be opened by a process
  // without administrator rights: that, too, means another updater runs.
  if (!mutex) return GetLastError() == ERROR_ACCESS_DENIED ? busy : unavailable;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    // Only the creator owns it; this handle merely opened the other's mutex.
    CloseHandle(mutex);
    return busy;
  }
  handle_ = reinterpret_cast<intptr_t>(mutex);
  held_ = true;
  return held;
}

void tvu_instance_lock::release() {
  if (!held_) return;
  const HANDLE mutex = reinterpret_cast<HANDLE>(handle_);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  held_ = false;
  handle_ = 0;
}
