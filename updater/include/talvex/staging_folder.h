// The staging folder of an edition: where every selected file is downloaded
// and verified before the install phase moves it into place. It lies beside
// the temporary file ("tmp/staging-<16 hex>"), one per edition, so that one
// edition's staged files and journal are never taken for another's (the
// editions of a package share an installation and its tmp/ folder).
//
// Each listed name has a fixed staged name there, so that a later run finds
// what an earlier one left: "<24 hex>.staged" for the bytes and
// "<24 hex>.resume" for the resume record of a partial file, the hex being
// the start of the SHA-256 of the listed name.
#pragma once

#include <cstdint>
#include <string>

#include "ovix/fixed_string.h"
#include "talvex/staging_journal.h"

// The edition's staging folder beside temporary_file (its folder, or the
// current one): "<folder>/staging-<16 hex of the SHA-256 of the edition id>".
// False when the name does not fit.
bool tvu_staging_folder_name(const char* temporary_file, const tvu_edition_id& edition, ovix_fixed_string* folder);

// The folder of temporary_file ("." when it has none): where moved-aside
// files go.
void tvu_temporary_folder_name(const char* temporary_file, ovix_fixed_string* folder);

// The bare staged name of a listed name ("<24 hex>.staged").
std::string tvu_staged_name_of(const char* listed_name);
// The resume record's bare name beside a staged name ("<24 hex>.resume").
std::string tvu_resume_record_name_of(const std::string& staged_name);

// Whether the file at path holds exactly size bytes with the SHA-256 hash
// text (either letter case); the bytes are read to the end.
bool tvu_file_has_size_and_sha256(const char* path, int64_t size, const char* hash_text);

// Whether a file holds its listed bytes: the size always, and the SHA-256
// when check_sha256 is set and hash_text is a SHA-256 hash text.
bool tvu_file_matches_listing(const char* path, int64_t size, const char* hash_text, int check_sha256);

// Where a listed name is installed: inside target_directory (empty: the
// current one) always, leading separators do not make the name absolute.
ovix_fixed_string tvu_installed_path(const char* target_directory, const char* name);
