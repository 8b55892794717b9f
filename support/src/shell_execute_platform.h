// The platform's own shell start behind the seam of ovix/process.h
// (process_win32.cpp, process_posix.cpp).
#pragma once

#include <cstdint>

intptr_t ovix_platform_shell_execute(const char* verb, const char* file, const char* parameters);
