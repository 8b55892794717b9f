/*
 * Starts programs through the ovix_process_platform seam: a test may install its own platform,
 * otherwise the real one for this build answers. Both helpers pass a shell verb and read the
 * result as the Windows shell reports it. Only the administrator start logs a failure, with text
 * chosen by shell_failure_message.
 */
#include "ovix/process.h"

#include "ovix/fixed_string.h"
#include "ovix/log.h"
#include "process_platform.h"

namespace {

ovix_process_platform* g_installed_platform = nullptr;  // a test's, or null for the real one

ovix_process_platform& platform() {
  // Passing null to ovix_use_process_platform goes back to the real platform.
  return g_installed_platform ? *g_installed_platform : ovix_real_process_platform();
}

// The shell reports success with any value above 32.
bool shell_accepted(intptr_t result) { return result > 32; }

// Maps a failing shell result to its text; for example the POSIX side answers 2 for ENOENT, which
// reads as file not found. Codes not listed give Unknown error.
const char* shell_failure_message(intptr_t result) {
  switch (result) {
    case 0:
      return "The operating system is out of memory or resources.";
    case 2:
      return "The specified file was not found.";
    case 3:
      return "The specified path was not found.";
    case 5:
      return "The operating system denied access to the specified file.";
    case 8:
      return "There was not enough memory to complete the operation.";
    case 11:
      return "The .exe file is invalid.";
    case 26:
      return "A sharing violation occurred.";
    case 27:
      return "The file name association is incomplete or invalid.";
    case 28:
    case 29:
    case 30:
      return "DDE error of some sort.";
    case 31:
      return "There is no application associated with the given file name extension.";
    case 32:
      return "The specified DLL was not found.";
    default:
      return "Unknown error";
  }
}

}  // namespace

void ovix_use_process_platform(ovix_process_platform* platform) { g_installed_platform = platform; }

int ovix_win32_exec_with_admin_permissions(const char* program, const char* parameters) {
  const intptr_t result = platform().shell_execute("runas", program, parameters);
  if (shell_accepted(result)) return 1;
  ovix_fixed_string message("Error in ovix_win32_exec_with_admin_permissions(), ");
  message.append(shell_failure_message(result));
  ovix_log_message(message.text, ovix_log_short_hash, ovix_module_support);
  return 0;
}

int ovix_shell_open_document(const char* path) {
  return shell_accepted(platform().shell_execute("open", path, nullptr)) ? 1 : 0;
}
