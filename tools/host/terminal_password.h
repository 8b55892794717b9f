// Reading a password from the controlling terminal without echoing it.
#pragma once

#include <string>

// Prints prompt on the terminal and reads one line. False when there is no terminal.
bool talvex_read_terminal_password(const char* prompt, std::string& password);
