#include "ovix/file_holders.h"

// There is no portable way to ask, and nothing on POSIX refuses a rename for
// a file in use, so the question never arises there.
int ovix_find_file_holders(const char*, ovix_file_holders* holders) {
  *holders = ovix_file_holders();
  return 0;
}
