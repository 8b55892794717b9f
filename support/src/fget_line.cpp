#include <cstdio>

#include "ovix/file_system.h"
#include "ovix/log.h"

namespace {

// The stream is locked once per line and read without a lock per character:
// the manifest loader reads every line of files of several megabytes.
class locked_stream {
 public:
  explicit locked_stream(FILE* stream) : stream_(stream) {
#ifdef _WIN32
    _lock_file(stream_);
#else
    flockfile(stream_);
#endif
  }
  ~locked_stream() {
#ifdef _WIN32
    _unlock_file(stream_);
#else
    funlockfile(stream_);
#endif
  }
  locked_stream(const locked_stream&) = delete;
  locked_stream& operator=(const locked_stream&) = delete;

  int get() {
#ifdef _WIN32
    return _getc_nolock(stream_);
#else
    return getc_unlocked(stream_);
#endif
  }

 private:
  FILE* stream_;
};

}  // namespace

int fget_line(FILE* stream, char* buffer, int size) {
  const int limit = size - 1;
  int stored = 0;
  {
    locked_stream in(stream);
    int c = in.get();
    if (c == EOF) return 0;
    // A read error ends the line just like the end of input.
    while (c != EOF && c != '\n' && c != '\r' && c != 0) {
      if (stored < limit) buffer[stored++] = static_cast<char>(c);
      c = in.get();
    }
  }
  buffer[stored] = 0;
  if (stored == limit) {
    ovix_log_message("Warning in fget_line(), string overflow.  String was:", ovix_log_operation,
                     ovix_module_support);
    ovix_log_message(buffer, ovix_log_operation, ovix_module_support);
  }
  return stored + 1;
}
