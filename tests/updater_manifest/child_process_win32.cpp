/*
 * Starts the child with CreateProcessA and keeps its process and thread handles until the
 * destructor closes them, after kill has run. kill terminates the child with exit code 9 and waits
 * until it has really ended, and alive polls the process handle with a zero timeout. Here running
 * reports only whether the start worked, so it stays true after kill.
 */
#include <windows.h>

#include "child_process.h"

struct child_process::impl {
  PROCESS_INFORMATION process{};
  bool started = false;
};

namespace {

// Quotes one argument for the C runtime's command-line parser.
std::string quoted(const std::string& argument) {
  std::string result = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') result.append(backslashes * 2 + 1, '\\');
    else result.append(backslashes, '\\');
    backslashes = 0;
    result += c;
  }
  result.append(backslashes * 2, '\\');
  return result + "\"";
}

}  // namespace

child_process::child_process(const std::string& program, const std::vector<std::string>& arguments)
    : impl_(new impl) {
  std::string command_line = quoted(program);
  for (const auto& a : arguments) command_line += " " + quoted(a);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  // CreateProcessA takes the command line as a writable buffer, hence the pointer into the local
  // string rather than c_str.
  impl_->started = ::CreateProcessA(program.c_str(), &command_line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                    &startup, &impl_->process) != 0;
}

child_process::~child_process() {
  kill();
  if (impl_->started) {
    ::CloseHandle(impl_->process.hThread);
    ::CloseHandle(impl_->process.hProcess);
  }
  delete impl_;
}

bool child_process::running() const { return impl_->started; }

void child_process::kill() {
  if (!impl_->started) return;
  ::TerminateProcess(impl_->process.hProcess, 9);
  ::WaitForSingleObject(impl_->process.hProcess, INFINITE);
}

bool child_process::alive() {
  return impl_->started && ::WaitForSingleObject(impl_->process.hProcess, 0) == WAIT_TIMEOUT;
}

std::string program_beside_self(const std::string& name) {
  char self[MAX_PATH];
  // The returned length excludes the terminator, so it bounds the copy.
  const DWORD length = ::GetModuleFileNameA(nullptr, self, sizeof self);
  std::string path(self, length);
  // Either separator may be the last one in the path; the name gets ".exe" appended, so callers
  // pass it without the extension.
  return path.substr(0, path.find_last_of("\\/") + 1) + name + ".exe";
}
