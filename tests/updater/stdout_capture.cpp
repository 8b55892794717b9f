/*
 * Sends the process's standard output to a temporary file for the lifetime of a stdout_capture and
 * reads it back from there. The constructor flushes, keeps a duplicate of the real descriptor and
 * points the stdout descriptor at the file. The destructor flushes, restores the saved descriptor
 * and deletes the file. Because reading goes through the file, text() must flush first, while
 * flushed_text() shows only what has already reached the descriptor.
 */
#include "stdout_capture.h"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace {

#ifdef _WIN32
// On Windows the file is opened in binary mode so the C runtime does not translate line ends.
constexpr int binary_flag = O_BINARY;
int current_process_id() { return _getpid(); }
#else
constexpr int binary_flag = 0;
int current_process_id() { return getpid(); }
#endif

// The counter together with the process id gives each capture its own file name, both within a run
// and across test processes running at once.
std::atomic<int> g_next_capture{0};

}  // namespace

stdout_capture::stdout_capture() {
  path_ = (std::filesystem::temp_directory_path() /
           ("talvex-stdout-" + std::to_string(current_process_id()) + "-" + std::to_string(g_next_capture++)))
              .string();
  // Flushing before the redirect sends earlier buffered output to the real stdout rather than into
  // the capture.
  std::fflush(stdout);
  saved_fd_ = dup(fileno(stdout));
  const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | binary_flag, 0644);
  EXPECT_GE(fd, 0) << path_;
  dup2(fd, fileno(stdout));
  close(fd);
}

stdout_capture::~stdout_capture() {
  std::fflush(stdout);
  dup2(saved_fd_, fileno(stdout));
  close(saved_fd_);
  std::remove(path_.c_str());
}

std::string stdout_capture::flushed_text() const {
  std::ifstream in(path_, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string lines;
  for (size_t i = 0; i < text.size(); ++i) {
    // A CR is dropped only when an LF follows it, so "\r\n" reads as "\n" while a lone CR is kept.
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lines += text[i];
  }
  return lines;
}

std::string stdout_capture::text() const {
  std::fflush(stdout);
  return flushed_text();
}
