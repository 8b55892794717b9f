#include <windows.h>

#include "ovix/volume.h"

namespace {

struct handle_owner {
  HANDLE handle;
  ~handle_owner() {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};

// The serial number of the volume holding path. A folder opens only with
// FILE_FLAG_BACKUP_SEMANTICS; no access right is asked, so a file held open
// by another program answers too. Mounted folders and substituted drives are
// seen as the volume they really are, which comparing path prefixes would miss.
bool volume_serial(const char* path, DWORD* serial) {
  handle_owner file{::CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  if (file.handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION information;
  if (!::GetFileInformationByHandle(file.handle, &information)) return false;
  *serial = information.dwVolumeSerialNumber;
  return true;
}

}  // namespace

int ovix_volume_free_bytes(const char* folder, uint64_t* free_bytes) {
  ULARGE_INTEGER available;
  if (!::GetDiskFreeSpaceExA(folder, &available, nullptr, nullptr)) return 0;
  *free_bytes = available.QuadPart;
  return 1;
}

ovix_volume_match ovix_same_volume(const char* a, const char* b) {
  DWORD serial_a = 0;
  DWORD serial_b = 0;
  if (!volume_serial(a, &serial_a) || !volume_serial(b, &serial_b)) return ovix_volume_match::unknown;
  return serial_a == serial_b ? ovix_volume_match::same : ovix_volume_match::different;
}
