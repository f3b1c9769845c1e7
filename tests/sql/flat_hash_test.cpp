#include "store/sql/flat_hash.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>

namespace tivora::sql {
namespace {

// Numbers follow first appearance through growth, equal keys of any length
// (the empty one too) find their number, and keys that share a hash tag
// still compare by their bytes.
TEST(KeyNumbering, NumbersKeysInOrderOfFirstAppearance) {
  KeyNumbering keys;
  std::map<std::string, std::size_t> model;
  std::mt19937 rng(5);
  for (int i = 0; i < 50000; ++i) {
    std::string key(rng() % 40, 'a');
    for (char& c : key) c = static_cast<char>('a' + rng() % 3);
    const auto [number, added] = keys.findOrAdd(key);
    const auto it = model.find(key);
    if (it == model.end()) {
      ASSERT_TRUE(added) << key;
      ASSERT_EQ(number, model.size());
      model.emplace(key, number);
    } else {
      ASSERT_FALSE(added) << key;
      ASSERT_EQ(number, it->second);
    }
  }
  EXPECT_EQ(keys.size(), model.size());
  EXPECT_EQ(keys.findOrAdd("").first, model.at(""));
}

TEST(IntegerSet, DenseAndSparseNumbers) {
  struct Case {
    const char* label;
    std::vector<long long> in;
    std::vector<long long> absent;
  } cases[] = {
      {"close together (bitmap)", {5, 6, 7, 9, 5, 1000}, {4, 8, 10, 999, 1001, -5}},
      {"far apart (sorted)", {1, 1000000000000LL, -7}, {0, 2, 999999999999LL}},
      {"the extremes", {INT64_MIN, INT64_MAX, 0}, {1, -1, INT64_MIN + 1, INT64_MAX - 1}},
      {"empty", {}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    IntegerSet set;
    for (long long v : c.in) set.insert(v);
    for (long long v : c.in) EXPECT_TRUE(set.contains(v)) << v;
    for (long long v : c.absent) EXPECT_FALSE(set.contains(v)) << v;
    set.insert(424242);  // inserting after a lookup arranges again
    EXPECT_TRUE(set.contains(424242));
    for (long long v : c.in) EXPECT_TRUE(set.contains(v)) << v;
  }
}

}  // namespace
}  // namespace tivora::sql
