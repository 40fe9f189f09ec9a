// One frame of each kind, from the frame to its line, level, count and graph change.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/traffic_graph/model_fixture.h"

namespace kavrelo::test {
namespace {

using namespace tcp_flag;

// How the expected line is made: given in full, or from the dissector's summary of the frame
// (its wording belongs to the dissector).
enum class Expect { Line, ArpSummary, Summary };

// One row of the table. The expected level is checked twice, on the logged line and as the single
// entry of the protocol counts, and the edge fields are compared with the graph's node names.
struct ClassifyCase {
  // Becomes the suffix of the test's name, so it has to be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  Bytes frame;
  Expect expect;
  std::string line;  // for Expect::Line
  LogLevel level;
  // The one edge the frame adds, or empty for none.
  std::string edge_src, edge_dst;
};

const Ipv6Address kV6A = ipv6(0x2001, 0xdb8, 0, 0, 0, 0, 0, 1);
const Ipv6Address kV6B = ipv6(0x2001, 0xdb8, 0, 0, 0, 0, 0, 2);

// Builds the table anew on each call. The first four rows, with row 2 swapping a and b, fix the
// direction and the flag letters: letters come out from the lowest bit up, so 0xff gives FSRPAUEC
// and kSyn | kAck gives SA. IPv6, ARP and LLDP rows carry no edge, since only IPv4 pairs enter the
// graph.
std::vector<ClassifyCase> classify_cases() {
  const std::uint32_t a = ipv4("192.168.1.5"), b = ipv4("192.0.2.10");
  Bytes truncated_ipv4 = tcp_v4(a, b, 40000, 443, kSyn);
  // 14 bytes of Ethernet header plus 12 of the at least 20 IPv4 bytes. The source address starts
  // at offset 12 of that header, so the cut removes both addresses and there is nothing to build
  // an edge from; the row therefore expects the summary at Info.
  truncated_ipv4.resize(14 + 12);  // the IPv4 header is cut short
  return {
      {"tcp_syn", tcp_v4(a, b, 51000, 443, kSyn), Expect::Line,
       "192.168.1.5 -> 192.0.2.10 | Puerto TCP: 51000->443 Banderas: S", LogLevel::Tcp,
       "192.168.1.5", "192.0.2.10"},
      {"tcp_syn_ack", tcp_v4(b, a, 443, 51000, kSyn | kAck), Expect::Line,
       "192.0.2.10 -> 192.168.1.5 | Puerto TCP: 443->51000 Banderas: SA", LogLevel::Tcp,
       "192.0.2.10", "192.168.1.5"},
      {"tcp_every_flag", tcp_v4(a, b, 1, 2, 0xff), Expect::Line,
       "192.168.1.5 -> 192.0.2.10 | Puerto TCP: 1->2 Banderas: FSRPAUEC", LogLevel::Tcp,
       "192.168.1.5", "192.0.2.10"},
      {"tcp_no_flag_extreme_ports", tcp_v4(a, b, 0, 65535, 0), Expect::Line,
       "192.168.1.5 -> 192.0.2.10 | Puerto TCP: 0->65535 Banderas: ", LogLevel::Tcp, "192.168.1.5",
       "192.0.2.10"},
      {"tcp_in_vlan", with_vlan(tcp_v4(a, b, 40000, 22, kPsh | kAck), 42), Expect::Line,
       "192.168.1.5 -> 192.0.2.10 | Puerto TCP: 40000->22 Banderas: PA", LogLevel::Tcp,
       "192.168.1.5", "192.0.2.10"},
      {"udp_dns", udp_v4(a, ipv4("192.0.2.53"), 53124, 53, 30), Expect::Line,
       "192.168.1.5 -> 192.0.2.53 | Puerto UDP: 53124->53", LogLevel::Udp, "192.168.1.5",
       "192.0.2.53"},
      {"udp_dhcp_zero_and_broadcast", udp_v4(ipv4("0.0.0.0"), ipv4("255.255.255.255"), 68, 67, 240),
       Expect::Line, "0.0.0.0 -> 255.255.255.255 | Puerto UDP: 68->67", LogLevel::Udp, "0.0.0.0",
       "255.255.255.255"},
      {"icmp_echo_request", icmp_v4(a, b, 8, 0, 56), Expect::Line,
       "192.168.1.5 -> 192.0.2.10 | Tipo ICMP: 8", LogLevel::Icmp, "192.168.1.5", "192.0.2.10"},
      {"icmp_echo_reply", icmp_v4(b, a, 0, 0, 56), Expect::Line,
       "192.0.2.10 -> 192.168.1.5 | Tipo ICMP: 0", LogLevel::Icmp, "192.0.2.10", "192.168.1.5"},
      {"igmp", other_v4(a, ipv4("224.0.0.22"), kProtoIgmp, 8), Expect::Line,
       "192.168.1.5 -> 224.0.0.22", LogLevel::Info, "192.168.1.5", "224.0.0.22"},
      {"gre_empty", other_v4(a, b, kProtoGre, 0), Expect::Line, "192.168.1.5 -> 192.0.2.10",
       LogLevel::Info, "192.168.1.5", "192.0.2.10"},
      {"arp_request", arp(1, a, b), Expect::ArpSummary, "", LogLevel::Arp, "", ""},
      {"arp_reply", arp(2, b, a), Expect::ArpSummary, "", LogLevel::Arp, "", ""},
      {"ipv6_tcp", tcp_v6(kV6A, kV6B, TcpFields{40000, 443, kSyn, 1, 0, 0}), Expect::Summary, "",
       LogLevel::Info, "", ""},
      {"ipv6_udp", udp_v6(kV6A, kV6B, 5353, 5353, 20), Expect::Summary, "", LogLevel::Info, "", ""},
      {"icmpv6", icmp_v6(kV6A, kV6B, 128), Expect::Summary, "", LogLevel::Info, "", ""},
      {"lldp", ethernet(0x88cc, Bytes(40, 0)), Expect::Summary, "", LogLevel::Info, "", ""},
      {"truncated_ipv4", truncated_ipv4, Expect::Summary, "", LogLevel::Info, "", ""},
  };
}

// Names the case in test output instead of its bytes.
void PrintTo(const ClassifyCase& c, std::ostream* os) { *os << c.name; }

class Classification : public ::testing::TestWithParam<ClassifyCase> {};

// Feeds one frame to a fresh model and compares the whole state afterwards, so a stray extra line,
// count, node or mark fails as well as a wrong one.
TEST_P(Classification, LineLevelCountAndGraph) {
  const ClassifyCase& c = GetParam();
  ModelUnderTest m;
  m.feed(c.frame);

  std::string expected = c.line;
  // The summary is computed here from the same bytes as an Ethernet frame, so a change of the
  // dissector's wording does not break these rows. Only the ARP prefix is added by the model and
  // checked literally.
  if (c.expect != Expect::Line) {
    PacketSummary summary;
    summarize(Frame{std::span<const std::uint8_t>(c.frame), LinkType::Ethernet}, summary);
    // Without this an empty summary would match an empty logged line and the case would prove
    // nothing.
    ASSERT_FALSE(summary.view().empty());
    expected = (c.expect == Expect::ArpSummary ? "ARP: " : "") + std::string(summary.view());
  }
  EXPECT_EQ(m.lines(), (std::vector<LoggedLine>{{expected, c.level}}));

  const StatsSample stats = m.model().get_stats();
  // Equality with a one-element vector also shows that levels with no packets are left out of the
  // counts.
  EXPECT_EQ(stats.protocol_counts, (std::vector<std::pair<LogLevel, std::uint64_t>>{{c.level, 1}}));

  const GraphSnapshot graph = m.model().graph_snapshot();
  if (c.edge_src.empty()) {
    EXPECT_TRUE(graph.nodes.empty());
    EXPECT_TRUE(graph.edges.empty());
  } else {
    // Nodes are numbered in order of first appearance, source before destination, which is why the
    // edge below must run from index 0 to index 1.
    EXPECT_EQ(graph.nodes, (std::vector<std::string>{c.edge_src, c.edge_dst}));
    ASSERT_EQ(graph.edges.size(), 1U);
    EXPECT_EQ(graph.edges[0].src, 0U);
    EXPECT_EQ(graph.edges[0].dst, 1U);
    EXPECT_EQ(graph.edges[0].weight, 1U);
    // Each end of the single edge has degree 1, the sender as well as the receiver.
    EXPECT_EQ(graph.degrees, (std::vector<std::uint32_t>{1, 1}));
  }
  EXPECT_TRUE(m.anomalous().empty());
  EXPECT_TRUE(m.blocked().empty());
}

INSTANTIATE_TEST_SUITE_P(EveryKind, Classification, ::testing::ValuesIn(classify_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Whatever the bytes, a frame gives exactly one line at a packet level and no exception.
TEST(ClassificationRobustness, AnyFrameGivesOneLine) {
  ModelUnderTest m;
  // A fixed seed makes the frames the same on every run, so the index printed on a failure
  // identifies the frame.
  std::mt19937 random(20240607);
  std::vector<Bytes> frames;
  // Every prefix of well-formed frames, then random bytes under every framing.
  for (const Bytes& whole :
       {tcp_v4(1, 2, 3, 4, kSyn), udp_v4(1, 2, 3, 4, 9), arp(1, 1, 2), icmp_v4(1, 2, 3),
        tcp_v6(kV6A, kV6B, TcpFields{1, 2, kSyn, 0, 0, 4})}) {
    // The bound is inclusive: n = 0 gives the empty frame and n = whole.size() the complete one.
    for (std::size_t n = 0; n <= whole.size(); ++n)
      frames.emplace_back(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
  }
  // Marks where the random frames begin. The prefixes are Ethernet frames and are fed as such
  // below, while the frames from this index on rotate through the link types.
  const std::size_t prefixes = frames.size();
  for (int i = 0; i < 2000; ++i) {
    // Lengths run from 0 to 159, so empty and very short frames occur here too.
    Bytes frame(random() % 160);
    for (auto& byte : frame) byte = static_cast<std::uint8_t>(random());
    frames.push_back(std::move(frame));
  }
  const LinkType links[] = {LinkType::Unknown,   LinkType::Ethernet, LinkType::LinuxSll,
                            LinkType::LinuxSll2, LinkType::Null,     LinkType::Loop,
                            LinkType::RawIp,     LinkType::Ipv4,     LinkType::Ipv6};
  std::size_t fed = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    // With nine link types and 2000 random frames, each type gets at least 222 of them.
    const LinkType link = i < prefixes ? LinkType::Ethernet : links[i % std::size(links)];
    // One model takes all the frames, so the lines of this frame are those added past this count.
    const std::size_t before = m.line_count();
    ASSERT_NO_THROW(m.feed(frames[i], link)) << "frame " << i;
    ++fed;
    // The packet's own line first, then only alerts.
    const auto added = m.lines_from(before);
    // Has to stop the test, because added[0] is read next.
    ASSERT_FALSE(added.empty()) << "frame " << i;
    EXPECT_NE(added[0].level, LogLevel::Alert) << "frame " << i;
    for (std::size_t k = 1; k < added.size(); ++k) {
      EXPECT_EQ(added[k].level, LogLevel::Alert) << "frame " << i;
    }
  }
  std::uint64_t counted = 0;
  for (const auto& [level, count] : m.model().get_stats().protocol_counts) {
    EXPECT_NE(level, LogLevel::Alert);
    counted += count;
  }
  // Alerts are not counted as packets, so the sum over the levels equals the number of frames fed,
  // however many alerts the traffic raised.
  EXPECT_EQ(counted, fed);
}

}  // namespace
}  // namespace kavrelo::test
