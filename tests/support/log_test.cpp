#include "ovix/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Restores the process-wide mask and printing after each test.
class LogMessage : public testing::Test {
 protected:
  void TearDown() override {
    ovix_set_log_mask(0);
    ovix_set_log_sink(nullptr, nullptr);
  }

  // What reaches standard output for each message class under the mask.
  static std::string printed(uint32_t mask, const std::vector<uint32_t>& classes) {
    ovix_set_log_mask(mask);
    testing::internal::CaptureStdout();
    for (uint32_t class_bits : classes) {
      const std::string text = "class " + std::to_string(class_bits);
      ovix_log_message(text.c_str(), class_bits, ovix_module_support);
    }
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(LogMessage, MaskSuppressesOnlyWhenEveryBitIsMasked) {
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
    EXPECT_EQ(c.printed ? "class " + std::to_string(c.class_bits) + "\n" : "", printed(c.mask, {c.class_bits}));
  }
}

TEST_F(LogMessage, PrintsTextAndLineFeedInOrder) {
  EXPECT_EQ("class 1\nclass 4\n", printed(0x102, {1, 2, 0x100, 4}));
}

TEST_F(LogMessage, ModuleDoesNotMatterAndMaskIsReadBack) {
  ovix_set_log_mask(0x102);
  EXPECT_EQ(0x102u, ovix_get_log_mask());
  testing::internal::CaptureStdout();
  ovix_log_message("from the downloader", 0x104, ovix_module_downloader);
  ovix_log_message("hidden", 0x002, ovix_module_manifest);
  EXPECT_EQ("from the downloader\n", testing::internal::GetCapturedStdout());
}

}  // namespace
