/*
 * Reports the free bytes of a folder's volume and whether two paths lie on one device, through
 * statvfs and stat. The device test compares st_dev, and a path that cannot be examined gives
 * unknown.
 */
#include <sys/stat.h>
#include <sys/statvfs.h>

#include "ovix/volume.h"

int ovix_volume_free_bytes(const char* folder, uint64_t* free_bytes) {
  struct statvfs status;
  if (::statvfs(folder, &status) != 0) return 0;
  // f_bavail: the blocks an unprivileged user may take, not the root reserve.
  *free_bytes = static_cast<uint64_t>(status.f_bavail) * static_cast<uint64_t>(status.f_frsize);
  return 1;
}

ovix_volume_match ovix_same_volume(const char* a, const char* b) {
  struct stat status_a;
  struct stat status_b;
  if (::stat(a, &status_a) != 0 || ::stat(b, &status_b) != 0) return ovix_volume_match::unknown;
  return status_a.st_dev == status_b.st_dev ? ovix_volume_match::same : ovix_volume_match::different;
}
