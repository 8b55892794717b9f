// The updater's command line: "-h", "-q", "-v" and "-a", compared as words
// ignoring ASCII case ("-V" is "-v", and so is "-v" followed by a blank and more).
#pragma once

#include "talvex/run_settings.h"

// Reads argv[0] as the program path and the options into settings. Returns 1
// to go on, or 0 to stop after the usage ("-h", or an unknown option, which is
// also reported) has been printed. A null argument ends the scan.
int tvu_parse_command_line(int argc, const char* const* argv, tvu_run_settings* settings);

// Prints the four usage lines for program_path and a blank line.
void tvu_print_usage(const char* program_path);
