#include <windows.h>

#include "ovix/file_move.h"

namespace {

// The errors with which Windows says the file is in use. A running program
// or a loaded library answers ERROR_ACCESS_DENIED to being overwritten or
// removed (its image is mapped), although it can be renamed; a file another
// program opened without FILE_SHARE_DELETE answers ERROR_SHARING_VIOLATION.
ovix_move_result result_of_error(DWORD error) {
  switch (error) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_ACCESS_DENIED:
    case ERROR_USER_MAPPED_FILE:
      return ovix_move_result::refused;
    default:
      return ovix_move_result::failed;
  }
}

ovix_move_result result_of(BOOL done) {
  return done ? ovix_move_result::moved : result_of_error(::GetLastError());
}

}  // namespace

// Never MOVEFILE_COPY_ALLOWED: a copy to another volume could be cut off
// halfway, and the install phase relies on a move that happens whole or not.
ovix_move_result ovix_replace_file_in_one_step(const char* source, const char* destination) {
  if (::MoveFileExA(source, destination, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return ovix_move_result::moved;
  const DWORD error = ::GetLastError();
  // A folder cannot be overwritten either (access denied), but it is no file
  // in use: moved aside, it would take the player's files in it along.
  const DWORD attributes = ::GetFileAttributesA(destination);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return ovix_move_result::failed;
  return result_of_error(error);
}

ovix_move_result ovix_move_file_to_new_name(const char* source, const char* destination) {
  return result_of(::MoveFileExA(source, destination, MOVEFILE_WRITE_THROUGH));
}

ovix_move_result ovix_remove_file(const char* path) {
  if (::DeleteFileA(path)) return ovix_move_result::moved;
  const DWORD error = ::GetLastError();
  // A read-only file (a game file shipped with the attribute, then moved
  // aside) is refused as if it were in use, and would stay forever. The
  // updater removes only its own files, so the attribute goes first; it comes
  // back when the file still cannot be removed.
  const DWORD attributes = ::GetFileAttributesA(path);
  if (error != ERROR_ACCESS_DENIED || attributes == INVALID_FILE_ATTRIBUTES ||
      !(attributes & FILE_ATTRIBUTE_READONLY) ||
      !::SetFileAttributesA(path, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)))
    return result_of_error(error);
  if (::DeleteFileA(path)) return ovix_move_result::moved;
  const DWORD second_error = ::GetLastError();
  ::SetFileAttributesA(path, attributes);
  return result_of_error(second_error);
}
