// File-system helpers around the updater's downloads: reading text files line
// by line into a fixed buffer, creating directory trees, probing directories
// for writing, file status, and crash-safe replacement of a file.
//
// Paths are narrow texts in the system code page. Both '/' and '\' separate
// components on input; paths built here use '/'.
#pragma once

#include <cstdint>
#include <cstdio>

class ovix_fixed_string;

struct ovix_file_info {
  int32_t is_directory;     // 0 or 1
  int32_t is_regular_file;  // 0 or 1
  int64_t size;             // bytes
  int64_t modification_time;  // seconds since 1970-01-01 00:00 UTC
};

// Reads one line into buffer (size >= 1 bytes). A line feed, a carriage return,
// a NUL byte or the end of input ends the line and is not stored; characters
// beyond size - 1 are read and dropped. Returns 0 at end of input before any
// character, else the number of characters stored plus 1. A line that fills
// the buffer is logged as an overflow warning (class 0x002).
int fget_line(FILE* stream, char* buffer, int size);

// Creates every missing directory of path: all components followed by a
// separator, so a file path makes its parents. Handles network ("//server/"),
// rooted and drive ("D:", "D:/") prefixes. Existing entries do not stop it.
// On failure appends the path that could not be made (or the bare network
// prefix) to failed_path when given, logs nothing, and returns 0.
// The permission bits apply where the platform has them (POSIX).
int ovix_recursive_mkdir(const char* path, int permission_bits, ovix_fixed_string* failed_path);

// 1 when the directory exists (it is created if needed) and a probe file
// "xx??????.qqq" can be created in it; the probe is deleted again. An empty
// path probes the current directory. On failure the path that failed, the
// probe file's included, is appended to failed_path when given.
int ovix_create_and_check_writeable_directory(const char* path, int permission_bits,
                                              ovix_fixed_string* failed_path);

// 1 and dest filled when path exists; 0 and dest untouched otherwise.
int ovix_filename_get_file_info(const char* path, ovix_file_info* dest);

// 1 when path exists and is a regular file.
int ovix_is_regular_file(const char* path);

// Cuts the file at path to size bytes; 0 when it is shorter or cannot be cut.
int ovix_truncate_file(const char* path, int64_t size);

// Flushes the stream's buffers and the file's data to the storage device.
// Returns 1 on success.
int ovix_flush_file_to_disk(FILE* stream);

// Flushes the data of the named file to the storage device, as a file that
// another component wrote and closed is made durable before it is moved into
// place. Returns 1 on success.
int ovix_flush_file_name_to_disk(const char* path);

// Flushes the directory holding path (its entries, so that a file moved or
// created there survives a power loss) where the platform needs it; on Windows
// the file system journals directory changes itself. Returns 1 on success.
int ovix_flush_parent_directory(const char* path);

// 1 where the file system takes names that differ only in letter case (A-Z
// against a-z) for one name (Windows), else 0.
int ovix_file_names_ignore_case();

// Replaces destination by source in one atomic step (the destination need not
// exist), written through to the device where the platform allows. 1 on success.
int ovix_replace_file(const char* source, const char* destination);
