// The real program starts on POSIX: stand-ins for pkexec, sudo and xdg-open
// placed on PATH record how they were started and then linger, so the tests
// also see that nothing waits for them.
#include "ovix/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ovix/log.h"

namespace {

// Writes its pid, working directory and arguments to "<itself>.record", then sleeps.
const char stand_in_script[] =
    "#!/bin/sh\n"
    "PATH=/usr/bin:/bin\n"
    "{ echo $$; pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$0.record.tmp\"\n"
    "mv \"$0.record.tmp\" \"$0.record\"\n"
    "exec sleep 30\n";

class ProcessPosix : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so pattern holds the created path afterwards.
    char pattern[] = "/tmp/talvex-process-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    bin_ = dir_ + "/bin";
    ASSERT_EQ(0, mkdir(bin_.c_str(), 0755));
    const char* path = getenv("PATH");
    saved_path_ = path ? path : "";
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    saved_cwd_ = cwd;
    // Working from the temporary directory lets relative programs such as ./prog resolve inside
    // it.
    ASSERT_EQ(0, chdir(dir_.c_str()));
    ovix_set_log_sink(&ProcessPosix::sink, this);
  }

  void TearDown() override {
    ovix_set_log_sink(nullptr, nullptr);
    for (pid_t pid : lingering_) kill(pid, SIGKILL);
    setenv("PATH", saved_path_.c_str(), 1);
    EXPECT_EQ(0, chdir(saved_cwd_.c_str()));
    EXPECT_EQ(0, system(("rm -rf '" + dir_ + "'").c_str()));
  }

  static void sink(const char* text, uint32_t, int, void* self) {
    static_cast<ProcessPosix*>(self)->log_.push_back(text);
  }

  void write_file(const std::string& path, const std::string& content, mode_t mode) {
    // The temporary stream is flushed and closed at the end of the statement, before chmod runs.
    std::ofstream(path) << content;
    ASSERT_EQ(0, chmod(path.c_str(), mode));
  }
  void add_stand_in(const std::string& name) { write_file(bin_ + "/" + name, stand_in_script, 0755); }

  // The record of a stand-in's start: working directory, then its arguments.
  // Empty when it did not start within a few seconds.
  std::vector<std::string> record_of(const std::string& stand_in) {
    const std::string path = bin_ + "/" + stand_in + ".record";
    for (int i = 0; i < 500 && access(path.c_str(), F_OK) != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    if (std::getline(in, line)) lingering_.push_back(std::stoi(line));
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
  }

  // Checks only that the record exists, without waiting, for asserting that a helper did not
  // start.
  bool started(const std::string& stand_in) { return access((bin_ + "/" + stand_in + ".record").c_str(), F_OK) == 0; }

  std::string dir_, bin_, saved_path_, saved_cwd_;
  std::vector<pid_t> lingering_;
  std::vector<std::string> log_;
};

// Every failure message starts with this text, naming the Win32-style function even on POSIX.
constexpr char prefix[] = "Error in ovix_win32_exec_with_admin_permissions(), ";

TEST_F(ProcessPosix, ElevatedStartRunsTheProgramAgainThroughPkexecOrSudo) {
  const struct {
    const char* name;
    std::vector<const char*> helpers;  // stand-ins on PATH
    const char* program;
    const char* parameters;
    const char* expected_helper;
    std::vector<std::string> expected_args;  // "@" stands for the program's absolute path
  } cases[] = {
      {"pkexec preferred, working directory kept", {"pkexec", "sudo"}, "./prog", "-a -v", "pkexec",
       {"--keep-cwd", "@", "-a", "-v"}},
      {"sudo without pkexec", {"sudo"}, "./prog", "-a", "sudo", {"@", "-a"}},
      {"each word its own argument, no shell", {"sudo"}, "./prog", " -a\t-v  $HOME;x ", "sudo",
       {"@", "-a", "-v", "$HOME;x"}},
      {"empty parameters", {"sudo"}, "./prog", "", "sudo", {"@"}},
  };
  // prog is a minimal executable script; only its path matters.
  write_file(dir_ + "/prog", "#!/bin/sh\n", 0755);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* helper : {"pkexec", "sudo"}) {
      unlink((bin_ + "/" + helper).c_str());
      unlink((bin_ + "/" + helper + ".record").c_str());
    }
    for (const char* helper : c.helpers) add_stand_in(helper);
    setenv("PATH", bin_.c_str(), 1);

    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(1, ovix_win32_exec_with_admin_permissions(c.program, c.parameters));
    // A call that waited for the helper would take 30 s, so finishing under 20 s shows it does not
    // wait.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));  // the helper sleeps 30 s

    std::vector<std::string> expected = {dir_};
    // The program's absolute path is the working directory joined to "./prog", with the "./" kept.
    for (const std::string& arg : c.expected_args) expected.push_back(arg == "@" ? dir_ + "/./prog" : arg);
    EXPECT_EQ(expected, record_of(c.expected_helper));
    for (const char* helper : c.helpers) {
      if (std::string(helper) != c.expected_helper) {
        // When both are present pkexec is preferred, so sudo must not have run.
        EXPECT_FALSE(started(helper)) << helper;
      }
    }
  }
  EXPECT_TRUE(log_.empty());
  // The intermediate child is reaped and the started program is not our child.
  EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG));
  EXPECT_EQ(ECHILD, errno);
}

TEST_F(ProcessPosix, ProgramFoundOnPathIsPassedWithItsFullPath) {
  add_stand_in("sudo");
  // A name without a slash is looked up on PATH and handed to sudo as bin/talvex-updater.
  write_file(bin_ + "/talvex-updater", "#!/bin/sh\n", 0755);
  setenv("PATH", bin_.c_str(), 1);
  EXPECT_EQ(1, ovix_win32_exec_with_admin_permissions("talvex-updater", "-a"));
  EXPECT_EQ((std::vector<std::string>{dir_, bin_ + "/talvex-updater", "-a"}), record_of("sudo"));
}

TEST_F(ProcessPosix, FailedStartsAreLoggedLikeTheShellResults) {
  const struct {
    const char* name;
    const char* helper_content;  // written as bin/pkexec when not null
    std::string path;
    const char* program;
    const char* message;
  } cases[] = {
      {"no pkexec and no sudo", nullptr, bin_, "./prog",
       "There is no application associated with the given file name extension."},
      {"missing program", stand_in_script, bin_, "./missing", "The specified file was not found."},
      {"missing program on PATH", stand_in_script, bin_, "missing", "The specified file was not found."},
      {"path through a file", stand_in_script, bin_, "./prog/x", "The specified path was not found."},
      {"program not executable", stand_in_script, bin_, "./plain", "The operating system denied access to the specified file."},
      {"helper that is no program", "garbage without an interpreter line", bin_, "./prog", "The .exe file is invalid."},
      {"relative PATH entries are never searched", stand_in_script, ".:bin:", "./prog",
       "There is no application associated with the given file name extension."},
  };
  write_file(dir_ + "/prog", "#!/bin/sh\n", 0755);
  write_file(dir_ + "/plain", "#!/bin/sh\n", 0644);
  // Even root may not execute a file that has no execute bit at all.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unlink((bin_ + "/pkexec").c_str());
    unlink((bin_ + "/pkexec.record").c_str());
    // With null content no pkexec exists, and this test never writes sudo, so no helper is found.
    if (c.helper_content) write_file(bin_ + "/pkexec", c.helper_content, 0755);
    // ".:bin:" holds only relative and empty entries; bin/pkexec exists relative to the working
    // directory, yet the case expects it not to be found.
    setenv("PATH", c.path.c_str(), 1);
    log_.clear();
    EXPECT_EQ(0, ovix_win32_exec_with_admin_permissions(c.program, "-a"));
    ASSERT_EQ(1u, log_.size());
    // Each failure maps to one of the shell result messages and is logged exactly once.
    EXPECT_EQ(std::string(prefix) + c.message, log_[0]);
    EXPECT_FALSE(started("pkexec"));
  }
}

TEST_F(ProcessPosix, OpenDocumentUsesXdgOpen) {
  write_file(dir_ + "/changelog.txt", "news\n", 0644);
  write_file(dir_ + "/-notes.txt", "news\n", 0644);
  add_stand_in("xdg-open");
  setenv("PATH", bin_.c_str(), 1);
  EXPECT_EQ(1, ovix_shell_open_document("changelog.txt"));
  EXPECT_EQ((std::vector<std::string>{dir_, "changelog.txt"}), record_of("xdg-open"));

  unlink((bin_ + "/xdg-open.record").c_str());
  EXPECT_EQ(1, ovix_shell_open_document("-notes.txt"));  // never read as an option
  // A name beginning with '-' is passed as ./-notes.txt, so xdg-open cannot take it as an option.
  EXPECT_EQ((std::vector<std::string>{dir_, "./-notes.txt"}), record_of("xdg-open"));

  unlink((bin_ + "/xdg-open.record").c_str());
  // A document that does not exist is refused without starting xdg-open.
  EXPECT_EQ(0, ovix_shell_open_document("missing.txt"));
  setenv("PATH", "/nonexistent", 1);
  // With no xdg-open on PATH the call fails as well; neither failure logs anything.
  EXPECT_EQ(0, ovix_shell_open_document("changelog.txt"));
  EXPECT_FALSE(started("xdg-open"));
  EXPECT_TRUE(log_.empty());
}

// Points standard output at fd for the life of the object.
class stdout_redirect {
 public:
  // dup keeps the original standard output open, so the destructor can put it back.
  explicit stdout_redirect(int fd) : saved_(dup(STDOUT_FILENO)) {
    // Flushing first keeps output buffered for the earlier target out of the new one.
    std::fflush(stdout);
    dup2(fd, STDOUT_FILENO);
  }
  ~stdout_redirect() {
    // Flushes what was written during the object's life to the redirected descriptor before
    // switching back.
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

TEST_F(ProcessPosix, ConsoleTitleIsATerminalEscapeOnlyOnATerminal) {
  // A pseudo-terminal pair: writes to the slave side can be read from the master, and the
  // redirected stdout is a terminal.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(0, grantpt(master));
  ASSERT_EQ(0, unlockpt(master));
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  {
    stdout_redirect to_terminal(terminal);
    EXPECT_NE(0, ovix_set_console_title("Talvex Updater"));
  }
  char buffer[64] = {};
  const ssize_t got = read(master, buffer, sizeof buffer - 1);
  // ESC ] 0 ; title BEL is the xterm sequence that sets the window title.
  EXPECT_EQ("\033]0;Talvex Updater\a", std::string(buffer, got > 0 ? static_cast<size_t>(got) : 0));
  close(terminal);
  close(master);

  const std::string file = dir_ + "/stdout.txt";
  const int plain = open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(plain, 0);
  {
    stdout_redirect to_file(plain);
    EXPECT_EQ(0, ovix_set_console_title("Talvex Updater"));
  }
  struct stat st;
  ASSERT_EQ(0, fstat(plain, &st));
  // On a plain file nothing is written and the call returns 0.
  EXPECT_EQ(0, st.st_size);
  close(plain);
}

}  // namespace
