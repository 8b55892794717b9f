// The POSIX lock file: where it lives, and that a started program never
// inherits it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "talvex/instance_lock.h"

// posix_spawn is given the test's own environment, so the spawned program also sees the temporary
// TMPDIR.
extern char** environ;

namespace {

class InstanceLockPosix : public testing::Test {
 protected:
  // Every test gets a new directory, and TMPDIR points at it so the lock file is created where the
  // test can inspect and remove it. The old TMPDIR, or the fact that there was none, is saved for
  // TearDown.
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/talvex-lock-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    const char* saved = std::getenv("TMPDIR");
    had_tmpdir_ = saved != nullptr;
    if (saved) saved_tmpdir_ = saved;
    setenv("TMPDIR", dir_.c_str(), 1);
  }
  // TMPDIR is returned to exactly its earlier state, including being unset, before the directory
  // is removed together with its contents.
  void TearDown() override {
    if (had_tmpdir_) {
      setenv("TMPDIR", saved_tmpdir_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    EXPECT_EQ(0, std::system(("rm -rf '" + dir_ + "'").c_str()));
  }

  std::string dir_, saved_tmpdir_;
  bool had_tmpdir_ = false;
};

TEST_F(InstanceLockPosix, LockFileIsNamedAfterTheLockInTmpdir) {
  tvu_instance_lock lock;
  ASSERT_EQ(tvu_instance_lock::held, lock.acquire("talvex_updater_lock.tmp"));
  struct stat st;
  EXPECT_EQ(0, stat((dir_ + "/talvex_updater_lock.tmp").c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(InstanceLockPosix, AProgramStartedByTheHolderDoesNotKeepTheLock) {
  // A holder starts a long-running program, then ends without releasing the
  // lock, as the updater does when it hands over to an elevated copy.
  int report[2];
  ASSERT_EQ(0, pipe(report));
  // The holder runs as a forked child so that its exit closes its own descriptors. Only a
  // descriptor that /bin/sleep inherited could still keep the lock afterwards.
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    tvu_instance_lock lock;
    pid_t sleeper = -1;
    if (lock.acquire("inherit.lock") == tvu_instance_lock::held) {
      char sleep_path[] = "/bin/sleep";
      char seconds[] = "30";
      char* argv[] = {sleep_path, seconds, nullptr};
      // If spawning fails, sleeper stays -1, which the parent's ASSERT_GT then reports.
      if (posix_spawn(&sleeper, sleep_path, nullptr, nullptr, argv, environ) != 0) sleeper = -1;
    }
    const ssize_t written = write(report[1], &sleeper, sizeof sleeper);
    // _exit skips the atexit handlers and stdio flushing inherited from the test process. Exit
    // code 1 reports a short write on the pipe.
    _exit(written == sizeof sleeper ? 0 : 1);
  }
  // With its own write end closed, the parent's read returns 0 if the child dies without
  // reporting, instead of blocking.
  close(report[1]);
  pid_t sleeper = -1;
  ASSERT_EQ(static_cast<ssize_t>(sizeof sleeper), read(report[0], &sleeper, sizeof sleeper));
  close(report[0]);
  ASSERT_GT(sleeper, 0);
  int status = 0;
  waitpid(holder, &status, 0);
  EXPECT_EQ(0, status);

  tvu_instance_lock next;
  // This acquire can succeed only while sleep is still running if sleep did not inherit the lock.
  EXPECT_EQ(tvu_instance_lock::held, next.acquire("inherit.lock"));
  kill(sleeper, SIGKILL);
}

TEST_F(InstanceLockPosix, ALinkInPlaceOfTheFileIsRefused) {
  // The link points at a path that does not exist. acquire must refuse it and must not create that
  // path through the link.
  ASSERT_EQ(0, symlink((dir_ + "/elsewhere").c_str(), (dir_ + "/planted.lock").c_str()));
  tvu_instance_lock lock;
  EXPECT_EQ(tvu_instance_lock::unavailable, lock.acquire("planted.lock"));
  struct stat st;
  EXPECT_NE(0, stat((dir_ + "/elsewhere").c_str(), &st));  // nothing created through the link
}

}  // namespace
