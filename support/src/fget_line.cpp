#include <cstdio>

#include "file_system_platform.h"
#include "ovix/file_system.h"
#include "ovix/log.h"

int fget_line(FILE* stream, char* buffer, int size) {
  const int limit = size - 1;
  // The stream is locked once per line, not once per character: the manifest
  // loader reads every line of files of several megabytes.
  const int stored = ovix_platform::read_line(stream, buffer, limit);
  if (stored < 0) return 0;
  buffer[stored] = 0;
  if (stored == limit) {
    ovix_log_message("Warning in fget_line(), string overflow.  String was:", ovix_log_operation,
                     ovix_module_support);
    ovix_log_message(buffer, ovix_log_operation, ovix_module_support);
  }
  return stored + 1;
}
