// Which names from an update list may be written under the installation
// directory. Shared by the update engine and the publisher, so that a
// maintainer cannot publish a list that the updater would refuse. The rule is
// the same on every platform: a list valid for one build is valid for all.
#pragma once

// Drops the leading slashes and backslashes of name, in place, so that the name
// counts from the installation directory. The list reader applies it to every
// entry: the shortened name is the one installed, recorded, pruned and reported.
void tvu_drop_leading_separators(char* name);

// 1 when name, after its leading slashes and backslashes are dropped, could
// reach outside the directory it is meant to stay in, names no plain file
// on Windows, has another spelling than its one, or is one of the updater's
// own files; "/" and "\" are both separators. Unsafe:
// - a colon anywhere (a drive prefix "C:x", an NTFS stream "a.txt:s");
// - a character below 0x20;
// - an empty segment ("a//b", "a/", and the empty name), which Windows and
//   POSIX both read as another spelling of a shorter name;
// - a segment of exactly two dots;
// - a segment ending in a dot or a blank (Windows drops them and so opens
//   another file than the one named; "." is such a segment too);
// - a segment that is a device name, in any letter case, alone or with any
//   extension: CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, COM and LPT with a
//   superscript 1, 2 or 3 (the Windows-1252 bytes 0xB9, 0xB2, 0xB3 or their
//   UTF-8 forms C2 B9, C2 B2, C2 B3), CONIN$, CONOUT$ ("aux.ogg",
//   "com1.txt.bak");
// - the updater's own files, in any letter case: a first segment "tmp" (the
//   temporary download folder) or of the form "update_*.lst*" (the manifest,
//   the exclude list, the list state file and their temporary siblings);
// - a name longer than tvu_manifest_name_max characters, which the manifest
//   could not record.
int tvu_is_unsafe_file_name(const char* name);
