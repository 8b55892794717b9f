/*
 * Reads the updater's command-line options into the run settings and prints the usage text. A
 * return of 1 lets the caller go on with the run. A return of 0, after -h or an unknown option,
 * means the caller stops. Each option only ever sets its flag to 1, so repeating an option changes
 * nothing.
 */
#include "talvex/command_line.h"

#include <cstdio>

#include "ovix/words.h"

void tvu_print_usage(const char* program_path) {
  std::printf("Usage:  %s [-h]       - this help\n", program_path);
  std::printf("Usage:  %s [-v]       - be more verbose\n", program_path);
  std::printf("Usage:  %s [-q]       - don't display certain startup messages\n", program_path);
  std::printf("Usage:  %s [-a]       - run with admin permissions\n", program_path);
  std::printf("\n");
}

int tvu_parse_command_line(int argc, const char* const* argv, tvu_run_settings* settings) {
  // With no arguments, or a null argv[0], the usage text shows an empty program path.
  settings->program_path = argc > 0 && argv[0] ? argv[0] : "";
  // Reading stops at argc or at the first null entry, whichever comes first.
  for (int i = 1; i < argc && argv[i]; ++i) {
    const char* option = argv[i];
    if (words_equal_nocase(option, "-h")) {
      tvu_print_usage(settings->program_path);
      // Options after -h are never read.
      return 0;
    } else if (words_equal_nocase(option, "-q")) {
      settings->quiet = 1;
    } else if (words_equal_nocase(option, "-v")) {
      settings->verbose = 1;
    } else if (words_equal_nocase(option, "-a")) {
      settings->admin = 1;
    } else {
      std::printf("Sorry, unknown option.\n");
      std::printf("\n");
      tvu_print_usage(settings->program_path);
      return 0;
    }
  }
  // Every option given was known.
  return 1;
}
