#include <cstdio>

#include "ovix/file_system.h"
#include "ovix/log.h"

int fget_line(FILE* stream, char* buffer, int size) {
  int c = std::getc(stream);
  if (c == EOF) return 0;
  const int limit = size - 1;
  int stored = 0;
  // A read error ends the line just like the end of input.
  while (c != EOF && c != '\n' && c != '\r' && c != 0) {
    if (stored < limit) buffer[stored++] = static_cast<char>(c);
    c = std::getc(stream);
  }
  buffer[stored] = 0;
  if (stored == limit) {
    ovix_log_message("Warning in fget_line(), string overflow.  String was:", ovix_log_operation,
                     ovix_module_support);
    ovix_log_message(buffer, ovix_log_operation, ovix_module_support);
  }
  return stored + 1;
}
