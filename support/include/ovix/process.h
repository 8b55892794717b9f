// Privilege and process helpers: whether the process holds administrator
// rights, starting a program with administrator rights, opening a document
// with its application, and the console title.
//
// Programs are started through the shell (Windows) or as a direct execution
// without a shell (elsewhere, through pkexec, sudo and xdg-open); nothing
// waits for a started program.
#pragma once

#include <cstdint>

// 1 when the process holds administrator rights, else 0 (also on any failure).
// Windows: the token is an enabled member of the built-in Administrators
// group (an unelevated administrator holds it only for denial: 0).
// Elsewhere: the effective user id is 0.
int ovix_user_is_admin();

// Starts program with administrator rights and the parameter text (may be
// empty). Returns 1 when the start was accepted. Otherwise logs
// "Error in ovix_win32_exec_with_admin_permissions(), " and the reason with
// class 0x20, module 1, and returns 0.
// Elsewhere the program runs again through pkexec (keeping the working
// directory) or, without pkexec, through sudo; each blank-separated word of
// the parameter text is one argument.
int ovix_win32_exec_with_admin_permissions(const char* program, const char* parameters);

// Opens a document with the application associated with it ("open" verb;
// elsewhere xdg-open). Returns 1 when the start was accepted, else 0.
int ovix_shell_open_document(const char* path);

// Sets the console window title. Elsewhere the terminal's title is set by an
// escape sequence, and only when standard output is a terminal. Returns
// non-zero on success; callers may ignore it.
int ovix_set_console_title(const char* title);

// The process calls that tests steer, as one platform: the product's own
// lives in the platform files. Tests replace the whole platform; null restores
// the real one.
class ovix_process_platform {
 public:
  virtual ~ovix_process_platform() = default;
  // Every program start goes through this: performs verb ("runas", "open") on
  // file with parameters (may be null) and answers like the Windows shell: a
  // result above 32 means the start was accepted, 0 to 32 name the failure
  // (2 file not found, 5 access denied, 31 no application for this verb, ...).
  virtual intptr_t shell_execute(const char* verb, const char* file, const char* parameters) = 0;
};

// Installs platform for the program starts above (the elevated start and the
// document opener); null restores the real one.
void ovix_use_process_platform(ovix_process_platform* platform);
