// The volume a folder lies on: how much space is free there, and whether two
// folders share it (a rename between them moves the file; between volumes it
// would have to copy, which the install phase never does).
#pragma once

#include <cstdint>

// The bytes this user may still write on the volume holding folder (quotas
// counted where the system applies them). 1 and *free_bytes set on success.
int ovix_volume_free_bytes(const char* folder, uint64_t* free_bytes);

enum class ovix_volume_match { same, different, unknown };

// Whether two existing folders (or files) lie on the same volume; unknown when
// either cannot be examined.
ovix_volume_match ovix_same_volume(const char* a, const char* b);
