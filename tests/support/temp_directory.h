// A fresh directory under the system's temporary folder, removed with its
// contents when the object dies; for tests running in parallel.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

class temp_directory {
 public:
  explicit temp_directory(const std::string& tag = "t") {
    static std::atomic<unsigned> counter{0};
    std::mt19937_64 random(static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                           reinterpret_cast<uintptr_t>(this));
    const auto base = std::filesystem::temp_directory_path();
    for (;;) {
      path_ = base / ("talvex-" + tag + "-" + std::to_string(random() % 1000000000u) + "-" +
                      std::to_string(counter++));
      std::error_code error;
      if (std::filesystem::create_directory(path_, error)) break;
    }
  }
  ~temp_directory() {
    std::error_code error;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, error);
    std::filesystem::remove_all(path_, error);
  }
  temp_directory(const temp_directory&) = delete;
  temp_directory& operator=(const temp_directory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path with '/' separators, as the library builds paths.
  std::string generic() const { return path_.generic_string(); }
  std::string operator/(const std::string& relative) const { return (path_ / relative).generic_string(); }

  // Writes bytes to a file below the directory and returns its path.
  std::string write_file(const std::string& relative, const std::string& bytes) const {
    const auto file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file.generic_string();
  }

 private:
  std::filesystem::path path_;
};

// Makes a directory the current one while it lives.
class current_directory_scope {
 public:
  explicit current_directory_scope(const std::filesystem::path& directory)
      : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(directory);
  }
  ~current_directory_scope() {
    std::error_code error;
    std::filesystem::current_path(saved_, error);
  }
  current_directory_scope(const current_directory_scope&) = delete;
  current_directory_scope& operator=(const current_directory_scope&) = delete;

 private:
  std::filesystem::path saved_;
};
