// The rate sample, the counts by level and the graph snapshot.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/traffic_graph/model_fixture.h"

namespace kavrelo::test {
namespace {

using Counts = std::vector<std::pair<LogLevel, std::uint64_t>>;

// Both addresses come from 2001:db8::/32, the IPv6 range reserved for documentation, and differ in
// their last group only.
const Ipv6Address kV6A = ipv6(0x2001, 0xdb8, 0, 0, 0, 0, 0, 1);
const Ipv6Address kV6B = ipv6(0x2001, 0xdb8, 0, 0, 0, 0, 0, 2);

// One frame per level letter: t tcp, u udp, i icmp, a arp, o other IPv4, 6 IPv6.
Bytes frame_for(char kind) {
  // Every IPv4 and ARP frame uses this same pair, so cases that mix letters differ by protocol and
  // not by host.
  const std::uint32_t a = ipv4("192.168.0.1"), b = ipv4("192.168.0.2");
  switch (kind) {
    case 't':
      return tcp_v4(a, b, 40000, 443, tcp_flag::kAck);
    case 'u':
      return udp_v4(a, b, 40000, 53, 10);
    case 'i':
      return icmp_v4(a, b, 8);
    case 'a':
      return arp(1, a, b);
    case 'o':
      return other_v4(a, b, kProtoGre, 4);
    // Takes '6' and also any letter not listed above, so a mistyped letter in a case yields an
    // IPv6 frame instead of an error.
    default:
      return tcp_v6(kV6A, kV6B, TcpFields{40000, 443, tcp_flag::kSyn, 0, 0, 0});
  }
}

// The letters in kinds are fed from left to right through frame_for; counts is the exact list
// expected afterwards, order included.
struct CountsCase {
  const char* name;
  const char* kinds;
  Counts counts;
};

// Names the case in test output instead of its bytes.
void PrintTo(const CountsCase& c, std::ostream* os) { *os << c.name; }

class CountsOrder : public ::testing::TestWithParam<CountsCase> {};

// Comparing whole vectors checks the order of the levels as well as their totals: "ttu" and "utt"
// hold the same kinds but must give opposite orders.
TEST_P(CountsOrder, LevelsInOrderOfFirstEntry) {
  ModelUnderTest m;
  // Stops at the terminating null, so the empty string of the case "none" feeds nothing and the
  // expected list is empty.
  for (const char* k = GetParam().kinds; *k; ++k) m.feed(frame_for(*k));
  EXPECT_EQ(m.model().get_stats().protocol_counts, GetParam().counts);
}

// In "a6tuioat" the letters 6 and o both count as Info, giving Info 2. Info stands second because
// 6 is the second letter, and the later a and t raise Arp and Tcp to 2 without moving them.
INSTANTIATE_TEST_SUITE_P(
    Sequences, CountsOrder,
    ::testing::Values(CountsCase{"tcp_before_udp", "ttu", {{LogLevel::Tcp, 2}, {LogLevel::Udp, 1}}},
                      CountsCase{"udp_before_tcp", "utt", {{LogLevel::Udp, 1}, {LogLevel::Tcp, 2}}},
                      CountsCase{"every_level",
                                 "a6tuioat",
                                 {{LogLevel::Arp, 2},
                                  {LogLevel::Info, 2},
                                  {LogLevel::Tcp, 2},
                                  {LogLevel::Udp, 1},
                                  {LogLevel::Icmp, 1}}},
                      CountsCase{"none", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Alerts are never counted: the counts add up to the packets, however many alerts they raise.
TEST(Counts, AlertsAreNotCounted) {
  ModelUnderTest m;
  const std::uint32_t a = ipv4("10.1.0.1"), b = ipv4("10.1.0.2");
  // One source sends to one destination on 1000 different ports, 3000 to 3999, which is what
  // raises the alerts.
  for (int p = 0; p < 1000; ++p) m.feed(udp_v4(a, b, 5, static_cast<std::uint16_t>(3000 + p)));
  // Without this check the next one could pass simply because no alert was raised. A counted alert
  // would show up there as an extra entry or a larger total.
  ASSERT_GT(m.alerts().size(), 30U);
  EXPECT_EQ(m.model().get_stats().protocol_counts, (Counts{{LogLevel::Udp, 1000}}));
}

// Seconds since the epoch as a double. It reads the system clock because the rate is defined over
// wall-clock time, and the bounds below have to be on the same scale.
double wall_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The rate is the packets since the previous sample over the wall-clock time since it, every
// packet counting (IPv6 and ARP too); a sample with no packet since the previous gives 0 and
// the same counts.
TEST(Rate, PacketsOverTimeSincePreviousSample) {
  ModelUnderTest m;
  const StatsSample initial = m.model().get_stats();
  EXPECT_TRUE(initial.protocol_counts.empty());

  // Ten letters, so the 200 packets of a round are 20 passes over the string, with every kind that
  // frame_for knows in each pass.
  const char* kinds = "t6autio6t6";
  for (int round = 0; round < 3; ++round) {
    const double t0 = wall_now();
    // The result is dropped on purpose: this call only starts a new interval, at some moment
    // between t0 and t1.
    m.model().get_stats();
    const double t1 = wall_now();
    int fed = 0;
    for (int i = 0; i < 200; ++i, ++fed) m.feed(frame_for(kinds[i % 10]));
    const double t2 = wall_now();
    const StatsSample sample = m.model().get_stats();
    const double t3 = wall_now();
    // The sample's interval lies within [t1, t2] at least and [t0, t3] at most.
    EXPECT_GE(sample.rate, fed / (t3 - t0));
    // The shortest possible interval gives the highest possible rate. With t0 = 0, t1 = 0.01, t2 =
    // 0.11 and t3 = 0.12, 200 packets must give a rate between 200 / 0.12, about 1667, and 200 /
    // 0.10 = 2000.
    EXPECT_LE(sample.rate, fed / (t2 - t1));

    const StatsSample again = m.model().get_stats();
    EXPECT_EQ(again.rate, 0.0);
    EXPECT_EQ(again.protocol_counts, sample.protocol_counts);
  }
  // Sampling does not reset the counts: after three rounds of 200 packets and many samples they
  // still add up to 600.
  std::uint64_t total = 0;
  for (const auto& [level, count] : m.model().get_stats().protocol_counts) total += count;
  EXPECT_EQ(total, 600U);
}

struct GraphCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> packets;  // (src, dst), one ICMP each
  std::vector<std::string> nodes;
  // Each edge is source index, destination index and packet count; the indices are positions in
  // nodes.
  std::vector<GraphSnapshot::Edge> edges;
  // Parallel to nodes. A degree counts edge ends and ignores weight, so a self-loop adds 2 however
  // many packets it carried.
  std::vector<std::uint32_t> degrees;
};

void PrintTo(const GraphCase& c, std::ostream* os) { *os << c.name; }

class Snapshot : public ::testing::TestWithParam<GraphCase> {};

TEST_P(Snapshot, NodesEdgesWeightsDegrees) {
  const GraphCase& c = GetParam();
  ModelUnderTest m;
  for (const auto& [src, dst] : c.packets) m.feed(icmp_v4(ipv4(src), ipv4(dst), 8));
  const GraphSnapshot g = m.model().graph_snapshot();
  EXPECT_EQ(g.nodes, c.nodes);
  // Stops the test on a size mismatch, because the loop below indexes both vectors up to the
  // expected size.
  ASSERT_EQ(g.edges.size(), c.edges.size());
  for (std::size_t i = 0; i < c.edges.size(); ++i) {
    EXPECT_EQ(g.edges[i].src, c.edges[i].src) << "edge " << i;
    EXPECT_EQ(g.edges[i].dst, c.edges[i].dst) << "edge " << i;
    EXPECT_EQ(g.edges[i].weight, c.edges[i].weight) << "edge " << i;
  }
  EXPECT_EQ(g.degrees, c.degrees);
  // Checks the snapshot against itself as well, with degrees recomputed from its own edges.
  EXPECT_EQ(g.degrees, degrees_from_edges(g));
  // A few pings must not mark any node, so the flags are all 0, one per node.
  EXPECT_EQ(g.anomalous, std::vector<std::uint8_t>(g.nodes.size(), 0));
}

// In self_loop_counts_twice the edge 0 -> 0 has weight 2 but adds 2 to the degree only once, and 0
// -> 1 adds 1, giving 3. The case all_ones_pair checks that the lowest and highest IPv4 addresses
// are kept like ordinary ones, even as a pair with every bit set.
INSTANTIATE_TEST_SUITE_P(
    Graphs, Snapshot,
    ::testing::Values(
        GraphCase{"empty", {}, {}, {}, {}},
        GraphCase{"source_before_destination",
                  {{"10.0.0.2", "10.0.0.1"}, {"10.0.0.3", "10.0.0.2"}, {"10.0.0.1", "10.0.0.3"}},
                  {"10.0.0.2", "10.0.0.1", "10.0.0.3"},
                  {{0, 1, 1}, {2, 0, 1}, {1, 2, 1}},
                  {2, 2, 2}},
        GraphCase{"both_directions_distinct",
                  {{"10.0.0.1", "10.0.0.2"}, {"10.0.0.2", "10.0.0.1"}, {"10.0.0.1", "10.0.0.2"}},
                  {"10.0.0.1", "10.0.0.2"},
                  {{0, 1, 2}, {1, 0, 1}},
                  {2, 2}},
        GraphCase{"self_loop_counts_twice",
                  {{"10.0.0.9", "10.0.0.9"}, {"10.0.0.9", "10.0.0.9"}, {"10.0.0.9", "10.0.0.1"}},
                  {"10.0.0.9", "10.0.0.1"},
                  {{0, 0, 2}, {0, 1, 1}},
                  {3, 1}},
        GraphCase{"all_ones_pair",
                  {{"255.255.255.255", "255.255.255.255"},
                   {"0.0.0.0", "255.255.255.255"},
                   {"255.255.255.255", "255.255.255.255"}},
                  {"255.255.255.255", "0.0.0.0"},
                  {{0, 0, 2}, {1, 0, 1}},
                  {3, 1}},
        GraphCase{"star",
                  {{"172.16.0.1", "172.16.0.2"},
                   {"172.16.0.1", "172.16.0.3"},
                   {"172.16.0.4", "172.16.0.1"},
                   {"172.16.0.1", "172.16.0.2"}},
                  {"172.16.0.1", "172.16.0.2", "172.16.0.3", "172.16.0.4"},
                  {{0, 1, 2}, {0, 2, 1}, {3, 0, 1}},
                  {3, 1, 1, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

// Many addresses: every node and edge is kept, in first-appearance order, across the growth
// of the address and pair tables.
TEST(SnapshotScale, ManyAddressesKeptInOrder) {
  ModelUnderTest m;
  constexpr std::uint32_t kHosts = 5000;
  const std::uint32_t base = ipv4("10.50.0.0");
  for (std::uint32_t round = 0; round < 2; ++round) {
    for (std::uint32_t i = 0; i < kHosts; ++i) {
      // The hosts form a ring in which i sends to i + 1 and host 4999 sends back to host 0, so
      // there are as many edges as nodes. The second round repeats the same pairs and may only
      // raise each weight to 2.
      m.feed(icmp_v4(base + i, base + (i + 1) % kHosts, 8));
    }
  }
  const GraphSnapshot g = m.model().graph_snapshot();
  ASSERT_EQ(g.nodes.size(), kHosts);
  ASSERT_EQ(g.edges.size(), kHosts);
  // Room for the longest dotted address, 15 characters, and one more.
  char text[16];
  for (std::uint32_t i = 0; i < kHosts; ++i) {
    // The arguments are evaluated before the string is built, so text is already filled and the
    // returned value marks how much of it to take.
    ASSERT_EQ(g.nodes[i], std::string(text, format_ipv4(base + i, text))) << i;
    ASSERT_EQ(g.edges[i].src, i);
    ASSERT_EQ(g.edges[i].dst, (i + 1) % kHosts);
    ASSERT_EQ(g.edges[i].weight, 2U);
  }
  EXPECT_EQ(g.degrees, degrees_from_edges(g));
}

}  // namespace
}  // namespace kavrelo::test
