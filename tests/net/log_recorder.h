// Records the library's diagnostics while it lives, so that tests can check
// which messages an operation logged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ovix/log.h"

struct recorded_log_message {
  std::string text;
  uint32_t class_bits;
  int module;
};

// Captures messages only between construction and destruction, and puts the caller's log mask back
// afterwards.
class log_recorder {
 public:
  // The mask is read before being zeroed so that the destructor can restore it.
  log_recorder() : saved_mask_(ovix_get_log_mask()) {
    ovix_set_log_mask(0);
    ovix_set_log_sink(&log_recorder::receive, this);
  }
  ~log_recorder() {
    // The sink is detached before the recorder's storage goes away, so later messages no longer
    // reach a dead object.
    ovix_set_log_sink(nullptr, nullptr);
    ovix_set_log_mask(saved_mask_);
  }
  // A copy's destructor would detach the sink and restore the mask while the original was still
  // recording.
  log_recorder(const log_recorder&) = delete;
  log_recorder& operator=(const log_recorder&) = delete;

  const std::vector<recorded_log_message>& messages() const { return messages_; }
  std::vector<std::string> texts() const {
    std::vector<std::string> texts;
    for (const auto& m : messages_) texts.push_back(m.text);
    return texts;
  }
  // 1 when some message begins with prefix.
  bool logged(const std::string& prefix) const {
    for (const auto& m : messages_) {
      // An empty prefix matches any message, and a text shorter than the prefix never matches.
      if (m.text.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
  }
  void clear() { messages_.clear(); }

 private:
  // Static because the sink is a plain function; self carries the instance registered in the
  // constructor.
  static void receive(const char* text, uint32_t class_bits, int module, void* self) {
    static_cast<log_recorder*>(self)->messages_.push_back({text, class_bits, module});
  }

  uint32_t saved_mask_;
  std::vector<recorded_log_message> messages_;
};
