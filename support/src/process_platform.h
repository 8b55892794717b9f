// The product's own process platform (ovix/process.h), one per platform file
// (process_win32.cpp, process_posix.cpp).
#pragma once

#include "ovix/process.h"

// The real process platform; lives for the whole process.
ovix_process_platform& ovix_real_process_platform();
