// The elevated start and the document opener as the shell sees them, through
// the process platform: which verb, file and parameters are asked for, and
// what each shell result turns into.
#include "ovix/process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ovix/log.h"

namespace {

struct shell_call {
  std::string verb;
  std::string file;
  std::string parameters;
  bool parameters_given;
};

// Records each verb, file and parameter request, keeping whether parameters were null, and answers
// with result. The default of 42 is above 32 and so counts as a success.
class fake_shell : public ovix_process_platform {
 public:
  intptr_t shell_execute(const char* verb, const char* file, const char* parameters) override {
    // A null parameter pointer is stored as empty text with parameters_given false, so tests can
    // tell null from empty.
    calls.push_back({verb, file, parameters ? parameters : "", parameters != nullptr});
    return result;
  }

  std::vector<shell_call> calls;
  intptr_t result = 42;
};

struct logged {
  std::string text;
  uint32_t class_bits;
  int module;
};

class ShellSeam : public testing::Test {
 protected:
  void SetUp() override {
    // Installs the fake shell for each test; TearDown passes null, which restores the real shell.
    ovix_use_process_platform(&shell_);
    ovix_set_log_sink(&ShellSeam::sink, this);
  }
  void TearDown() override {
    ovix_use_process_platform(nullptr);
    ovix_set_log_sink(nullptr, nullptr);
  }
  static void sink(const char* text, uint32_t class_bits, int module, void* self) {
    static_cast<ShellSeam*>(self)->log_.push_back({text, class_bits, module});
  }

  fake_shell shell_;
  std::vector<logged> log_;
};

TEST_F(ShellSeam, ElevatedStartAsksForRunasWithTheParameters) {
  const struct {
    const char* program;
    const char* parameters;
  } cases[] = {
      {"C:\\Talvex\\talvex-updater.exe", "-a -v"},
      {"talvex-updater", "-a"},
      {"updater with blanks.exe", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    shell_.calls.clear();
    // Each program is passed through unchanged, including a bare name and one with blanks. Empty
    // parameters still arrive as a non-null pointer.
    EXPECT_EQ(1, ovix_win32_exec_with_admin_permissions(c.program, c.parameters));
    ASSERT_EQ(1u, shell_.calls.size());
    EXPECT_EQ("runas", shell_.calls[0].verb);
    EXPECT_EQ(c.program, shell_.calls[0].file);
    EXPECT_TRUE(shell_.calls[0].parameters_given);
    EXPECT_EQ(c.parameters, shell_.calls[0].parameters);
  }
  EXPECT_TRUE(log_.empty());
}

TEST_F(ShellSeam, EveryFailedShellResultIsLoggedWithItsMessage) {
  const struct {
    intptr_t result;
    const char* message;
  } cases[] = {
      {0, "The operating system is out of memory or resources."},
      {2, "The specified file was not found."},
      {3, "The specified path was not found."},
      {5, "The operating system denied access to the specified file."},
      {8, "There was not enough memory to complete the operation."},
      {11, "The .exe file is invalid."},
      {26, "A sharing violation occurred."},
      {27, "The file name association is incomplete or invalid."},
      {28, "DDE error of some sort."},
      {29, "DDE error of some sort."},
      {30, "DDE error of some sort."},
      {31, "There is no application associated with the given file name extension."},
      {32, "The specified DLL was not found."},
      {1, "Unknown error"},
      {4, "Unknown error"},
      {12, "Unknown error"},
      {25, "Unknown error"},
      {-1, "Unknown error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    shell_.result = c.result;
    log_.clear();
    EXPECT_EQ(0, ovix_win32_exec_with_admin_permissions("prog.exe", "-a"));
    ASSERT_EQ(1u, log_.size());
    EXPECT_EQ(std::string("Error in ovix_win32_exec_with_admin_permissions(), ") + c.message, log_[0].text);
    // Every such failure is logged with class 0x20 and module 1.
    EXPECT_EQ(0x20u, log_[0].class_bits);
    EXPECT_EQ(1, log_[0].module);
  }
}

TEST_F(ShellSeam, ResultsAbove32AreAcceptedStarts) {
  // Any result above 32, up to large values such as 0x400000, counts as a started program and logs
  // nothing.
  for (intptr_t result : {33, 42, 0x400000}) {
    SCOPED_TRACE(result);
    shell_.result = result;
    EXPECT_EQ(1, ovix_win32_exec_with_admin_permissions("prog.exe", "-a"));
  }
  EXPECT_TRUE(log_.empty());
}

TEST_F(ShellSeam, OpeningADocumentAsksForOpenWithoutParameters) {
  EXPECT_EQ(1, ovix_shell_open_document("changelog.txt"));
  ASSERT_EQ(1u, shell_.calls.size());
  EXPECT_EQ("open", shell_.calls[0].verb);
  EXPECT_EQ("changelog.txt", shell_.calls[0].file);
  // Opening a document asks for the "open" verb with a null parameter pointer.
  EXPECT_FALSE(shell_.calls[0].parameters_given);

  shell_.result = 31;
  // Result 31 makes the call return 0 but, unlike the elevated start, logs nothing.
  EXPECT_EQ(0, ovix_shell_open_document("changelog.txt"));
  EXPECT_TRUE(log_.empty());  // nobody examines the answer
}

TEST_F(ShellSeam, NullRestoresTheRealShell) {
  // Null is installed before any call, so the fake records nothing.
  ovix_use_process_platform(nullptr);
  // The real shell finds no such document and refuses; the fake accepts all.
  EXPECT_EQ(0, ovix_shell_open_document("talvex-no-such-document.txt"));
  EXPECT_TRUE(shell_.calls.empty());
}

}  // namespace
