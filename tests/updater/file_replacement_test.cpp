// The staged file takes the old version's place in one step, or the old
// version is moved aside first when Windows refuses; whatever fails, the
// installed name keeps the old version or the new one.
#include "talvex/file_replacement.h"

#include <gtest/gtest.h>

#include <cstring>

#include "fake_install_platform.h"

namespace {

using hold = fake_install_platform::hold;

// A fixed run id makes each aside path predictable: tmp/moved-aside.0123456789ab.<counter>.
constexpr char run_id[] = "0123456789ab";
constexpr char staged[] = "tmp/staged.1";
constexpr char target[] = "game/client.exe";

// target_hold is read only when target_held is true; failing lists the destinations whose moves
// fail for a reason other than use.
struct scenario {
  const char* what;
  bool target_exists;
  bool target_held;
  hold target_hold;
  bool staged_held;
  std::vector<std::string> failing;
  tvu_replacement_result expected;
  const char* installed_contents;  // at target afterwards; null: nothing there
  bool staged_kept;
  const char* aside_contents;  // at the reported aside path; null: none reported
};

class replacement_scenario : public testing::TestWithParam<scenario> {};

TEST_P(replacement_scenario, keeps_the_old_or_the_new_version) {
  const scenario& s = GetParam();
  fake_install_platform platform;
  platform.files[staged] = "new";
  if (s.target_exists) platform.files[target] = "old";
  if (s.target_held) platform.holds[target] = s.target_hold;
  if (s.staged_held) platform.holds[staged] = hold::open_unshared;
  // A failing target makes both the move in and the move back fail, while holds still take
  // precedence in replace_file.
  for (const auto& path : s.failing) platform.failing_destinations.insert(path);

  tvu_moved_aside_names names("tmp", run_id);
  tvu_replacement replacement;
  tvu_replace_installed_file(platform, staged, target, names, &replacement);

  EXPECT_EQ(s.expected, replacement.result) << s.what;
  if (s.installed_contents) {
    ASSERT_TRUE(platform.files.count(target)) << s.what;
    EXPECT_EQ(s.installed_contents, platform.files[target]) << s.what;
  } else {
    EXPECT_FALSE(platform.files.count(target)) << s.what;
  }
  // The staged file stays exactly when the replacement did not install it.
  EXPECT_EQ(s.staged_kept, platform.files.count(staged) == 1) << s.what;
  if (s.aside_contents) {
    ASSERT_TRUE(platform.files.count(replacement.aside_path.text)) << s.what << ": " << replacement.aside_path.text;
    EXPECT_EQ(s.aside_contents, platform.files[replacement.aside_path.text]) << s.what;
    // The first aside name of a run ends in counter 0.
    EXPECT_STREQ("tmp/moved-aside.0123456789ab.0", replacement.aside_path.text) << s.what;
  } else {
    EXPECT_EQ(0, replacement.aside_path.length) << s.what;
  }
  // Nothing but the staged file, the installed file and the reported aside file.
  size_t expected_files = (s.installed_contents ? 1 : 0) + (s.staged_kept ? 1 : 0) + (s.aside_contents ? 1 : 0);
  // Catches stray files, such as an aside copy left behind: in the running program case that is
  // target "new" plus aside "old", two files.
  EXPECT_EQ(expected_files, platform.files.size()) << s.what;
}

// Trace for the last case: replace over the running program is refused, the old file is renamed
// aside, moving the staged file in fails on the failing target, and moving the old file back fails
// too, so the target is empty and "old" sits at the aside path. For the held staged case, moving
// in is refused but moving back succeeds. The case names are built from the index.
INSTANTIATE_TEST_SUITE_P(
    cases, replacement_scenario,
    testing::Values(
        scenario{"a plain file", true, false, hold::open_unshared, false, {}, tvu_replacement_result::installed,
                 "new", false, nullptr},
        scenario{"a new file", false, false, hold::open_unshared, false, {}, tvu_replacement_result::installed, "new",
                 false, nullptr},
        // The running program keeps its image under the aside name until it ends.
        scenario{"a running program", true, true, hold::running_program, false, {},
                 tvu_replacement_result::installed, "new", false, "old"},
        scenario{"a file held open without delete sharing", true, true, hold::open_unshared, false, {},
                 tvu_replacement_result::in_use, "old", true, nullptr},
        // A scanner reading the staged file: the old version goes back.
        scenario{"a running program and a held staged file", true, true, hold::running_program, true, {},
                 tvu_replacement_result::in_use, "old", true, nullptr},
        scenario{"a move that fails for another reason", true, false, hold::open_unshared, false, {target},
                 tvu_replacement_result::failed, "old", true, nullptr},
        // Moving in and moving back both fail: the old version is reported aside.
        scenario{"a running program whose place cannot be taken again", true, true, hold::running_program, false,
                 {target}, tvu_replacement_result::old_version_moved_aside, nullptr, true, "old"}),
    [](const testing::TestParamInfo<scenario>& info) { return "case_" + std::to_string(info.index); });

// The recorded calls show the target is never missing: one replace followed by a flush of its
// folder, with no removal beforehand.
TEST(file_replacement, replaces_in_one_step_and_never_removes_first) {
  fake_install_platform platform;
  platform.files[staged] = "new";
  platform.files[target] = "old";
  tvu_moved_aside_names names("tmp", run_id);
  tvu_replacement replacement;
  tvu_replace_installed_file(platform, staged, target, names, &replacement);
  EXPECT_EQ((std::vector<std::string>{"replace tmp/staged.1 game/client.exe", "flush folder of game/client.exe"}),
            platform.calls);
}

// Only the first replace is refused. The target carries no hold, so the aside file can be removed
// at once, which leaves aside_path empty and only the target behind.
TEST(file_replacement, moves_aside_once_and_removes_what_the_system_lets_go) {
  // Replacing is refused but removing is not (a file without delete sharing
  // closed just after): the moved-aside file goes at once.
  class refuses_replace_once : public fake_install_platform {
   public:
    ovix_move_result replace_file(const char* source, const char* destination) override {
      // Post-decrement: the first call sees 1 and refuses, and every later call sees 0 or less and
      // runs the real fake.
      if (refusals-- > 0) {
        calls.push_back(std::string("replace ") + source + " " + destination);
        return ovix_move_result::refused;
      }
      return fake_install_platform::replace_file(source, destination);
    }
    int refusals = 1;
  } platform;
  platform.files[staged] = "new";
  platform.files[target] = "old";
  tvu_moved_aside_names names("tmp", run_id);
  tvu_replacement replacement;
  tvu_replace_installed_file(platform, staged, target, names, &replacement);
  EXPECT_EQ(tvu_replacement_result::installed, replacement.result);
  EXPECT_EQ(0, replacement.aside_path.length);
  EXPECT_EQ((std::vector<std::string>{"replace tmp/staged.1 game/client.exe",
                                      "move game/client.exe tmp/moved-aside.0123456789ab.0",
                                      "move tmp/staged.1 game/client.exe", "flush folder of game/client.exe",
                                      "remove tmp/moved-aside.0123456789ab.0"}),
            platform.calls);
  EXPECT_EQ((std::map<std::string, std::string>{{target, "new"}}), platform.files);
}

// One names object serves both replacements, so its counter gives .0 and then .1, and the second
// file does not overwrite the first.
TEST(file_replacement, each_moved_aside_file_of_a_run_has_its_own_name) {
  fake_install_platform platform;
  tvu_moved_aside_names names("tmp", run_id);
  for (const char* name : {"a.exe", "b.dll"}) {
    platform.files[std::string("tmp/") + name + ".new"] = "new";
    platform.files[name] = "old";
    platform.holds[name] = hold::running_program;
    tvu_replacement replacement;
    tvu_replace_installed_file(platform, (std::string("tmp/") + name + ".new").c_str(), name, names, &replacement);
    EXPECT_EQ(tvu_replacement_result::installed, replacement.result);
  }
  EXPECT_EQ("old", platform.files["tmp/moved-aside.0123456789ab.0"]);
  EXPECT_EQ("old", platform.files["tmp/moved-aside.0123456789ab.1"]);
}

// path.text + 4 skips "tmp/" to leave the bare name. The other run's object sees that file as a
// leftover; the run that made it does not.
TEST(moved_aside_names, a_new_run_draws_its_own_id) {
  tvu_moved_aside_names first("tmp");
  tvu_moved_aside_names second("tmp");
  EXPECT_EQ(static_cast<size_t>(tvu_moved_aside_names::run_id_length), std::strlen(first.run_id()));
  EXPECT_STRNE(first.run_id(), second.run_id());
  ovix_fixed_string path;
  first.next_path(path);
  EXPECT_TRUE(second.is_leftover(path.text + 4)) << path.text;
  EXPECT_FALSE(first.is_leftover(path.text + 4)) << path.text;
}

// Per the cases, a leftover is the lowercase prefix "moved-aside.", then a 12-character id from
// the run-id alphabet (which takes 'v' but not 'w'..'z' or uppercase) that differs from this run's
// id, then "." and one or more digits only.
TEST(moved_aside_names, only_moved_aside_files_of_other_runs_are_leftovers) {
  tvu_moved_aside_names names("tmp", run_id);
  struct {
    const char* name;
    bool leftover;
  } cases[] = {
      {"moved-aside.zyxwvu000000.0", false},  // 'w'..'z' are no run id characters
      {"moved-aside.vvvvvvvvvvvv.0", true},
      {"moved-aside.00000000000a.17", true},
      {"moved-aside.0123456789ab.3", false},  // this run's
      {"moved-aside.00000000000a.", false},
      {"moved-aside.00000000000a.1x", false},
      {"moved-aside.00000000000a", false},
      {"moved-aside.0000000000A.1", false},
      {"update.tmp", false},
      {"staged.1", false},
      {"MOVED-ASIDE.00000000000a.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.leftover, names.is_leftover(c.name)) << c.name;
}

// The fake lists only names directly inside tmp, so the root-level file is never seen. aaaa.0 and
// bbbb.0 are removed (2). aaaa.1 is held, so the removal is refused (still held 1). This run's
// file and update.tmp are not leftovers.
TEST(moved_aside_sweep, removes_earlier_runs_files_and_skips_held_ones) {
  fake_install_platform platform;
  platform.files["tmp/moved-aside.aaaaaaaaaaaa.0"] = "old game";
  platform.files["tmp/moved-aside.aaaaaaaaaaaa.1"] = "old library";
  platform.holds["tmp/moved-aside.aaaaaaaaaaaa.1"] = hold::running_program;
  platform.files["tmp/moved-aside.bbbbbbbbbbbb.0"] = "older";
  platform.files["tmp/moved-aside.0123456789ab.0"] = "this run's";
  platform.files["tmp/update.tmp"] = "download";
  platform.files["moved-aside.aaaaaaaaaaaa.2"] = "not in the folder";
  tvu_moved_aside_names names("tmp", run_id);

  const tvu_sweep_result result = tvu_sweep_moved_aside_files(platform, names);

  EXPECT_EQ(2, result.removed);
  EXPECT_EQ(1, result.still_held);
  EXPECT_EQ(0, result.failed);
  EXPECT_EQ((std::map<std::string, std::string>{{"tmp/moved-aside.aaaaaaaaaaaa.1", "old library"},
                                                {"tmp/moved-aside.0123456789ab.0", "this run's"},
                                                {"tmp/update.tmp", "download"},
                                                {"moved-aside.aaaaaaaaaaaa.2", "not in the folder"}}),
            platform.files);
}

}  // namespace
