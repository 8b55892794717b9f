// Which names from a remote list may be written under the installation
// directory. Shared by the update engine and the publisher, so that a
// maintainer cannot publish a list that the updater would refuse.
#pragma once

// 1 when name, after its leading slashes and backslashes are dropped, starts
// with a drive letter and a colon ("C:x", "/C:/x") or has a component of
// exactly two dots ("a/../x", "\..\x"), with "/" and "\" both separators.
// Such a name could reach outside the directory it is meant to stay in.
int tvu_is_unsafe_file_name(const char* name);
