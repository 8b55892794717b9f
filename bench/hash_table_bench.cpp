// Indexes 1,000,000 file-name-like keys with the pointer hash table and with
// std::unordered_map<std::string, record*>, then finds every record by a copy
// of its name in shuffled order; prints the medians and the ratios.
//
// Two layouts of the indexed records:
// - "records with names": each record and its name allocated one after the
//   other, as the file manifest allocates its entries while it loads (the
//   layout the target applies to);
// - "records apart from names": all records in one array pointing into
//   names allocated elsewhere, which costs the table an extra cache miss per
//   lookup because, unlike the map, it keeps no copy of the key.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_support.h"
#include "ovix/void_pointer_hash_table.h"

namespace {

struct record {
  const char* name;
  record* next;
};

uint32_t record_hash(const void* thing) { return ovix_string_hash(static_cast<const record*>(thing)->name); }
uint32_t name_hash(const void* key) { return ovix_string_hash(static_cast<const char*>(key)); }
int record_matches(const void* thing, const void* key) {
  return std::strcmp(static_cast<const record*>(thing)->name, static_cast<const char*>(key)) == 0;
}

std::vector<std::string> make_file_names(size_t count) {
  static const char* const folders[] = {"sounds/ambient", "sounds/combat", "scripts/lib", "scripts/plugins",
                                        "docs", "data/maps", "data/help", "lua/speech", "fonts"};
  static const char* const extensions[] = {".wav", ".ogg", ".lua", ".txt", ".dat", ".html", ".dll"};
  std::mt19937 random(12345);
  std::vector<std::string> names;
  names.reserve(count);
  char buffer[128];
  for (size_t i = 0; i < count; ++i) {
    const char* folder = folders[random() % 9];
    const unsigned set = static_cast<unsigned>(random() % 1000);
    const unsigned variant = static_cast<unsigned>(random() % 100);
    const char* extension = extensions[random() % 7];
    std::snprintf(buffer, sizeof buffer, "%s/set%03u/file_%07zu_%u%s", folder, set, i, variant, extension);
    names.emplace_back(buffer);
  }
  return names;
}

// The records under test, created inside the timed insertion as the layout asks.
class record_store {
 public:
  record_store(const std::vector<std::string>& names, bool with_names) : names_(names), with_names_(with_names) {
    if (!with_names_) detached_.resize(names.size());
  }
  ~record_store() { release(); }

  record* make(size_t i) {
    if (!with_names_) {
      detached_[i].name = names_[i].c_str();
      return &detached_[i];
    }
    const std::string& name = names_[i];
    record* r = static_cast<record*>(std::malloc(sizeof(record)));
    char* copy = static_cast<char*>(std::malloc(name.size() + 1));
    std::memcpy(copy, name.c_str(), name.size() + 1);
    r->name = copy;
    r->next = nullptr;
    owned_.push_back(r);
    return r;
  }
  void release() {
    for (record* r : owned_) {
      std::free(const_cast<char*>(r->name));
      std::free(r);
    }
    owned_.clear();
  }

 private:
  const std::vector<std::string>& names_;
  bool with_names_;
  std::vector<record> detached_;
  std::vector<record*> owned_;
};

struct timings {
  std::vector<double> table_insert, table_find, map_insert, map_find;
  bool all_found = true;
};

timings run(const std::vector<std::string>& names, const std::vector<std::string>& lookups, bool with_names,
            int rounds) {
  timings t;
  const size_t count = names.size();
  for (int round = 0; round < rounds; ++round) {
    {
      record_store records(names, with_names);
      ovix_void_pointer_hash_table table(record_hash, name_hash, record_matches);
      t.table_insert.push_back(bench::time_once([&] {
        for (size_t i = 0; i < count; ++i) table.add(records.make(i));
      }));
      size_t found = 0;
      t.table_find.push_back(bench::time_once([&] {
        for (const auto& key : lookups) found += table.find(key.c_str()) != nullptr;
      }));
      t.all_found = t.all_found && found == count;
    }
    {
      record_store records(names, with_names);
      std::unordered_map<std::string, record*> map;
      t.map_insert.push_back(bench::time_once([&] {
        for (size_t i = 0; i < count; ++i) {
          record* r = records.make(i);
          map.emplace(r->name, r);
        }
      }));
      size_t found = 0;
      t.map_find.push_back(bench::time_once([&] {
        for (const auto& key : lookups) found += map.find(key) != map.end();
      }));
      t.all_found = t.all_found && found == count;
    }
  }
  return t;
}

// Prints one layout's figures; false when it has a target and missed it.
bool print(const char* layout, const timings& t, bool target) {
  const double ti = bench::median(t.table_insert), tf = bench::median(t.table_find);
  const double mi = bench::median(t.map_insert), mf = bench::median(t.map_find);
  std::printf("\n%s\n", layout);
  std::printf("  %-28s %10s %10s\n", "", "insert s", "find s");
  std::printf("  %-28s %10.3f %10.3f\n", "ovix_void_pointer_hash_table", ti, tf);
  std::printf("  %-28s %10.3f %10.3f\n", "std::unordered_map", mi, mf);
  std::printf("  ratio table/map: insert %.2f, find %.2f%s\n", ti / mi, tf / mf,
              target ? (tf / mf <= 1.5 ? "  (target for find: at most 1.50; met)"
                                       : "  (target for find: at most 1.50; NOT met)")
                     : "");
  return !target || tf / mf <= 1.5;
}

}  // namespace

int main() {
  constexpr size_t count = 1000000;
  constexpr int rounds = 5;
  const std::vector<std::string> names = make_file_names(count);
  std::vector<std::string> lookups = names;
  std::shuffle(lookups.begin(), lookups.end(), std::mt19937(777));

  std::printf("%zu file-name keys, finds in shuffled order, median of %d rounds", count, rounds);
  const timings with_names = run(names, lookups, true, rounds);
  const bool met = print("records with names (as the manifest allocates them)", with_names, true);
  const timings apart = run(names, lookups, false, rounds);
  print("records apart from names", apart, false);
  if (!with_names.all_found || !apart.all_found) {
    std::fprintf(stderr, "a lookup failed\n");
    return 1;
  }
  return met ? 0 : 1;
}
