// Collects the library's diagnostics while it lives, so that tests can check
// which messages an operation logged; nothing is suppressed meanwhile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ovix/log.h"

struct logged_message {
  std::string text;
  uint32_t class_bits;
  int module;
};

class log_capture {
 public:
  log_capture() : saved_mask_(ovix_get_log_mask()) {
    ovix_set_log_mask(0);
    ovix_set_log_sink(&log_capture::receive, this);
  }
  ~log_capture() {
    ovix_set_log_sink(nullptr, nullptr);
    ovix_set_log_mask(saved_mask_);
  }
  log_capture(const log_capture&) = delete;
  log_capture& operator=(const log_capture&) = delete;

  const std::vector<logged_message>& messages() const { return messages_; }
  std::vector<std::string> texts() const {
    std::vector<std::string> result;
    for (const auto& m : messages_) result.push_back(m.text);
    return result;
  }
  // True when some message begins with prefix.
  bool logged(const std::string& prefix) const {
    for (const auto& m : messages_) {
      if (m.text.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
  }
  void clear() { messages_.clear(); }

 private:
  static void receive(const char* text, uint32_t class_bits, int module, void* self) {
    static_cast<log_capture*>(self)->messages_.push_back({text, class_bits, module});
  }

  uint32_t saved_mask_;
  std::vector<logged_message> messages_;
};
