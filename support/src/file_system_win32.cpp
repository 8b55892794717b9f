/*
 * Carries out the same platform operations with the ANSI forms of the Win32 file calls. Times
 * arrive as FILETIME counts of 100-nanosecond intervals since 1601. file_time_value joins the two
 * halves of each count, and unix_epoch_in_file_time moves it to 1970. Directory permission bits
 * are ignored and sync_directory always succeeds. The clock helpers rest on the performance
 * counter and GetTickCount.
 */
#include <windows.h>
#include <io.h>

#include <cstdio>

#include "file_system_platform.h"
#include "line_reading.h"
#include "ovix/file_system.h"

namespace ovix_platform {

namespace {

// 100-nanosecond intervals from 1601-01-01 to 1970-01-01.
constexpr uint64_t unix_epoch_in_file_time = 116444736000000000ull;

uint64_t file_time_value(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

make_directory_result make_directory(const char* path, int) {
  if (::CreateDirectoryA(path, nullptr)) return make_directory_result::created;
  return ::GetLastError() == ERROR_ALREADY_EXISTS ? make_directory_result::already_exists
                                                  : make_directory_result::failed;
}

bool file_status(const char* path, ovix_file_info* info) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return false;
  // A device is neither a directory nor a regular file; every other entry that is not a directory
  // counts as regular.
  const bool directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool device = (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0;
  info->is_directory = directory ? 1 : 0;
  info->is_regular_file = (!directory && !device) ? 1 : 0;
  info->size = static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  const int64_t since_epoch = static_cast<int64_t>(file_time_value(data.ftLastWriteTime) - unix_epoch_in_file_time);
  // Dividing by ten million turns 100-nanosecond intervals into whole seconds, the unit the POSIX
  // side stores.
  info->modification_time = since_epoch / 10000000;
  return true;
}

bool sync_file(FILE* stream) {
  // _get_osfhandle yields INVALID_HANDLE_VALUE for a bad descriptor, which the check below turns
  // into false; only the operating system's buffers are flushed here.
  const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
  return handle != INVALID_HANDLE_VALUE && ::FlushFileBuffers(handle);
}

// NTFS journals directory changes; a renamed file's entry needs no flush of its own.
bool sync_directory(const char*) { return true; }

bool truncate_file(const char* path, int64_t size) {
  HANDLE file = ::CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER end;
  LARGE_INTEGER at;
  at.QuadPart = size;
  // The && chain stops at the first failure, so a file shorter than size is left untouched; the
  // handle is closed on every path.
  const bool ok = ::GetFileSizeEx(file, &end) && end.QuadPart >= size &&
                  ::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
  ::CloseHandle(file);
  return ok;
}

bool replace_file(const char* source, const char* destination) {
  // MOVEFILE_REPLACE_EXISTING lets the move overwrite destination, and MOVEFILE_WRITE_THROUGH
  // makes the call return only after the move is on disk.
  return ::MoveFileExA(source, destination, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool names_ignore_case() { return true; }

int read_line(FILE* stream, char* buffer, int limit) {
  _lock_file(stream);
  const int stored = read_line_characters([stream] { return _getc_nolock(stream); }, buffer, limit);
  _unlock_file(stream);
  return stored;
}

uint64_t microseconds_since_epoch() {
  static LARGE_INTEGER frequency;
  static LARGE_INTEGER start_count;
  // The lambda runs once, on the first call, and also fills frequency and start_count, so they are
  // set before the code below reads them.
  static const uint64_t anchor = [] {
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&start_count);
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    return (file_time_value(now) - unix_epoch_in_file_time) / 10;
  }();
  LARGE_INTEGER count;
  ::QueryPerformanceCounter(&count);
  const uint64_t ticks = static_cast<uint64_t>(count.QuadPart - start_count.QuadPart);
  const uint64_t per_second = static_cast<uint64_t>(frequency.QuadPart);
  // Splitting ticks into whole seconds and a remainder keeps ticks * 1000000 from overflowing.
  // With 10000000 ticks per second and 25000000 ticks, this adds 2 * 1000000 + 5000000 * 1000000 /
  // 10000000 = 2500000 microseconds.
  return anchor + (ticks / per_second) * 1000000u + (ticks % per_second) * 1000000u / per_second;
}

uint32_t tick_count_ms() { return ::GetTickCount(); }

uint32_t process_id() { return ::GetCurrentProcessId(); }

}  // namespace ovix_platform
