// The single-instance lock between holders in this process; each open of the
// lock behaves like another process's.
#include "talvex/instance_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <system_error>
#include <string>

namespace {

// A name no other test run uses. Where the lock is a file in the temporary
// directory, the file goes with the name.
class unique_lock_name {
 public:
  unique_lock_name()
      : name_("talvex-test-lock-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())) {}
  ~unique_lock_name() {
    std::error_code ignored;
    for (const char* suffix : {"", "-a", "-b"}) {
      std::filesystem::remove(std::filesystem::temp_directory_path(ignored) / (name_ + suffix), ignored);
    }
  }
  const char* c_str() const { return name_.c_str(); }
  std::string operator+(const char* suffix) const { return name_ + suffix; }

 private:
  std::string name_;
};

TEST(InstanceLock, OneHolderAtATime) {
  const unique_lock_name name;
  tvu_instance_lock first;
  ASSERT_EQ(tvu_instance_lock::held, first.acquire(name.c_str()));
  EXPECT_TRUE(first.is_held());

  tvu_instance_lock second;
  EXPECT_EQ(tvu_instance_lock::busy, second.acquire(name.c_str()));
  EXPECT_FALSE(second.is_held());
  EXPECT_EQ(tvu_instance_lock::busy, second.acquire(name.c_str()));

  first.release();
  EXPECT_FALSE(first.is_held());
  EXPECT_EQ(tvu_instance_lock::held, second.acquire(name.c_str()));
  EXPECT_EQ(tvu_instance_lock::busy, first.acquire(name.c_str()));
}

TEST(InstanceLock, DestructionReleases) {
  const unique_lock_name name;
  {
    tvu_instance_lock scoped;
    ASSERT_EQ(tvu_instance_lock::held, scoped.acquire(name.c_str()));
  }
  tvu_instance_lock later;
  EXPECT_EQ(tvu_instance_lock::held, later.acquire(name.c_str()));
}

TEST(InstanceLock, DifferentNamesDoNotMeet) {
  const unique_lock_name name;
  tvu_instance_lock a, b;
  EXPECT_EQ(tvu_instance_lock::held, a.acquire((name + "-a").c_str()));
  EXPECT_EQ(tvu_instance_lock::held, b.acquire((name + "-b").c_str()));
}

}  // namespace
