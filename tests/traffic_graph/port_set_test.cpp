// The compact containers behind the model, checked against the standard ones across every
// change of representation.
#include "analysis/port_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <unordered_map>

#include "analysis/index_map.h"

namespace kavrelo {
namespace {

struct PortSetCase {
  const char* name;
  std::size_t distinct;  // distinct ports inserted, each twice
  // Has no effect for 65536 ports, which are always shuffled.
  bool descending;
};

// Names the case in test output instead of its bytes.
void PrintTo(const PortSetCase& c, std::ostream* os) { *os << c.name; }

class PortSetGrowth : public ::testing::TestWithParam<PortSetCase> {};

// Runs the same inserts through PortSet and std::set, comparing result and size after each one.
// The second pass inserts only duplicates, so every insert must report false and the size must
// stay put.
TEST_P(PortSetGrowth, MatchesStdSet) {
  const PortSetCase& c = GetParam();
  // The fixed seed keeps the chosen ports the same from run to run.
  std::mt19937 random(7);
  std::vector<std::uint16_t> ports;
  // The full range is listed outright; drawing at random until the last missing port turned up
  // would take many repeats.
  if (c.distinct == 65536) {
    for (std::uint32_t p = 0; p < 65536; ++p) ports.push_back(static_cast<std::uint16_t>(p));
    std::shuffle(ports.begin(), ports.end(), random);
  } else {
    std::set<std::uint16_t> chosen;
    while (chosen.size() < c.distinct) chosen.insert(static_cast<std::uint16_t>(random()));
    // The std::set hands the ports over in ascending order, so reversing them gives strictly
    // descending inserts.
    ports.assign(chosen.begin(), chosen.end());
    if (c.descending)
      std::reverse(ports.begin(), ports.end());
    else
      std::shuffle(ports.begin(), ports.end(), random);
  }
  PortSet set;
  std::set<std::uint16_t> reference;
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::uint16_t p : ports) {
      ASSERT_EQ(set.insert(p), reference.insert(p).second) << "port " << p;
      ASSERT_EQ(set.size(), reference.size());
    }
  }
  // The counter is wider than a port because a 16-bit one would wrap to 0 and never reach 65536.
  for (std::uint32_t p = 0; p < 65536; ++p) {
    ASSERT_EQ(set.contains(static_cast<std::uint16_t>(p)),
              reference.count(static_cast<std::uint16_t>(p)) == 1)
        << p;
  }
  // One bit for each of 65536 ports is 8192 bytes.
  EXPECT_LE(set.memory_bytes(), 8192U + 0U) << "a pair's set stays within one bitmap";
}

// The sizes sit on both sides of kInline and kListLimit, so each change of representation is
// crossed by a single insert.
INSTANTIATE_TEST_SUITE_P(Sizes, PortSetGrowth,
                         ::testing::Values(PortSetCase{"one", 1, false},
                                           PortSetCase{"in_place_full", PortSet::kInline, false},
                                           PortSetCase{"first_listed", PortSet::kInline + 1, true},
                                           PortSetCase{"threshold", 30, false},
                                           PortSetCase{"list_full", PortSet::kListLimit, true},
                                           PortSetCase{"first_bitmap", PortSet::kListLimit + 1,
                                                       false},
                                           PortSetCase{"every_port", 65536, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Keys shaped like the model's (addresses, packed address pairs, packed triples) through
// many doublings of the table.
TEST(IndexMapGrowth, MatchesStdUnorderedMap) {
  IndexMap map;
  std::unordered_map<std::uint64_t, std::uint32_t> reference;
  std::mt19937_64 random(11);
  EXPECT_EQ(map.find(0), IndexMap::kNone);
  for (std::uint32_t i = 0; i < 200000; ++i) {
    std::uint64_t key;
    switch (i % 4) {
      case 0:
        key = 0x0a000000u + (i / 4);
        break;  // address
      case 1:
        // For example, i = 513 gives the pair 1 and 1, key 0x100000001.
        key = (std::uint64_t{i % 512} << 32) | (i / 512);
        break;  // pair
      case 2:
        key = (std::uint64_t{i / 3} << 16) | (random() & 0xffff);
        break;  // triple
      default:
        // 50000 draws from 5000 possible keys, so most inserts here meet a key already present.
        key = random() % 5000;
        break;  // repeats
    }
    // For a repeated key the map must return the value stored first, not i, just as emplace leaves
    // the old entry alone.
    const auto [stored, added] = map.insert(key, i);
    const auto [it, ref_added] = reference.emplace(key, i);
    ASSERT_EQ(added, ref_added) << key;
    ASSERT_EQ(stored, it->second) << key;
  }
  EXPECT_EQ(map.size(), reference.size());
  // Looks every key up again once growth is over, to catch entries lost or changed after their
  // insert was checked.
  for (const auto& [key, value] : reference) ASSERT_EQ(map.find(key), value) << key;
  // None of the four key shapes reaches this high, so the lookup must miss.
  EXPECT_EQ(map.find(0xffffffff00000000ULL), IndexMap::kNone);
  // Every key is storable, the all-ones pair 255.255.255.255 -> 255.255.255.255 too.
  EXPECT_TRUE(map.insert(~std::uint64_t{0}, 7).second);
  EXPECT_EQ(map.find(~std::uint64_t{0}), 7U);
}

}  // namespace
}  // namespace kavrelo
