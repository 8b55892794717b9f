/*
 * Opens the controlling terminal directly, writes the prompt, turns echo off while one line is
 * read, then restores the saved settings and closes it. Reading stops at a line feed, at end of
 * input or an error, or after 4096 characters.
 */
#include "terminal_password.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

bool talvex_read_terminal_password(const char* prompt, std::string& password) {
  const int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) return false;
  (void)!write(terminal, prompt, std::char_traits<char>::length(prompt));
  termios saved;
  const bool has_attributes = tcgetattr(terminal, &saved) == 0;
  if (has_attributes) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ECHONL still echoes the line feed, so the cursor moves on after the hidden input.
    quiet.c_lflag |= ECHONL;
    tcsetattr(terminal, TCSAFLUSH, &quiet);
  }
  password.clear();
  bool ended = false;
  char c;
  // A password longer than this is not typed by hand.
  while (password.size() < 4096) {
    const ssize_t got = read(terminal, &c, 1);
    if (got <= 0 || c == '\n') {
      // Only a line feed that was read counts as an ending; end of input, a read error or the
      // length cap returns false.
      ended = got > 0;
      break;
    }
    password += c;
  }
  if (has_attributes) tcsetattr(terminal, TCSAFLUSH, &saved);
  close(terminal);
  return ended;
}
