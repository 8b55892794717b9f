// Starts, kills and reaps a child program for the crash-safety test.
#pragma once

#include <string>
#include <vector>

class child_process {
 public:
  // Starts program with arguments; running() tells whether that worked.
  child_process(const std::string& program, const std::vector<std::string>& arguments);
  ~child_process();
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  bool running() const;
  // Ends the child at once, as a crash or a power cut would, and reaps it.
  void kill();
  // True while the child has not ended by itself.
  bool alive();

 private:
  struct impl;
  impl* impl_;
};

// Path of a program built into the same folder as the running one.
std::string program_beside_self(const std::string& name);
