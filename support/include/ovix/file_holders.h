// Which programs hold a file open: the names and process ids the system
// gives for it, so that a message can say what to close.
#pragma once

#include <cstdint>

struct ovix_file_holder {
  static constexpr int program_capacity = 128;  // a longer name is cut
  uint32_t process_id;
  // The program's name as the system gives it (its description, else its
  // file name), in the system code page, without control characters.
  char program[program_capacity];
};

struct ovix_file_holders {
  static constexpr int capacity = 8;  // enough to name; the rest are only counted
  int count = 0;                      // held in holders, at most capacity
  int total = 0;                      // how many the system named; may exceed count
  ovix_file_holder holders[capacity] = {};
};

// Asks the system who holds path (a narrow path in the system code page).
// 1 when it answered, even with no holder; 0 when it cannot say, with
// *holders empty. Windows asks the Restart Manager (rstrtmgr.dll, bound from
// the system folder when first needed; Windows XP has none and Wine's answers
// nothing); POSIX always answers 0.
int ovix_find_file_holders(const char* path, ovix_file_holders* holders);
