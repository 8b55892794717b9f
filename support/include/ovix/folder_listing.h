// The names in one folder, for sweeping files an earlier run left behind.
#pragma once

// Called once per name (never "." or ".."); the name is valid during the call.
typedef void (*ovix_folder_visit)(const char* name, void* context);

// Calls visit for each entry of folder, at most max_entries of them (a folder
// that holds more is cut there: the next call sees the rest once the first
// are gone). Returns the number visited, or -1 when the folder cannot be read
// (a missing folder included).
int ovix_list_folder(const char* folder, int max_entries, ovix_folder_visit visit, void* context);
