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
// reach outside the directory it is meant to stay in, or names no plain file
// on Windows; "/" and "\" are both separators. Unsafe:
// - a colon anywhere (a drive prefix "C:x", an NTFS stream "a.txt:s");
// - a character below 0x20;
// - a segment of exactly two dots;
// - a segment ending in a dot or a blank (Windows drops them and so opens
//   another file than the one named; "." is such a segment too);
// - a segment that is a device name, in any letter case, alone or with any
//   extension: CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, CONIN$, CONOUT$
//   ("aux.ogg", "com1.txt.bak").
int tvu_is_unsafe_file_name(const char* name);
