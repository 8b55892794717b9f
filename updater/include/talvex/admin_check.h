// Whether this process holds administrator rights, as the update run asks:
// ovix_user_is_admin, unless a test program put its own answer here.
#pragma once

extern int (*tvu_user_is_admin)();
