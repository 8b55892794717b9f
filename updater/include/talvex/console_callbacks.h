// The console side of an update run: the three printers the update engine
// reports through. Verbose runs (tvu_settings.verbose) show a dot per
// received chunk and no percentages; other runs show a percentage at most
// once every 3 seconds and no dots. The engine calls them on its own thread
// only, never on a transfer's.
#pragma once

#include <cstdint>

// Prints text and a line feed. user_data is ignored.
void tvu_print_message(void* user_data, const char* text);

// Verbose runs only: "." per chunk, flushed at once; ".\n" when received reaches total.
void tvu_print_chunk_dot(void* user_data, long long received, long long total);

// "%5.1f%% complete.\n" with done * 100 / total (a total of 0 or less counts
// as 1), when at least 3 seconds passed since the last line; verbose runs
// print nothing but restart the 3 seconds all the same.
void tvu_print_progress_percentage(void* user_data, long long done, long long total);

// Starts the 3 seconds afresh; the update run calls it just before the engine runs.
// Both this and the percentage printer read the updater platform's clock.
void tvu_mark_progress_start();
