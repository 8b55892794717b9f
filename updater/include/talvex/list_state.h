// The newest signed-list time an installation has accepted, per list key,
// kept in "update_list_state.lst" beside the manifest so that a server cannot
// hand an installation an older list again. Each edition signs with its own
// key, so two editions in one installation keep a time each. The file holds
// one line per key,
//   "key:<key id, 16 hexadecimal digits as minisign shows it> timestamp:<decimal seconds>",
// each ended by a line feed. The form of earlier editions, one line
// "timestamp:<seconds>" of no key, is read too: the first key whose verified
// list is not older adopts it; a key whose list is older than it leaves it for
// the key that wrote it, and keeps a line of its own.
#pragma once

#include <cstdint>
#include <vector>

#include "talvex/minisign_format.h"

extern const char tvu_list_state_file_name[];

struct tvu_list_state {
  struct key_time {
    unsigned char key_id[tvu_minisign_key_id_size];
    int64_t seconds;
  };
  // At most tvu_list_state::max_keys lines are read and kept.
  static constexpr int max_keys = 64;

  std::vector<key_time> keys;
  int64_t unkeyed_seconds = -1;  // the earlier one-line form; -1 when absent

  // The time a list signed by key_id at list_time is held against: the key's
  // own, else the unkeyed time when the list is not older than it, else -1.
  int64_t installed_time(const unsigned char* key_id, int64_t list_time) const;
  // Records the accepted list of key_id at list_time (the key's time never goes
  // back; an unkeyed time that installed_time used is adopted; a new key
  // beyond max_keys drops the key recorded first). 1 when the state changed.
  int record(const unsigned char* key_id, int64_t list_time);
};

// The state file's path for a manifest path: the same directory.
// Writes at most out_size bytes with the terminator; 0 when it does not fit.
int tvu_list_state_path(const char* manifest_path, char* out, int out_size);

// Reads the state file into *state. A missing or unreadable file, or one not
// in its form, reads as an empty state (as a fresh installation's). 1 when the
// file was read in its form.
int tvu_read_list_state(const char* path, tvu_list_state* state);

// Replaces the file in one step (a temporary file beside it, flushed to the
// disk, then renamed over it), so that a crash leaves the old state or the
// new one. 1 on success.
int tvu_write_list_state(const char* path, const tvu_list_state& state);
