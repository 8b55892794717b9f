// The newest signed-list time an installation has accepted, kept in
// "update_list_state.lst" beside the manifest so that a server cannot hand
// an installation an older list again. The file holds one line,
// "timestamp:<decimal seconds>", and a line feed.
#pragma once

#include <cstdint>

extern const char tvu_list_state_file_name[];

// The state file's path for a manifest path: the same directory.
// Writes at most out_size bytes with the terminator; 0 when it does not fit.
int tvu_list_state_path(const char* manifest_path, char* out, int out_size);

// The stored time, or -1 when the file is missing, unreadable or not in its form.
int64_t tvu_read_list_state(const char* path);

// Replaces the file in one step (a temporary file beside it, renamed over it),
// so that a crash leaves the old time or the new one. 1 on success.
int tvu_write_list_state(const char* path, int64_t timestamp);
