// An owner of a C stream: the stream is closed when the owner goes, unless it
// was closed or released first.
#pragma once

#include <cstdio>

class file_owner {
 public:
  explicit file_owner(std::FILE* file = nullptr) : file_(file) {}
  ~file_owner() { reset(); }
  file_owner(file_owner&& other) noexcept : file_(other.release()) {}
  file_owner& operator=(file_owner&& other) noexcept {
    reset(other.release());
    return *this;
  }
  file_owner(const file_owner&) = delete;
  file_owner& operator=(const file_owner&) = delete;

  std::FILE* get() const { return file_; }
  explicit operator bool() const { return file_ != nullptr; }

  // Gives up the stream without closing it.
  std::FILE* release() {
    std::FILE* file = file_;
    file_ = nullptr;
    return file;
  }
  // Closes the stream held, if any, and holds file instead.
  void reset(std::FILE* file = nullptr) {
    if (file_ && file_ != file) std::fclose(file_);
    file_ = file;
  }
  // Closes the stream now and returns fclose's result, so that a caller sees a
  // write that failed only when the buffer went out; 0 when none was held.
  int close() {
    std::FILE* file = release();
    return file ? std::fclose(file) : 0;
  }

 private:
  std::FILE* file_;
};
