/*
 * Puts a staged file in place of an installed one. When the platform refuses the direct
 * replacement, the old file is moved aside under "moved-aside.<run id>.<n>" in a folder, and the
 * staged file is moved in. The aside copy is then removed, or left for a later sweep if that
 * fails. If the staged file cannot go in, the old one is moved back. tvu_moved_aside_names both
 * makes these names and recognises them, so a sweep removes only what other runs left behind.
 */
#include "talvex/file_replacement.h"

#include <cstdio>
#include <cstring>

#include "ovix/name_generator.h"
#include "talvex/install_platform.h"

namespace {

constexpr char moved_aside_prefix[] = "moved-aside.";
constexpr size_t moved_aside_prefix_length = sizeof moved_aside_prefix - 1;

// Digits plus a to v: 32 possible characters per position.
bool is_run_id_char(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'v'); }

void append_folder_entry(ovix_fixed_string& path, const char* folder, const char* name) {
  path.clear();
  path.append(folder);
  // Adds '/' only when the folder is not empty and lacks a trailing separator; an empty folder
  // yields the bare name.
  if (path.length > 0 && path.text[path.length - 1] != '/' && path.text[path.length - 1] != '\\') path.append("/");
  path.append(name);
}

}  // namespace

tvu_moved_aside_names::tvu_moved_aside_names(const char* folder, const char* run_id) : folder_(folder) {
  // A missing run id, or one of the wrong length, is replaced by a freshly drawn one; the copy
  // includes the terminator.
  if (run_id && std::strlen(run_id) == static_cast<size_t>(run_id_length)) {
    std::memcpy(run_id_, run_id, run_id_length + 1);
  } else {
    ovix_fixed_string drawn;
    append_random_chars(drawn, run_id_length);
    std::memcpy(run_id_, drawn.text, run_id_length + 1);
  }
}

void tvu_moved_aside_names::next_path(ovix_fixed_string& path) {
  char name[64];
  // Each call takes the next number, even if the move that uses it then fails: ".0", ".1", ".2"
  // and so on.
  std::snprintf(name, sizeof name, "%s%s.%lu", moved_aside_prefix, run_id_,
                static_cast<unsigned long>(next_number_++));
  append_folder_entry(path, folder_.text, name);
}

bool tvu_moved_aside_names::is_leftover(const char* name) const {
  if (std::strncmp(name, moved_aside_prefix, moved_aside_prefix_length) != 0) return false;
  const char* id = name + moved_aside_prefix_length;
  for (int i = 0; i < run_id_length; ++i) {
    if (!is_run_id_char(id[i])) return false;
  }
  const char* number = id + run_id_length;
  // The id must be followed by a dot and at least one digit; only digits may follow.
  if (*number != '.' || !number[1]) return false;
  for (const char* c = number + 1; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  // Names from this run are never counted as leftovers, so a copy moved aside earlier in this run
  // stays put.
  return std::strncmp(id, run_id_, run_id_length) != 0;
}

void tvu_replace_installed_file(tvu_install_platform& platform, const char* staged, const char* target,
                                tvu_moved_aside_names& names, tvu_replacement* replacement) {
  replacement->aside_path.clear();
  const ovix_move_result replaced = platform.replace_file(staged, target);
  // Only a refused replacement takes the move-aside route; moved or failed ends the attempt here.
  if (replaced != ovix_move_result::refused) {
    replacement->result =
        replaced == ovix_move_result::moved ? tvu_replacement_result::installed : tvu_replacement_result::failed;
    // The manifest soon vouches for the new file: its name must survive a power loss.
    if (replaced == ovix_move_result::moved) platform.flush_parent_directory(target);
    return;
  }

  // Once per try: a file that cannot be moved aside now is waited for, not
  // moved again under another name.
  ovix_fixed_string aside;
  names.next_path(aside);
  // If the old file cannot be moved aside, the caller treats it as held and waits.
  if (platform.move_to_new_name(target, aside.text) != ovix_move_result::moved) {
    replacement->result = tvu_replacement_result::in_use;
    return;
  }
  const ovix_move_result moved_in = platform.move_to_new_name(staged, target);
  if (moved_in == ovix_move_result::moved) {
    replacement->result = tvu_replacement_result::installed;
    platform.flush_parent_directory(target);
    // A running program's file cannot be removed until it ends; the sweep of
    // a later run takes it then.
    if (platform.remove_file(aside.text) != ovix_move_result::moved) replacement->aside_path.append(aside.text);
    return;
  }
  // The staged file could not go in, so the old version returns to its place.
  if (platform.move_to_new_name(aside.text, target) == ovix_move_result::moved) {
    // The staged file itself is held (a scanner reading it): wait as for the old one.
    replacement->result =
        moved_in == ovix_move_result::refused ? tvu_replacement_result::in_use : tvu_replacement_result::failed;
    return;
  }
  // The old version could not be moved back: the target is absent, so the aside path is reported.
  replacement->result = tvu_replacement_result::old_version_moved_aside;
  replacement->aside_path.append(aside.text);
}

namespace {

struct sweep_state {
  tvu_install_platform* platform;
  const tvu_moved_aside_names* names;
  tvu_sweep_result result;
};

void sweep_one(const char* name, void* context) {
  sweep_state& state = *static_cast<sweep_state*>(context);
  if (!state.names->is_leftover(name)) return;
  ovix_fixed_string path;
  append_folder_entry(path, state.names->folder(), name);
  // Each leftover is counted by what happened to it.
  switch (state.platform->remove_file(path.text)) {
    case ovix_move_result::moved:
      ++state.result.removed;
      break;
    case ovix_move_result::refused:
      ++state.result.still_held;
      break;
    case ovix_move_result::failed:
      ++state.result.failed;
      break;
  }
}

}  // namespace

tvu_sweep_result tvu_sweep_moved_aside_files(tvu_install_platform& platform, const tvu_moved_aside_names& names) {
  sweep_state state{&platform, &names, {}};
  // Listing stops after tvu_sweep_max_entries entries; leftovers beyond that wait for a later
  // sweep.
  platform.list_folder(names.folder(), tvu_sweep_max_entries, sweep_one, &state);
  return state.result;
}
