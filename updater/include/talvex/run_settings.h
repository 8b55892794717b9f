// The updater's process-wide run settings: set once by the command line, read
// by the update run and the console callbacks.
#pragma once

struct tvu_run_settings {
  int verbose;               // "-v": more messages, dots instead of percentages
  int quiet;                 // "-q": accepted; no output depends on it
  int admin;                 // "-a": started to run with administrator rights; never elevate again
  const char* program_path;  // argument 0: shown in the usage, started again when elevating
  int verify_sha256;         // the edition's setting: check downloads against SHA-256 hash texts
  const char* update_public_key;  // the edition's setting: minisign key of its update lists, or ""
  int update_list_max_age_days;   // the edition's setting: refuse older signed lists; 0 never
  const char* update_ca_certificates;  // the edition's setting: PEM text of extra CAs for https, or ""
  int parallel_transfers;              // the edition's setting: files in transfer at once
};

extern tvu_run_settings tvu_settings;
