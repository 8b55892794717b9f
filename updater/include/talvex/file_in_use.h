// A file in use: the install phase waits a little for the program holding
// the old version to let go, then gives up on the file (its staged copy stays
// for the next run) and names the programs that hold it.
#pragma once

#include "ovix/file_holders.h"
#include "ovix/fixed_string.h"
#include "talvex/file_replacement.h"

// About ten seconds in all from the first try: long enough for a scanner or
// a closing game to let go, short enough that a player is not left waiting
// on a program that stays open. The waits grow so that a file held for a
// moment costs a moment.
constexpr int tvu_in_use_wait_ms = 10000;
constexpr int tvu_in_use_first_pause_ms = 250;
constexpr int tvu_in_use_longest_pause_ms = 2000;

// Tries tvu_replace_installed_file until it no longer answers in_use or the
// wait is over; only in_use is tried again. The clock and the sleep are the
// platform's.
void tvu_replace_installed_file_waiting(tvu_install_platform& platform, const char* staged, const char* target,
                                        tvu_moved_aside_names& names, tvu_replacement* replacement);

// The line for a file that stayed in use, naming its holders as
// ovix_find_file_holders gave them:
//   File '<name>' is in use by <program> (process <id>).
//   File '<name>' is in use by <p1> (process <id1>), <p2> (process <id2>) and <p3> (process <id3>).
//   File '<name>' is in use by <p1> (process <id1>) and 3 other programs.   (more than capacity)
//   File '<name>' is in use by 300 programs.                                (too many to list)
//   File '<name>' is in use by another program.                             (the system could not say)
// A program without a name is "a program without a name".
void tvu_format_in_use_line(const char* name, const ovix_file_holders& holders, ovix_fixed_string& line);
