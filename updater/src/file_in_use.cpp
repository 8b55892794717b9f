/*
 * Retries replacing an installed file while another program holds it, and builds the console line
 * that names those holders. The retry loop sleeps between tries, doubling the pause up to a cap,
 * until the file is installed, another result comes back, or the total wait runs out. The line
 * lists the named holders, then a count for any others. Without named holders it falls back to a
 * bare count or a general phrase.
 */
#include "talvex/file_in_use.h"

#include <cstdio>

#include "talvex/install_platform.h"

void tvu_replace_installed_file_waiting(tvu_install_platform& platform, const char* staged, const char* target,
                                        tvu_moved_aside_names& names, tvu_replacement* replacement) {
  const uint64_t start = platform.steady_milliseconds();
  int pause = tvu_in_use_first_pause_ms;
  for (;;) {
    tvu_replace_installed_file(platform, staged, target, names, replacement);
    // Any result other than in_use ends the loop at once: installed, failed or moved aside.
    if (replacement->result != tvu_replacement_result::in_use) return;
    const uint64_t elapsed = platform.steady_milliseconds() - start;
    if (elapsed >= static_cast<uint64_t>(tvu_in_use_wait_ms)) return;
    const uint64_t left = static_cast<uint64_t>(tvu_in_use_wait_ms) - elapsed;
    // The last try comes at the end of the wait, not a whole pause later.
    platform.sleep_milliseconds(left < static_cast<uint64_t>(pause) ? static_cast<int>(left) : pause);
    // If the first pause were 100 and the cap 1000, the pauses would run 100, 200, 400, 800, 1000,
    // 1000 and so on.
    if (pause < tvu_in_use_longest_pause_ms) pause *= 2;
    if (pause > tvu_in_use_longest_pause_ms) pause = tvu_in_use_longest_pause_ms;
  }
}

namespace {

void append_holder(ovix_fixed_string& line, const ovix_file_holder& holder) {
  // A holder with an empty program name still gets a readable label.
  line.append(holder.program[0] ? holder.program : "a program without a name");
  char process[32];
  std::snprintf(process, sizeof process, " (process %lu)", static_cast<unsigned long>(holder.process_id));
  line.append(process);
}

}  // namespace

void tvu_format_in_use_line(const char* name, const ovix_file_holders& holders, ovix_fixed_string& line) {
  line.clear();
  line.append("File '").append(name).append("' is in use by ");
  char number[48];
  // No holder is named: the line gives the total when it is known, else "another program".
  if (holders.count <= 0) {
    if (holders.total > 0) {
      std::snprintf(number, sizeof number, "%d program%s.", holders.total, holders.total == 1 ? "" : "s");
      line.append(number);
    } else {
      line.append("another program.");
    }
    return;
  }
  // Holders counted but not listed; this is clamped at 0 if count exceeds total.
  const int others = holders.total > holders.count ? holders.total - holders.count : 0;
  for (int i = 0; i < holders.count; ++i) {
    // Two named and none other gives "A (process 1) and B (process 2)."; with three others it
    // gives "A (process 1), B (process 2) and 3 other programs.".
    if (i > 0) line.append(i == holders.count - 1 && others == 0 ? " and " : ", ");
    append_holder(line, holders.holders[i]);
  }
  if (others > 0) {
    std::snprintf(number, sizeof number, " and %d other program%s", others, others == 1 ? "" : "s");
    line.append(number);
  }
  line.append(".");
}
