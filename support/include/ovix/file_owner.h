// Owner of one stdio stream: the stream is closed when the owner goes, unless
// it was released or closed before. close() is there for callers that must
// know whether the buffered bytes reached the file (fclose's result).
#pragma once

#include <cstdio>

class ovix_file_owner {
 public:
  ovix_file_owner() = default;
  explicit ovix_file_owner(std::FILE* stream) : stream_(stream) {}
  ~ovix_file_owner() { reset(); }

  ovix_file_owner(ovix_file_owner&& other) noexcept : stream_(other.release()) {}
  ovix_file_owner& operator=(ovix_file_owner&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ovix_file_owner(const ovix_file_owner&) = delete;
  ovix_file_owner& operator=(const ovix_file_owner&) = delete;

  std::FILE* get() const { return stream_; }
  explicit operator bool() const { return stream_ != nullptr; }

  // Hands the stream over; the owner holds none after.
  std::FILE* release() {
    std::FILE* stream = stream_;
    stream_ = nullptr;
    return stream;
  }

  // Closes the stream held (its result unseen) and takes stream instead.
  void reset(std::FILE* stream = nullptr) {
    std::FILE* old = stream_;
    stream_ = stream;
    if (old) std::fclose(old);
  }

  // Closes the stream held: fclose's result (0, or EOF when buffered bytes
  // could not be written); 0 when none is held. The owner holds none after.
  int close() {
    std::FILE* stream = release();
    return stream ? std::fclose(stream) : 0;
  }

 private:
  std::FILE* stream_ = nullptr;
};
