// The owning entry list: order after appends, prepends and removals, and a
// tail that stays right when the last entries go (the next append must land
// after the new last entry, not in a freed one).
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "talvex/manifest_entry_list.h"

namespace {

std::unique_ptr<tvu_file_manifest_entry> entry(const char* name) {
  return std::make_unique<tvu_file_manifest_entry>(name, "0123456789", 1);
}

std::vector<std::string> names(const tvu_manifest_entry_list& list) {
  std::vector<std::string> result;
  for (const tvu_file_manifest_entry* e = list.head(); e; e = e->next) result.push_back(e->file_name);
  return result;
}

TEST(ManifestEntryList, AppendsAtTheTailAndPrependsAtTheHead) {
  tvu_manifest_entry_list list;
  EXPECT_EQ(nullptr, list.head());
  list.prepend(entry("b"));
  list.append(entry("c"));
  list.prepend(entry("a"));
  list.append(entry("d"));
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "d"}), names(list));
}

TEST(ManifestEntryList, RemovalKeepsTheOrderAndTheTail) {
  struct removal {
    const char* what;
    std::set<std::string> dropped;
    std::vector<std::string> left;
  };
  const std::vector<removal> cases = {
      {"nothing", {}, {"a", "b", "c", "d"}},
      {"the first", {"a"}, {"b", "c", "d"}},
      {"one inside", {"c"}, {"a", "b", "d"}},
      {"the last", {"d"}, {"a", "b", "c"}},
      {"the last two", {"c", "d"}, {"a", "b"}},
      {"every other", {"a", "c"}, {"b", "d"}},
      {"all", {"a", "b", "c", "d"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tvu_manifest_entry_list list;
    for (const char* name : {"a", "b", "c", "d"}) list.append(entry(name));
    std::vector<std::string> seen;
    list.remove_if([&](const tvu_file_manifest_entry* e) {
      seen.push_back(e->file_name);
      return c.dropped.count(e->file_name) > 0;
    });
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "d"}), seen) << "each entry is asked once, in order";
    EXPECT_EQ(c.left, names(list));
    list.append(entry("e"));
    std::vector<std::string> with_appended = c.left;
    with_appended.push_back("e");
    EXPECT_EQ(with_appended, names(list));
  }
}

TEST(ManifestEntryList, ClearEmptiesTheListForNewEntries) {
  tvu_manifest_entry_list list;
  list.append(entry("a"));
  list.append(entry("b"));
  list.clear();
  EXPECT_EQ(nullptr, list.head());
  list.append(entry("c"));
  list.prepend(entry("b"));
  EXPECT_EQ((std::vector<std::string>{"b", "c"}), names(list));
}

TEST(ManifestEntryList, PrependingToAnEmptyListSetsTheTail) {
  tvu_manifest_entry_list list;
  list.prepend(entry("a"));
  list.append(entry("b"));
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), names(list));
}

}  // namespace
