// Moving a file within one volume in one step, with the answer the install
// phase needs: whether the system refused because the file is in use (worth
// moving the old version aside, or waiting), or failed for another reason.
//
// Neither call ever copies: a move to another volume fails, so that a file
// is never half written at its destination. Paths are narrow texts in the
// system code page, as everywhere in the updater; both '/' and '\' separate.
#pragma once

enum class ovix_move_result {
  moved,
  // Windows refused because the file is in use: another program holds it
  // open without sharing deletion (a sharing or lock violation), or it is a
  // running program or loaded library that can be renamed but not overwritten
  // (access denied). An access denial for want of rights looks the same; the
  // move-aside that follows fails then, and tells them apart.
  refused,
  failed,  // any other reason (missing source, another volume, a full disk, ...)
};

// Replaces destination by source in one step, written through to the device
// where the platform allows (Windows: MoveFileExA with MOVEFILE_REPLACE_EXISTING
// and MOVEFILE_WRITE_THROUGH; POSIX: rename). The destination need not exist;
// a folder there fails (it is never taken for a file in use).
ovix_move_result ovix_replace_file_in_one_step(const char* source, const char* destination);

// Moves source to destination, which must not exist: an existing destination
// is never overwritten (Windows: MoveFileExA with MOVEFILE_WRITE_THROUGH only;
// POSIX: renameat2 with RENAME_NOREPLACE, else link and unlink).
ovix_move_result ovix_move_file_to_new_name(const char* source, const char* destination);

// Removes a file: refused while Windows holds it (a running program, a file
// open without delete sharing). A read-only file is removed too (Windows:
// its attribute is cleared first, and set again if removing still fails).
ovix_move_result ovix_remove_file(const char* path);
