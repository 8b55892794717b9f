/*
 * Tests ovix_void_pointer_hash_table, which stores caller-owned pointers grouped by a thing hash
 * and looks them up by a key hash plus a match callback; it also pins ovix_string_hash to a table
 * of known answers. The fixture hashes a named_thing by its name and a key by its C string, so
 * both callbacks yield one value for equal text, or find would miss. The cases cover growth past
 * half full, refusal of a repeated pointer, removal by identity, the empty state after clear and
 * the logging of long chains, each checked through log_capture.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>

#include "log_capture.h"
#include "ovix/void_pointer_hash_table.h"

#include "known_answers.inc"

namespace {

struct named_thing {
  std::string name;
};

// Counts thing_hash calls, so a test can tell whether growth hashes the stored things again; reset
// it just before the step being measured.
int g_thing_hash_calls = 0;

uint32_t thing_hash(const void* thing) {
  ++g_thing_hash_calls;
  return ovix_string_hash(static_cast<const named_thing*>(thing)->name.c_str());
}
uint32_t key_hash(const void* key) { return ovix_string_hash(static_cast<const char*>(key)); }
// Compares the whole name with the key text, so two distinct things with equal names both match a
// key, which the duplicate and removal cases rely on.
int thing_matches_key(const void* thing, const void* key) {
  return static_cast<const named_thing*>(thing)->name == static_cast<const char*>(key);
}

// Gives every thing and every key one value, so all entries of a table built on it share a single
// chain.
uint32_t constant_hash(const void*) { return 7; }

class HashTable : public ::testing::Test {
 protected:
  // The table keeps only this pointer, so the thing must outlive its entry; the deque grows
  // without moving earlier elements.
  named_thing* make(const std::string& name) {
    things_.push_back({name});
    return &things_.back();
  }
  ovix_void_pointer_hash_table table_{thing_hash, key_hash, thing_matches_key};
  std::deque<named_thing> things_;  // stable addresses
};

TEST(StringHash, KnownAnswers) {
  for (const auto& answer : string_hash_known_answers) {
    // A null text means the input is length copies of fill; otherwise it is the first length bytes
    // of text.
    const std::string text = answer.text ? std::string(answer.text, static_cast<size_t>(answer.length))
                                         : std::string(static_cast<size_t>(answer.length), answer.fill);
    EXPECT_EQ(answer.hash, ovix_string_hash(text.c_str())) << "length " << answer.length;
  }
  // Pins the low eight bits, the part that the mask 255 of a fresh table keeps.
  EXPECT_EQ(162u, ovix_string_hash("abc") & 255u);
}

TEST_F(HashTable, GrowsWhenCountExceedsHalfTheBuckets) {
  EXPECT_EQ(256u, table_.capacity());
  EXPECT_EQ(255u, table_.mask());
  // 129 things exceed half of 256 by one, yet no growth follows, because the rule is judged on the
  // count before an insertion.
  for (int i = 0; i < 129; ++i) table_.add(make("file" + std::to_string(i)));
  EXPECT_EQ(256u, table_.capacity());

  // Only the new thing may be hashed while the table doubles; moving the 129 stored things must
  // reuse their stored hashes, or the counter would reach 130.
  g_thing_hash_calls = 0;
  table_.add(make("file129"));
  EXPECT_EQ(512u, table_.capacity());
  EXPECT_EQ(511u, table_.mask());
  EXPECT_EQ(1, g_thing_hash_calls) << "growth must reuse the stored hashes";

  uint32_t expected_capacity = 512;
  for (int i = 130; i < 5000; ++i) {
    // Doubles when the count before the add exceeds half: 1024 becomes 2048 on the add made at
    // count 513, and 5000 things end with 16384 buckets.
    if (table_.count() > expected_capacity / 2) expected_capacity *= 2;
    table_.add(make("file" + std::to_string(i)));
    ASSERT_EQ(expected_capacity, table_.capacity()) << "at thing " << i;
  }
  EXPECT_EQ(5000u, table_.count());
  for (int i = 0; i < 5000; ++i) {
    const std::string name = "file" + std::to_string(i);
    const auto* found = static_cast<named_thing*>(table_.find(name.c_str()));
    ASSERT_NE(nullptr, found) << name;
    EXPECT_EQ(name, found->name);
  }
  // The name one past the last is absent, so find gives null rather than a near match.
  EXPECT_EQ(nullptr, table_.find("file5000"));
}

TEST_F(HashTable, RefusesTheSamePointerButHoldsEqualKeys) {
  named_thing* first = make("same/name");
  named_thing* second = make("same/name");
  table_.add(first);
  log_capture log;
  table_.add(first);
  ASSERT_EQ(1u, log.messages().size());
  EXPECT_EQ("Error in ovix_void_pointer_hash_table::add(), attempt to add duplicate thing.", log.messages()[0].text);
  EXPECT_EQ(0x004u, log.messages()[0].class_bits);
  EXPECT_EQ(1, log.messages()[0].module);
  EXPECT_EQ(1u, table_.count());

  // A different pointer with an equal name is accepted, and find then returns the later of the
  // two.
  table_.add(second);
  EXPECT_EQ(2u, table_.count());
  EXPECT_EQ(second, table_.find("same/name")) << "the newest thing heads its chain";
}

TEST_F(HashTable, RemovesByIdentityOnly) {
  named_thing* held = make("a");
  named_thing* twin = make("a");
  named_thing* other = make("b");
  table_.add(held);
  table_.add(other);

  // twin matches held by name but is another pointer, so remove returns 0 and held stays in the
  // table.
  EXPECT_EQ(0, table_.remove(twin));
  EXPECT_EQ(2u, table_.count());
  EXPECT_EQ(1, table_.remove(held));
  // A second removal of the same pointer finds nothing and returns 0.
  EXPECT_EQ(0, table_.remove(held));
  EXPECT_EQ(1u, table_.count());
  EXPECT_EQ(nullptr, table_.find("a"));
  EXPECT_EQ(other, table_.find("b"));
}

TEST_F(HashTable, ClearForgetsEverythingAndLeavesTheThings) {
  for (int i = 0; i < 300; ++i) table_.add(make("n" + std::to_string(i)));
  // Drops the buckets, taking capacity and mask to 0, while the things stay in the fixture's deque
  // untouched.
  table_.clear();
  EXPECT_EQ(0u, table_.capacity());
  EXPECT_EQ(0u, table_.mask());
  EXPECT_EQ(0u, table_.count());
  EXPECT_EQ(nullptr, table_.find("n1"));
  EXPECT_EQ("n299", things_.back().name);

  log_capture log;
  // With no buckets the table does not reallocate: the add is logged and dropped, and remove
  // afterwards finds nothing.
  table_.add(make("late"));
  EXPECT_EQ(0u, table_.count());
  EXPECT_EQ(1u, log.messages().size());
  EXPECT_EQ(0, table_.remove(&things_.back()));
}

TEST(HashTableChains, ReportsEveryInsertionIntoALongChain) {
  // constant_hash serves as both the thing hash and the key hash, so every add and find lands in
  // bucket 7.
  ovix_void_pointer_hash_table table(constant_hash, constant_hash, thing_matches_key);
  std::deque<named_thing> things;
  log_capture log;
  for (int i = 0; i < 60; ++i) {
    things.push_back({"x" + std::to_string(i)});
    table.add(&things.back());
  }
  EXPECT_EQ(60u, table.count());
  // The 52nd insertion is the first to walk more than 50 nodes.
  ASSERT_EQ(9u, log.messages().size());
  // Insertions 52 to 60 log once each, reporting 51 to 59 things already in the chain, nine
  // messages in all.
  EXPECT_EQ("Error in ovix_void_pointer_hash_table::add(), found 51 things in bucket 7.", log.messages()[0].text);
  EXPECT_EQ("Error in ovix_void_pointer_hash_table::add(), found 59 things in bucket 7.", log.messages()[8].text);
  EXPECT_EQ(0x008u, log.messages()[0].class_bits);
  // Both the newest and the oldest entry stay reachable through the one long chain.
  EXPECT_EQ(&things[59], table.find("x59"));
  EXPECT_EQ(&things[0], table.find("x0"));
}

}  // namespace
