/*
 * Tests the process-wide logger. A message prints only when at least one of its class bits lies
 * outside the mask, and class 0 never prints. The fixture helper sets the mask, captures standard
 * output and logs one line per class. TearDown puts the mask back to 0 and clears the process-wide
 * sink, so no test's settings reach the next one. Further tests check that a thread's own sink
 * takes that thread's messages, and that concurrent writers leave whole lines.
 */
#include "ovix/log.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Restores the process-wide mask and printing after each test.
class LogMessage : public testing::Test {
 protected:
  void TearDown() override {
    // Restores the starting mask of 0, under which every nonzero class prints again.
    ovix_set_log_mask(0);
    ovix_set_log_sink(nullptr, nullptr);
  }

  // What reaches standard output for each message class under the mask.
  static std::string printed(uint32_t mask, const std::vector<uint32_t>& classes) {
    ovix_set_log_mask(mask);
    testing::internal::CaptureStdout();
    for (uint32_t class_bits : classes) {
      const std::string text = "class " + std::to_string(class_bits);
      // Each text names its own class, so callers can compare output against the classes in call
      // order.
      ovix_log_message(text.c_str(), class_bits, ovix_module_support);
    }
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(LogMessage, MaskSuppressesOnlyWhenEveryBitIsMasked) {
  // Worked rule with mask 0x102: class 0x104 prints because bit 0x004 is unmasked, while 0x102,
  // 0x002 and 0x100 are fully covered and stay silent; an all-ones mask silences every class.
  const struct {
    uint32_t mask;
    uint32_t class_bits;
    bool printed;
  } cases[] = {
      {0x102, 0x102, false},
      {0x102, 0x104, true},
      {0x102, 0x002, false},
      {0x102, 0x100, false},
      {0x102, 0x001, true},
      {0x102, 0x020, true},
      {0x000, 0x001, true},   // the mask starts at 0: everything with a class prints
      {0x000, 0x000, false},  // class 0 never prints
      {0x102, 0x000, false},
      {0xFFFFFFFF, 0x080, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "mask 0x" << c.mask << " class 0x" << c.class_bits);
    // A suppressed message gives an empty capture; a printed one is its text plus the line feed
    // the logger appends.
    EXPECT_EQ(c.printed ? "class " + std::to_string(c.class_bits) + "\n" : "", printed(c.mask, {c.class_bits}));
  }
}

TEST_F(LogMessage, PrintsTextAndLineFeedInOrder) {
  // Under mask 0x102, only classes 1 and 4 have an unmasked bit, and they come out in call order.
  EXPECT_EQ("class 1\nclass 4\n", printed(0x102, {1, 2, 0x100, 4}));
}

TEST_F(LogMessage, ModuleDoesNotMatterAndMaskIsReadBack) {
  ovix_set_log_mask(0x102);
  // The getter returns the mask exactly as it was set.
  EXPECT_EQ(0x102u, ovix_get_log_mask());
  testing::internal::CaptureStdout();
  // The module plays no part in the decision; 0x104 prints because of bit 0x004.
  ovix_log_message("from the downloader", 0x104, ovix_module_downloader);
  ovix_log_message("hidden", 0x002, ovix_module_manifest);
  EXPECT_EQ("from the downloader\n", testing::internal::GetCapturedStdout());
}

// Collects what reaches a sink.
void collect(const char* text, uint32_t, int, void* lines) {
  // The last argument is the user pointer given at registration, here a vector of strings; class
  // and module are ignored.
  static_cast<std::vector<std::string>*>(lines)->push_back(text);
}

TEST_F(LogMessage, AThreadsOwnSinkTakesItsMessagesOnly) {
  std::vector<std::string> process_wide, own;
  ovix_set_log_sink(collect, &process_wide);
  ovix_set_log_mask(0x102);
  std::thread worker([&] {
    // Installed inside the worker, so it covers only that thread's messages.
    ovix_set_thread_log_sink(collect, &own);
    ovix_log_message("kept by the worker", 0x004, ovix_module_downloader);
    // The mask still applies before a thread sink sees a message: 0x002 under 0x102 is dropped.
    ovix_log_message("masked", 0x002, ovix_module_downloader);
    ovix_set_thread_log_sink(nullptr, nullptr);
    // With the thread sink cleared, the worker's messages fall back to the process-wide sink.
    ovix_log_message("after the worker's sink", 0x004, ovix_module_downloader);
  });
  worker.join();
  ovix_log_message("from the main thread", 0x001, ovix_module_support);
  EXPECT_EQ(std::vector<std::string>{"kept by the worker"}, own);
  EXPECT_EQ((std::vector<std::string>{"after the worker's sink", "from the main thread"}), process_wide);
}

TEST_F(LogMessage, LinesOfSeveralThreadsNeverTear) {
  constexpr int threads = 4;
  constexpr int lines = 2000;
  testing::internal::CaptureStdout();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([t] {
      for (int i = 0; i < lines; ++i) {
        const std::string text = "thread " + std::to_string(t) + " line " + std::to_string(i);
        ovix_log_message(text.c_str(), ovix_log_operation, ovix_module_downloader);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  std::istringstream printed(testing::internal::GetCapturedStdout());
  std::set<std::string> seen;
  for (std::string line; std::getline(printed, line);) {
    // A torn line would either not start with "thread " or hold a second "thread " later; both are
    // rejected.
    ASSERT_EQ(0u, line.find("thread ")) << line;
    ASSERT_EQ(std::string::npos, line.find("thread ", 1)) << line;
    seen.insert(line);
  }
  // Each text is unique by thread and index, so 4 × 2000 = 8000 distinct lines means none were
  // lost or merged.
  EXPECT_EQ(static_cast<size_t>(threads * lines), seen.size());
}

}  // namespace
