// What the system itself does with a file in use, and that the install
// phase's replacement keeps the installed name whole there: a running
// program's file, and a file another process holds open without delete
// sharing. Windows refuses to overwrite the first (it can be renamed) and
// refuses everything for the second. Wine may differ; each observation is
// printed ("observed: ...") so that a run shows what this system did, and
// the assertions hold for both.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "ovix/file_holders.h"
#include "ovix/file_move.h"
#include "talvex/file_replacement.h"
#include "talvex/install_platform.h"

namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

fs::path beside_self(const char* name) {
  char self[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
  return fs::path(std::string(self, length)).parent_path() / name;
}

const char* text_of(ovix_move_result result) {
  switch (result) {
    case ovix_move_result::moved:
      return "moved";
    case ovix_move_result::refused:
      return "refused (in use)";
    case ovix_move_result::failed:
      return "failed";
  }
  return "?";
}

const char* text_of(tvu_replacement_result result) {
  switch (result) {
    case tvu_replacement_result::installed:
      return "installed";
    case tvu_replacement_result::in_use:
      return "in use";
    case tvu_replacement_result::failed:
      return "failed";
    case tvu_replacement_result::old_version_moved_aside:
      return "old version left aside";
  }
  return "?";
}

// A folder of its own under the system's temporary folder.
class scratch_folder {
 public:
  scratch_folder() {
    path_ = fs::temp_directory_path() /
            ("talvex-in-use-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount()));
    fs::remove_all(path_);
    fs::create_directories(path_ / "tmp");
  }
  ~scratch_folder() {
    std::error_code error;
    fs::remove_all(path_, error);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The holder program, started as `program`, optionally holding `held`; ended
// when the object goes.
class holder_process {
 public:
  holder_process(const fs::path& program, const fs::path& marker, const fs::path* held) {
    std::string command = "\"" + program.string() + "\" \"" + marker.string() + "\"";
    if (held) command += " \"" + held->string() + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    started_ = CreateProcessA(program.string().c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &startup, &process_) != 0;
    // The marker says it holds what it should; a program start under the
    // 32-bit emulation on a busy machine takes seconds.
    for (int i = 0; started_ && i < 1200 && !fs::exists(marker); ++i) {
      if (WaitForSingleObject(process_.hProcess, 50) != WAIT_TIMEOUT) break;
    }
    ready_ = started_ && fs::exists(marker);
  }
  ~holder_process() {
    if (!started_) return;
    end();
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
  }
  void end() {
    TerminateProcess(process_.hProcess, 0);
    WaitForSingleObject(process_.hProcess, INFINITE);
  }
  bool ready() const { return ready_; }
  bool running() const { return started_ && WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT; }
  DWORD id() const { return process_.dwProcessId; }

 private:
  PROCESS_INFORMATION process_{};
  bool started_ = false;
  bool ready_ = false;
};

std::string last_error_text(BOOL done) {
  return done ? "done" : "error " + std::to_string(GetLastError());
}

TEST(file_in_use_system, a_running_program_is_replaced_and_keeps_running) {
  scratch_folder folder;
  const fs::path game = folder.path() / "game.exe";
  fs::copy_file(beside_self("updater_file_holder_program.exe"), game);
  const std::string old_bytes = contents(game);
  holder_process running(game, folder.path() / "running.marker", nullptr);
  ASSERT_TRUE(running.ready());

  // What the system answers to each step on its own, on a second copy of the situation.
  const fs::path staged = folder.path() / "tmp" / "staged.1";
  write(staged, "new game");
  {
    const fs::path probe = folder.path() / "tmp" / "probe";
    write(probe, "probe");
    const BOOL replaced = MoveFileExA(probe.string().c_str(), game.string().c_str(),
                                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    std::printf("observed: MoveFileExA(REPLACE_EXISTING | WRITE_THROUGH) over a running program: %s\n",
                last_error_text(replaced).c_str());
    if (replaced) {
      // This system overwrote it: put the program's bytes back for the rest.
      write(game, old_bytes);
    }
    const BOOL deleted = DeleteFileA(game.string().c_str());
    std::printf("observed: DeleteFileA of a running program: %s\n", last_error_text(deleted).c_str());
    if (deleted) write(game, old_bytes);
    fs::remove(probe);
  }

  tvu_system_install_platform platform;
  tvu_moved_aside_names names((folder.path() / "tmp").string().c_str());
  tvu_replacement replacement;
  tvu_replace_installed_file(platform, staged.string().c_str(), game.string().c_str(), names, &replacement);
  std::printf("observed: the replacement of a running program: %s%s%s\n", text_of(replacement.result),
              replacement.aside_path.length ? ", the old version left at " : "",
              replacement.aside_path.length ? replacement.aside_path.text : "");

  EXPECT_EQ(tvu_replacement_result::installed, replacement.result);
  EXPECT_EQ("new game", contents(game));
  EXPECT_FALSE(fs::exists(staged));
  EXPECT_TRUE(running.running());
  if (replacement.aside_path.length) {
    EXPECT_EQ(old_bytes, contents(replacement.aside_path.text));
  }

  // While the program runs, its moved-aside file is still held; the sweep skips it.
  tvu_moved_aside_names next_run((folder.path() / "tmp").string().c_str());
  const tvu_sweep_result sweep = tvu_sweep_moved_aside_files(platform, next_run);
  std::printf("observed: sweep while the moved-aside program runs: %d removed, %d still held, %d failed\n",
              sweep.removed, sweep.still_held, sweep.failed);
  EXPECT_EQ(0, sweep.failed);

  // Once the program ended, a later run's sweep removes what was moved aside.
  running.end();
  const tvu_sweep_result after_end = tvu_sweep_moved_aside_files(platform, next_run);
  std::printf("observed: sweep after the program ended: %d removed, %d still held, %d failed\n", after_end.removed,
              after_end.still_held, after_end.failed);
  EXPECT_EQ(0, after_end.still_held);
  EXPECT_EQ(0, after_end.failed);
  EXPECT_EQ(sweep.still_held, after_end.removed);
  if (replacement.aside_path.length) {
    EXPECT_FALSE(fs::exists(replacement.aside_path.text));
  }
}

TEST(file_in_use_system, a_file_held_without_delete_sharing_stays_as_it_is) {
  scratch_folder folder;
  const fs::path held = folder.path() / "data.pak";
  write(held, "old data");
  holder_process holder(beside_self("updater_file_holder_program.exe"), folder.path() / "holding.marker", &held);
  ASSERT_TRUE(holder.ready());

  const fs::path staged = folder.path() / "tmp" / "staged.1";
  write(staged, "new data");
  {
    const fs::path probe = folder.path() / "tmp" / "probe";
    write(probe, "probe");
    const BOOL raw_replace = MoveFileExA(probe.string().c_str(), held.string().c_str(),
                                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    std::printf("observed: MoveFileExA(REPLACE_EXISTING | WRITE_THROUGH) over the held file: %s\n",
                last_error_text(raw_replace).c_str());
    const fs::path aside = folder.path() / "tmp" / "raw-aside";
    const BOOL raw_rename = MoveFileExA(held.string().c_str(), aside.string().c_str(), MOVEFILE_WRITE_THROUGH);
    std::printf("observed: MoveFileExA renaming the held file aside: %s\n", last_error_text(raw_rename).c_str());
    if (raw_rename) MoveFileExA(aside.string().c_str(), held.string().c_str(), MOVEFILE_WRITE_THROUGH);
    if (raw_replace) write(held, "old data");
    std::error_code error;
    fs::remove(probe, error);
  }
  const ovix_move_result replaced = ovix_replace_file_in_one_step(staged.string().c_str(), held.string().c_str());
  std::printf("observed: replacing a file held open without delete sharing: %s\n", text_of(replaced));
  if (replaced == ovix_move_result::moved) write(staged, "new data");
  const fs::path aside = folder.path() / "tmp" / "aside";
  const ovix_move_result moved_aside = ovix_move_file_to_new_name(held.string().c_str(), aside.string().c_str());
  std::printf("observed: renaming it aside: %s\n", text_of(moved_aside));
  if (moved_aside == ovix_move_result::moved) ovix_move_file_to_new_name(aside.string().c_str(), held.string().c_str());

  ovix_file_holders holders;
  const int answered = ovix_find_file_holders(held.string().c_str(), &holders);
  std::printf("observed: the Restart Manager %s, %d holder(s) named of %d\n",
              answered ? "answered" : "could not say", holders.count, holders.total);
  EXPECT_LE(holders.count, ovix_file_holders::capacity);
  EXPECT_LE(holders.count, holders.total);
  bool holder_named = false;
  for (int i = 0; i < holders.count; ++i) {
    std::printf("observed: held by '%s' (process %lu)\n", holders.holders[i].program,
                static_cast<unsigned long>(holders.holders[i].process_id));
    holder_named = holder_named || holders.holders[i].process_id == holder.id();
  }
  if (holders.count > 0) {
    EXPECT_TRUE(holder_named);
  }

  tvu_system_install_platform platform;
  tvu_moved_aside_names names((folder.path() / "tmp").string().c_str());
  tvu_replacement replacement;
  write(staged, "new data");
  tvu_replace_installed_file(platform, staged.string().c_str(), held.string().c_str(), names, &replacement);
  std::printf("observed: the replacement of the held file: %s\n", text_of(replacement.result));

  // Whatever the system allowed, the installed name holds one whole version
  // and nothing is left aside.
  ASSERT_NE(tvu_replacement_result::old_version_moved_aside, replacement.result);
  if (replacement.result == tvu_replacement_result::installed) {
    EXPECT_EQ("new data", contents(held));
  } else {
    EXPECT_EQ(tvu_replacement_result::in_use, replacement.result);
    EXPECT_EQ("old data", contents(held));
    EXPECT_EQ("new data", contents(staged));
  }
  EXPECT_EQ(0, replacement.aside_path.length);
}

}  // namespace
