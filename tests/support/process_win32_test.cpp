// The real shell under Windows: the elevated start goes through ShellExecuteA
// with the "runas" verb and hands over the parameter text.
#include "ovix/process.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ovix/log.h"

namespace {

class ProcessWin32 : public testing::Test {
 protected:
  // Uses a directory in the temp folder named after the process id, reusing it if it already
  // exists. TearDown deletes the one output file and the directory.
  void SetUp() override {
    char temp[MAX_PATH];
    ASSERT_NE(0u, GetTempPathA(MAX_PATH, temp));
    dir_ = std::string(temp) + "talvex-process-" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryA(dir_.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    ovix_set_log_sink(&ProcessWin32::sink, this);
  }
  void TearDown() override {
    ovix_set_log_sink(nullptr, nullptr);
    DeleteFileA((dir_ + "\\runas.txt").c_str());
    RemoveDirectoryA(dir_.c_str());
  }

  static void sink(const char* text, uint32_t, int, void* self) {
    static_cast<ProcessWin32*>(self)->log_.push_back(text);
  }

  std::string dir_;
  std::vector<std::string> log_;
};

TEST_F(ProcessWin32, RunasStartsTheProgramWithTheParameters) {
  char system_dir[MAX_PATH];
  ASSERT_NE(0u, GetSystemDirectoryA(system_dir, MAX_PATH));
  // cmd.exe from the system directory runs "echo" elevated and redirects the output to a file,
  // showing which parameters arrived.
  const std::string cmd = std::string(system_dir) + "\\cmd.exe";
  const std::string out = dir_ + "\\runas.txt";
  DeleteFileA(out.c_str());
  EXPECT_EQ(1, ovix_win32_exec_with_admin_permissions(cmd.c_str(), ("/c echo -a -v>\"" + out + "\"").c_str()));
  std::string text;
  // Polls up to 1000 times at 10 ms, about 10 s, since the file may appear only after the call has
  // returned.
  for (int i = 0; i < 1000 && text.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(out);
    std::getline(in, text);
  }
  EXPECT_EQ("-a -v", text);
  EXPECT_TRUE(log_.empty());
}

TEST_F(ProcessWin32, MissingProgramIsLoggedAsFileNotFound) {
  const std::string missing = dir_ + "\\no-such-program.exe";
  EXPECT_EQ(0, ovix_win32_exec_with_admin_permissions(missing.c_str(), "-a"));
  ASSERT_EQ(1u, log_.size());
  EXPECT_EQ("Error in ovix_win32_exec_with_admin_permissions(), The specified file was not found.", log_[0]);
  // A missing document also gives a return of 0.
  EXPECT_EQ(0, ovix_shell_open_document((dir_ + "\\missing-changelog.txt").c_str()));
}

}  // namespace
