// POSIX side of the process helpers. Programs are started by a double fork and
// execv: no shell parses anything, each option is its own argument, nothing
// waits for the started program and no zombie is left behind. Failures are
// answered as the Windows shell answers them, so that they read the same.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ovix/process.h"
#include "process_platform.h"

namespace {

// Shell results (see ovix/process.h).
constexpr intptr_t shell_started = 33;
constexpr intptr_t shell_out_of_resources = 0;
constexpr intptr_t shell_file_not_found = 2;
constexpr intptr_t shell_path_not_found = 3;
constexpr intptr_t shell_access_denied = 5;
constexpr intptr_t shell_out_of_memory = 8;
constexpr intptr_t shell_bad_format = 11;
constexpr intptr_t shell_sharing_violation = 26;
constexpr intptr_t shell_no_association = 31;
constexpr intptr_t shell_unknown_failure = 1;

intptr_t shell_result_for_errno(int error) {
  switch (error) {
    case ENOENT:
      return shell_file_not_found;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return shell_path_not_found;
    case EACCES:
    case EPERM:
    case EISDIR:
      return shell_access_denied;
    case ENOMEM:
      return shell_out_of_memory;
    case EAGAIN:
    case EMFILE:
    case ENFILE:
      return shell_out_of_resources;
    case ENOEXEC:
      return shell_bad_format;
    case ETXTBSY:
      return shell_sharing_violation;
    default:
      return shell_unknown_failure;
  }
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

bool is_executable_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The executable called name in the absolute directories of PATH, or empty.
// Relative entries (".", empty) are skipped: the updater works in a directory
// that the update server fills, and must never run a program from there.
std::string find_in_path(const char* name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::string();
  for (const char* entry = path;;) {
    const char* end = std::strchr(entry, ':');
    const std::string directory(entry, end ? static_cast<size_t>(end - entry) : std::strlen(entry));
    if (!directory.empty() && directory[0] == '/') {
      const std::string candidate = directory + "/" + name;
      if (is_executable_file(candidate)) return candidate;
    }
    if (!end) return std::string();
    entry = end + 1;
  }
}

std::string current_directory() {
  std::vector<char> buffer(4096);
  while (!getcwd(buffer.data(), buffer.size())) {
    if (errno != ERANGE) return std::string();
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

// The program as an absolute path, so that it is found again after the
// privilege helper has replaced PATH. Returns a shell result.
intptr_t resolve_program(const char* program, std::string* resolved) {
  if (!program || !*program) return shell_file_not_found;
  if (std::strchr(program, '/')) {
    *resolved = program[0] == '/' ? std::string(program) : current_directory() + "/" + program;
  } else {
    *resolved = find_in_path(program);
    if (resolved->empty()) return shell_file_not_found;
  }
  struct stat st;
  if (stat(resolved->c_str(), &st) != 0) return shell_result_for_errno(errno);
  if (!S_ISREG(st.st_mode)) return shell_access_denied;
  if (access(resolved->c_str(), X_OK) != 0) return shell_result_for_errno(errno);
  return shell_started;
}

void append_words(std::vector<std::string>* args, const char* text) {
  if (!text) return;
  for (const char* p = text; *p;) {
    while (is_blank(*p)) ++p;
    const char* start = p;
    while (*p && !is_blank(*p)) ++p;
    if (p != start) args->emplace_back(start, static_cast<size_t>(p - start));
  }
}

// Runs args[0] with args, detached: an intermediate child forks the program
// and exits at once, so this process reaps it right away and the program is
// adopted by init. A close-on-exec pipe carries an exec failure back.
intptr_t start_detached(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return shell_result_for_errno(errno);
  const pid_t child = fork();
  if (child < 0) {
    const int error = errno;
    close(report[0]);
    close(report[1]);
    return shell_result_for_errno(error);
  }
  if (child == 0) {
    // Only async-signal-safe calls from here on.
    close(report[0]);
    const pid_t program = fork();
    if (program == 0) execv(argv[0], argv.data());
    if (program > 0) _exit(0);
    const int error = errno;  // fork or execv failed
    const ssize_t ignored = write(report[1], &error, sizeof error);
    (void)ignored;
    _exit(127);
  }
  close(report[1]);
  int error = 0;
  ssize_t got;
  do {
    got = read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  return got == static_cast<ssize_t>(sizeof error) ? shell_result_for_errno(error) : shell_started;
}

intptr_t run_as_administrator(const char* program, const char* parameters) {
  std::string resolved;
  const intptr_t found = resolve_program(program, &resolved);
  if (found != shell_started) return found;
  std::vector<std::string> args;
  const std::string pkexec = find_in_path("pkexec");
  if (!pkexec.empty()) {
    // pkexec would otherwise start the program in root's home directory.
    args = {pkexec, "--keep-cwd", resolved};
  } else {
    const std::string sudo = find_in_path("sudo");
    if (sudo.empty()) return shell_no_association;
    args = {sudo, resolved};
  }
  append_words(&args, parameters);
  return start_detached(args);
}

intptr_t open_document(const char* path, const char* parameters) {
  if (!path || !*path) return shell_file_not_found;
  struct stat st;
  if (stat(path, &st) != 0) return shell_result_for_errno(errno);
  const std::string opener = find_in_path("xdg-open");
  if (opener.empty()) return shell_no_association;
  // A name starting with '-' must not read as an option.
  const std::string document = path[0] == '-' ? std::string("./") + path : std::string(path);
  std::vector<std::string> args = {opener, document};
  append_words(&args, parameters);
  return start_detached(args);
}

class posix_process_platform final : public ovix_process_platform {
 public:
  intptr_t shell_execute(const char* verb, const char* file, const char* parameters) override {
    if (verb && std::strcmp(verb, "runas") == 0) return run_as_administrator(file, parameters);
    if (verb && std::strcmp(verb, "open") == 0) return open_document(file, parameters);
    return shell_no_association;
  }
};

}  // namespace

ovix_process_platform& ovix_real_process_platform() {
  static posix_process_platform platform;
  return platform;
}

int ovix_user_is_admin() { return geteuid() == 0 ? 1 : 0; }

int ovix_set_console_title(const char* title) {
  if (!title || !isatty(fileno(stdout))) return 0;
  // OSC 0 sets the terminal's window title; BEL ends the sequence.
  std::fprintf(stdout, "\033]0;%s\a", title);
  std::fflush(stdout);
  return 1;
}
