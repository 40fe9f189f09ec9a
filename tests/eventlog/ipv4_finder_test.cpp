/*
 * Checks the IPv4 finder against a table of texts, each with the addresses expected from it in
 * order of appearance. Every text goes through find_ipv4_addresses and then through
 * find_first_ipv4_addresses with zero to three output slots, so one expected list holds for both.
 * A separate test checks that results point into the searched text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "eventlog/ipv4_finder.h"

namespace kavrelo {
namespace {

TEST(Ipv4FinderTest, FindsDottedQuadsAtWordBoundaries) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"10.0.0.5 -> 192.168.1.20 (1000 pkts)", {"10.0.0.5", "192.168.1.20"}},
      {"10.0.0.1:8080", {"10.0.0.1"}},
      {"1.2.3.4.5", {"1.2.3.4"}},
      {"999.999.999.999", {"999.999.999.999"}},
      {"1.2.3.4567", {}},
      {"a1.2.3.4", {}},
      {"1.2.3.4_", {}},
      {"_1.2.3.4", {}},
      {"1.2.3.4a", {}},
      {"1.2.3", {}},
      {"1234.1.2.3", {}},
      {"1.2.3.4 and again 1.2.3.4", {"1.2.3.4", "1.2.3.4"}},
      {"1.2.3.4.5.6.7.8", {"1.2.3.4", "5.6.7.8"}},
      {"001.02.3.000", {"001.02.3.000"}},
      {"(8.8.8.8), [9.9.9.9].", {"8.8.8.8", "9.9.9.9"}},
      {"1..2.3.4", {}},
      {"", {}},
      {"ALERTA: Alto volumen de tráfico: 10.0.0.1 -> 10.0.0.2 (2000 pkts)",
       {"10.0.0.1", "10.0.0.2"}},
      {"ALERTA: Actividad en puerto no estándar: 10.0.0.1 -> 10.0.0.2:4444",
       {"10.0.0.1", "10.0.0.2"}},
      {"DEFENSA ACTIVA: 203.0.113.7 bloqueada automáticamente.", {"203.0.113.7"}},
      {"ERROR_CRITICO: permission denied", {}},
      // Letters outside ASCII are word characters; symbols are not.
      {"é1.2.3.4", {}},
      {"1.2.3.4ñ", {}},
      {"→1.2.3.4←", {"1.2.3.4"}},
      {"🔥10.0.0.1", {"10.0.0.1"}},
      {"\xff" "1.2.3.4", {"1.2.3.4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto found = find_ipv4_addresses(c.text);
    EXPECT_EQ(std::vector<std::string>(found.begin(), found.end()), c.expected);
    // The first-n form gives the same addresses, cut at n.
    for (std::size_t wanted = 0; wanted <= 3; ++wanted) {
      std::string_view first[3];
      const std::size_t count =
          find_first_ipv4_addresses(c.text, std::span<std::string_view>(first, wanted));
      const std::size_t expected_count = std::min(wanted, c.expected.size());
      // Has to stop the test on a mismatch: a count above the expected size would carry the
      // iterators below past the end.
      ASSERT_EQ(count, expected_count) << "wanted " << wanted;
      EXPECT_EQ(std::vector<std::string>(first, first + count),
                std::vector<std::string>(c.expected.begin(), c.expected.begin() + count));
    }
  }
}

TEST(Ipv4FinderTest, ResultsPointIntoTheText) {
  const std::string text = "x 10.1.2.3 y";
  const auto found = find_ipv4_addresses(text);
  ASSERT_EQ(found.size(), 1u);
  // The address starts after "x ", at offset 2; equal pointers rule out a copy.
  EXPECT_EQ(found[0].data(), text.data() + 2);
}

}  // namespace
}  // namespace kavrelo
