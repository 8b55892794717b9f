#include <windows.h>

#include "ovix/file_move.h"

namespace {

// The errors with which Windows says the file is in use. A running program
// or a loaded library answers ERROR_ACCESS_DENIED to being overwritten or
// removed (its image is mapped), although it can be renamed; a file another
// program opened without FILE_SHARE_DELETE answers ERROR_SHARING_VIOLATION.
ovix_move_result result_of(BOOL done) {
  if (done) return ovix_move_result::moved;
  switch (::GetLastError()) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_ACCESS_DENIED:
    case ERROR_USER_MAPPED_FILE:
      return ovix_move_result::refused;
    default:
      return ovix_move_result::failed;
  }
}

}  // namespace

// Never MOVEFILE_COPY_ALLOWED: a copy to another volume could be cut off
// halfway, and the install phase relies on a move that happens whole or not.
ovix_move_result ovix_replace_file_in_one_step(const char* source, const char* destination) {
  return result_of(::MoveFileExA(source, destination, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
}

ovix_move_result ovix_move_file_to_new_name(const char* source, const char* destination) {
  return result_of(::MoveFileExA(source, destination, MOVEFILE_WRITE_THROUGH));
}

ovix_move_result ovix_remove_file(const char* path) { return result_of(::DeleteFileA(path)); }
