/*
 * Starts the child with posix_spawn and tracks it by its pid and a reaped flag. kill and the
 * destructor end it with SIGKILL and then wait for it, blocking, while alive polls with a wait
 * that does not block. Once the child has been reaped, running reports false, so no later call
 * signals or waits on a pid the system may already have handed to another process.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>

#include "child_process.h"

extern char** environ;

struct child_process::impl {
  pid_t pid = -1;
  bool reaped = false;
};

child_process::child_process(const std::string& program, const std::vector<std::string>& arguments)
    : impl_(new impl) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The argv pointers point into program and arguments, which outlive this call; on failure the
  // pid goes back to -1 so that running reports false.
  if (posix_spawn(&impl_->pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) impl_->pid = -1;
}

child_process::~child_process() {
  kill();
  delete impl_;
}

bool child_process::running() const { return impl_->pid > 0 && !impl_->reaped; }

void child_process::kill() {
  if (!running()) return;
  ::kill(impl_->pid, SIGKILL);
  int status;
  // The blocking wait reaps the child, so no zombie is left behind and the reaped flag can be set.
  waitpid(impl_->pid, &status, 0);
  impl_->reaped = true;
}

bool child_process::alive() {
  if (!running()) return false;
  int status;
  // Only a wait that returns this pid means the child ended; 0 means it is still running and
  // leaves the flag unset.
  if (waitpid(impl_->pid, &status, WNOHANG) == impl_->pid) impl_->reaped = true;
  return !impl_->reaped;
}

std::string program_beside_self(const std::string& name) {
  char self[PATH_MAX];
  // readlink does not terminate its result, so the returned length bounds the copy, and one byte
  // of the buffer is kept spare; on failure the bare name is returned unchanged.
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return name;
  std::string path(self, static_cast<size_t>(length));
  return path.substr(0, path.find_last_of('/') + 1) + name;
}
