#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "eventlog/row_id_map.h"

namespace kavrelo {
namespace {

TEST(RowIdMapTest, ConsecutiveBatchesShareARunAndGapsStartNewOnes) {
  RowIdMap map;
  map.add(50, 1, 100);     // lines 50..149 (after 50 history lines) are rows 1..100
  map.add(150, 101, 20);   // the next batch continues both: the same run
  map.add(200, 121, 10);   // lines 170..199 were given up
  map.add(210, 500, 5);    // another program inserted rows 131..499
  EXPECT_EQ(map.runs(), 3u);

  struct Case {
    std::size_t line;
    std::optional<std::int64_t> id;
  };
  for (const Case c : {Case{0, std::nullopt}, Case{49, std::nullopt}, Case{50, 1}, Case{149, 100},
                       Case{150, 101}, Case{169, 120}, Case{170, std::nullopt},
                       Case{199, std::nullopt}, Case{200, 121}, Case{209, 130}, Case{210, 500},
                       Case{214, 504}, Case{215, std::nullopt}, Case{1u << 30, std::nullopt}}) {
    EXPECT_EQ(map.id_of(c.line), c.id) << "line " << c.line;
  }
  EXPECT_THROW(map.add(212, 600, 1), std::logic_error);
}

}  // namespace
}  // namespace kavrelo
