// Catches what the code under test writes to standard output, at the level of
// the file descriptor, so tests can also see what has not been flushed yet.
#pragma once

#include <cstdio>
#include <string>

class stdout_capture {
 public:
  stdout_capture();
  ~stdout_capture();
  stdout_capture(const stdout_capture&) = delete;
  stdout_capture& operator=(const stdout_capture&) = delete;

  // What has reached standard output, without flushing its buffer first.
  std::string flushed_text() const;
  // Everything written so far (flushes first). Line ends read as "\n".
  std::string text() const;

 private:
  std::string path_;
  int saved_fd_ = -1;
};
