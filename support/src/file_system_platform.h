// The operating-system side of the file-system helpers: one implementation
// per platform (file_system_win32.cpp, file_system_posix.cpp).
#pragma once

#include <cstdint>
#include <cstdio>

struct ovix_file_info;

namespace ovix_platform {

enum class make_directory_result { created, already_exists, failed };

make_directory_result make_directory(const char* path, int permission_bits);

// Fills info from the path's status; false when it cannot be had.
bool file_status(const char* path, ovix_file_info* info);

// Pushes the stream's written data to the device (after fflush).
bool sync_file(FILE* stream);

// Pushes the entries of the directory to the device; true where that needs nothing.
bool sync_directory(const char* directory);

// Cuts the file at path to size bytes (never grows it beyond its end).
bool truncate_file(const char* path, int64_t size);

// Atomic replace of destination by source.
bool replace_file(const char* source, const char* destination);

// Whether the file system takes names that differ only in letter case for one name.
bool names_ignore_case();

// Reads one line's characters (read_line_characters in line_reading.h) under
// one lock of the stream: the number stored in buffer (at most limit, no NUL
// added), or -1 at the end of input before any character.
int read_line(FILE* stream, char* buffer, int limit);

// Microseconds since 1970 from a clock that never runs backwards: calendar
// time at the first call plus the monotonic time elapsed since.
uint64_t microseconds_since_epoch();
// Milliseconds since system start, wrapping at 2^32.
uint32_t tick_count_ms();
uint32_t process_id();

}  // namespace ovix_platform
