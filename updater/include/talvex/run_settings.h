// The updater's process-wide run settings: set once by the command line, read
// by the update run and the console callbacks.
#pragma once

struct tvu_run_settings {
  int verbose;               // "-v": more messages, dots instead of percentages
  int quiet;                 // "-q": accepted; no output depends on it
  int admin;                 // "-a": started to run with administrator rights; never elevate again
  const char* program_path;  // argument 0: shown in the usage, started again when elevating
  int verify_sha256;         // the edition's setting: check downloads against SHA-256 hash texts
};

extern tvu_run_settings tvu_settings;
