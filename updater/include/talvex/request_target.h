// The request target under which the update server is asked for a file: the
// root path, "/" and the name, with every byte outside RFC 3986's unreserved
// characters, sub-delimiters, ':', '@' and '/' written as "%XX" (upper-case
// hexadecimal digits). So '%' is sent as "%25", '#' as "%23", '?' as "%3F" and
// a blank as "%20", and a server reads back exactly the name in the list. A
// '\' in the name separates folders as '/' does: it becomes '/' first.
#pragma once

#include "ovix/fixed_string.h"

// Appends the request target of name under root_path to target. 0 when it does
// not fit (target then holds what fitted, which must not be used).
int tvu_append_request_target(ovix_fixed_string& target, const char* root_path, const char* name);
