// The updater's outer shell: program entry, guarded run, summary and pause.
// Both editions run this code; they differ in tvu_edition only.
#pragma once

#include "talvex/update_stats.h"

struct tvu_edition {
  const char* console_title;
  const char* description_line;      // ends in "\n"
  const unsigned char* update_source;  // the built-in update source, enciphered (1024 bytes)
  // Whether downloads are checked against the list's SHA-256 hash texts; a
  // server whose 64-digit hash texts are something else turns it off.
  int verify_sha256;
  // The base64 line of the minisign public key that signs this edition's
  // update lists; empty for an edition that takes unsigned lists.
  const char* update_public_key;
  // Signed lists older than this many days are refused; 0 accepts any age.
  int update_list_max_age_days;
  // PEM text of CA certificates trusted beside the system's store when the
  // update server is https (private hosting); empty for none.
  const char* update_ca_certificates;
  // Files in transfer at once, over as many connections (1 to 8); 1 fetches
  // them one after another in list order.
  int parallel_transfers;
};

// The edition a program was built as; each edition target compiles its own definition.
extern const tvu_edition tvu_this_edition;

// The name of the single-instance lock.
extern const char tvu_instance_lock_name[];

// Sets the title, reads the command line and performs the guarded run.
// Returns the process exit code: 0 after a completed update, else 1.
int tvu_updater_main(int argc, const char* const* argv, const tvu_edition& edition);

// Takes the single-instance lock, runs the update, releases the lock, prints
// the summary and pauses. Returns 0 when the update run succeeded, else 1;
// returns 1 at once, without summary or pause, when the run says the process
// is to end (hand-over to an elevated copy, manifest not saved).
int tvu_guarded_run(const unsigned char* update_source);

// The summary of a completed run; may open "changelog.txt" of the current directory.
void tvu_print_summary(const tvu_update_stats& stats);

// "Press return to continue." and one character (or the end) of standard input.
void tvu_pause();
