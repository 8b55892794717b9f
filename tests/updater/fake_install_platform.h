// An install platform over files kept in memory, for the install phase's
// tests: files that programs hold in the ways Windows knows, moves that fail
// for other reasons, and a clock that only the sleeps move.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "talvex/install_platform.h"

class fake_install_platform : public tvu_install_platform {
 public:
  enum class hold {
    running_program,  // a running program's image: renamed, never overwritten or removed
    open_unshared,    // open without FILE_SHARE_DELETE: neither renamed, overwritten nor removed
  };

  std::map<std::string, std::string> files;  // path -> contents
  std::map<std::string, hold> holds;         // path -> how it is held
  std::set<std::string> failing_destinations;  // moves to these fail for another reason
  std::vector<std::string> calls;              // "replace a b", "move a b", "remove a"

  uint64_t now_ms = 0;
  uint64_t cost_per_call_ms = 0;  // how long each move or removal takes
  std::vector<int> sleeps;
  std::function<void()> after_sleep;  // lets a test release a file meanwhile

  ovix_file_holders holders_answer;
  int holders_known = 0;

  ovix_move_result replace_file(const char* source, const char* destination) override {
    calls.push_back(std::string("replace ") + source + " " + destination);
    now_ms += cost_per_call_ms;
    if (!files.count(source)) return ovix_move_result::failed;
    if (holds.count(source) || holds.count(destination)) return ovix_move_result::refused;
    if (failing_destinations.count(destination)) return ovix_move_result::failed;
    files[destination] = files[source];
    files.erase(source);
    return ovix_move_result::moved;
  }

  ovix_move_result move_to_new_name(const char* source, const char* destination) override {
    calls.push_back(std::string("move ") + source + " " + destination);
    now_ms += cost_per_call_ms;
    if (!files.count(source) || files.count(destination) || failing_destinations.count(destination))
      return ovix_move_result::failed;
    const auto held = holds.find(source);
    if (held != holds.end() && held->second == hold::open_unshared) return ovix_move_result::refused;
    files[destination] = files[source];
    files.erase(source);
    if (held != holds.end()) {
      // The running program keeps its image under the new name.
      holds[destination] = held->second;
      holds.erase(held);
    }
    return ovix_move_result::moved;
  }

  ovix_move_result remove_file(const char* path) override {
    calls.push_back(std::string("remove ") + path);
    now_ms += cost_per_call_ms;
    if (!files.count(path)) return ovix_move_result::failed;
    if (holds.count(path)) return ovix_move_result::refused;
    files.erase(path);
    return ovix_move_result::moved;
  }

  int flush_parent_directory(const char* path) override {
    calls.push_back(std::string("flush folder of ") + path);
    return 1;
  }

  int list_folder(const char* folder, int max_entries, ovix_folder_visit visit, void* context) override {
    const std::string prefix = std::string(folder) + "/";
    std::vector<std::string> names;
    for (const auto& file : files) {
      if (file.first.compare(0, prefix.size(), prefix) == 0 && file.first.find('/', prefix.size()) == std::string::npos)
        names.push_back(file.first.substr(prefix.size()));
    }
    int visited = 0;
    for (const auto& name : names) {
      if (visited == max_entries) break;
      visit(name.c_str(), context);
      ++visited;
    }
    return visited;
  }

  int find_file_holders(const char*, ovix_file_holders* holders) override {
    *holders = holders_answer;
    return holders_known;
  }

  uint64_t steady_milliseconds() override { return now_ms; }

  void sleep_milliseconds(int milliseconds) override {
    sleeps.push_back(milliseconds);
    now_ms += static_cast<uint64_t>(milliseconds);
    if (after_sleep) after_sleep();
  }
};
