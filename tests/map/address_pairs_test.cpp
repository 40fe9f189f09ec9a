// The map's set of joined address pairs: membership by both texts in order, no duplicates,
// and emptying that forgets everything while the next filling starts afresh.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/address_pairs.h"

namespace kavrelo {
namespace {

using Pair = std::pair<std::string, std::string>;

TEST(AddressPairsTest, HoldsEachOrderedPairOnce) {
  AddressPairs pairs;
  EXPECT_TRUE(pairs.empty());
  pairs.insert("192.0.2.1", "198.51.100.7");
  pairs.insert("192.0.2.1", "198.51.100.7");
  pairs.insert("198.51.100.7", "192.0.2.1");  // the other direction is another pair
  EXPECT_EQ(pairs.size(), 2u);
  struct Case {
    Pair pair;
    bool held;
  };
  const Case cases[] = {
      {{"192.0.2.1", "198.51.100.7"}, true},
      {{"198.51.100.7", "192.0.2.1"}, true},
      {{"192.0.2.1", "198.51.100.70"}, false},
      {{"192.0.2.11", "98.51.100.7"}, false},  // the same characters, split elsewhere
      {{"192.0.2.1198.51.100.7", ""}, false},
      {{"", ""}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pair.first + " / " + c.pair.second);
    EXPECT_EQ(pairs.contains(c.pair), c.held);
  }
}

TEST(AddressPairsTest, EmptyingForgetsEveryPair) {
  AddressPairs pairs;
  std::vector<Pair> first, second;
  for (int i = 0; i < 50; ++i) {
    first.push_back({"192.0.2." + std::to_string(i), "203.0.113.5"});
    second.push_back({"198.51.100." + std::to_string(i), "203.0.113.5"});
  }
  for (const Pair& pair : first) pairs.insert(pair.first, pair.second);
  EXPECT_EQ(pairs.size(), 50u);
  pairs.clear();
  EXPECT_TRUE(pairs.empty());
  for (const Pair& pair : first) EXPECT_FALSE(pairs.contains(pair)) << pair.first;
  // Filled again, in part: only the new pairs are there.
  for (int i = 0; i < 20; ++i) pairs.insert(second[i].first, second[i].second);
  EXPECT_EQ(pairs.size(), 20u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(pairs.contains(second[i]), i < 20) << i;
    EXPECT_FALSE(pairs.contains(first[i])) << i;
  }
}

}  // namespace
}  // namespace kavrelo
