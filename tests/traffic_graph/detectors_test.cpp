// The volume, port-scan and non-standard-port detectors, driven by sequences of packets.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "tests/traffic_graph/model_fixture.h"

namespace kavrelo::test {
namespace {

// Igmp stands for IPv4 traffic that has no ports; TcpV6 and Arp are there to show what the
// detectors ignore.
enum class Kind { Tcp, Udp, Icmp, Igmp, TcpV6, Arp };

// count packets per port to the ports first..first+ports-1, the sweep repeated `repeat` times.
struct Burst {
  const char* src;
  const char* dst;
  Kind kind;
  // For kinds without ports the sweep is left at one port and repeat alone sets the number of
  // packets: {A, B, Kind::Icmp, 0, 1, 999} is 999 packets.
  std::uint16_t first = 0;
  std::uint16_t ports = 1;
  int repeat = 1;
};

const Ipv6Address kV6A = ipv6(0x2001, 0xdb8, 0, 0, 0, 0, 0, 1);
const Ipv6Address kV6B = ipv6(0x2001, 0xdb8, 0, 0, 0, 0, 0, 2);

// The port is used as destination port by the TCP and UDP kinds and ignored by the others. TcpV6
// also ignores the burst's addresses and uses the fixed IPv6 pair, though src and dst must still
// be IPv4 text because they are parsed first.
Bytes packet(const Burst& b, std::uint16_t port) {
  const std::uint32_t s = ipv4(b.src), d = ipv4(b.dst);
  switch (b.kind) {
    case Kind::Tcp:
      return tcp_v4(s, d, 40000, port, tcp_flag::kSyn);
    case Kind::Udp:
      return udp_v4(s, d, 40000, port, 4);
    case Kind::Icmp:
      return icmp_v4(s, d, 8);
    case Kind::Igmp:
      return other_v4(s, d, kProtoIgmp, 8);
    case Kind::TcpV6:
      return tcp_v6(kV6A, kV6B, TcpFields{40000, port, tcp_flag::kSyn, 0, 0, 0});
    case Kind::Arp:
      return arp(1, s, d);
  }
  // Reached only if kind holds none of the enumerators; it gives the function a value on every
  // path.
  return {};
}

// Plays the bursts strictly in order. Repeating means going through the whole port range again,
// not sending each port several times in a row, so ports 1 to 40 with repeat 2 arrive as 1..40,
// 1..40.
void run(ModelUnderTest& m, const std::vector<Burst>& bursts) {
  for (const Burst& b : bursts) {
    for (int r = 0; r < b.repeat; ++r) {
      // The counter is wider than a port on purpose. For first = 65535 and ports = 1 the bound is
      // 65536, which a 16-bit counter could never reach: it would wrap to 0 and loop forever.
      for (std::uint32_t p = b.first; p < std::uint32_t{b.first} + b.ports; ++p) {
        m.feed(packet(b, static_cast<std::uint16_t>(p)));
      }
    }
  }
}

// This and the next three helpers spell out the model's lines in full, accents included, so a
// change of wording there has to be made here as well. The weight is that of the directed pair at
// the moment of the alert.
std::string volume(const char* src, const char* dst, int weight) {
  return std::string("ALERTA: Alto volumen de tráfico: ") + src + " -> " + dst + " (" +
         std::to_string(weight) + " pkts)";
}
std::string scan(const char* src, const char* dst) {
  return std::string("ALERTA: Posible escaneo de puertos: ") + src + " -> " + dst;
}
std::string blocked(const char* src) {
  return std::string("DEFENSA ACTIVA: ") + src + " bloqueada automáticamente.";
}
std::string unusual(const char* src, const char* dst, int port) {
  return std::string("ALERTA: Actividad en puerto no estándar: ") + src + " -> " + dst + ":" +
         std::to_string(port);
}

constexpr const char* A = "10.0.0.1";
constexpr const char* B = "10.0.0.2";
constexpr const char* C = "10.0.0.3";
constexpr const char* D = "10.0.0.4";

// One sequence of packets and everything the detectors should leave behind. The vectors are
// compared in order and with duplicates, while anomalous is a set of addresses, so marking a host
// twice does not show.
struct DetectorCase {
  const char* name;
  std::vector<Burst> bursts;
  std::vector<std::string> alerts;  // every alert line, in order
  std::vector<std::string> blocks;  // block_ip calls, in order
  std::set<std::string> anomalous;
};

// Makes one single-packet burst for each listed port, in list order, for ports that do not form a
// range.
std::vector<Burst> one_packet_each(const char* src, const char* dst, Kind kind,
                                   std::vector<std::uint16_t> ports) {
  std::vector<Burst> out;
  for (const std::uint16_t p : ports) out.push_back({src, dst, kind, p, 1, 1});
  return out;
}

std::vector<Burst> concat(std::vector<Burst> a, const std::vector<Burst>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<DetectorCase> detector_cases() {
  // Ports 2000 to 2028 are the first 29 and raise only their own alert. Port 2029 is the 30th, so
  // the scan and block lines come before its non-standard-port line. The second sweep of the case
  // adds nothing.
  std::vector<std::string> unusual_then_scan;
  for (int p = 2000; p < 2029; ++p) unusual_then_scan.push_back(unusual(A, B, p));
  unusual_then_scan.push_back(scan(A, B));
  unusual_then_scan.push_back(blocked(A));
  unusual_then_scan.push_back(unusual(A, B, 2029));

  // The rows sit on both sides of each limit: volume alerts at 1000 and again at 2000 packets of
  // one directed pair, scans at the 30th distinct destination port of a pair, with TCP and UDP
  // sharing one set, and non-standard ports from 1024 to 49151 outside the exempt list. Volume
  // marks both ends, the other two only the source. A second destination asks for the block of the
  // same source again, hence {A, A}.
  return {
      {"volume_999_none", {{A, B, Kind::Icmp, 0, 1, 999}}, {}, {}, {}},
      {"volume_1000", {{A, B, Kind::Icmp, 0, 1, 1000}}, {volume(A, B, 1000)}, {}, {A, B}},
      {"volume_2000_again",
       {{A, B, Kind::Icmp, 0, 1, 2000}},
       {volume(A, B, 1000), volume(A, B, 2000)},
       {},
       {A, B}},
      {"volume_600_each_way_none",
       {{A, B, Kind::Icmp, 0, 1, 600}, {B, A, Kind::Icmp, 0, 1, 600}},
       {},
       {},
       {}},
      {"volume_reverse_counted_alone",
       {{A, B, Kind::Icmp, 0, 1, 600}, {B, A, Kind::Icmp, 0, 1, 1000}},
       {volume(B, A, 1000)},
       {},
       {A, B}},
      {"volume_counts_every_ipv4_protocol",
       {{A, B, Kind::Tcp, 80, 1, 400},
        {A, B, Kind::Udp, 53, 1, 300},
        {A, B, Kind::Igmp, 0, 1, 300}},
       {volume(A, B, 1000)},
       {},
       {A, B}},
      {"volume_ignores_ipv6_and_arp",
       {{A, B, Kind::TcpV6, 80, 1, 1000}, {A, B, Kind::Arp, 0, 1, 1000}},
       {},
       {},
       {}},
      {"scan_29_ports_none", {{A, B, Kind::Tcp, 1, 29}}, {}, {}, {}},
      {"scan_30th_port", {{A, B, Kind::Tcp, 1, 30}}, {scan(A, B), blocked(A)}, {A}, {A}},
      {"scan_once_per_pair", {{A, B, Kind::Tcp, 1, 40, 2}}, {scan(A, B), blocked(A)}, {A}, {A}},
      {"scan_tcp_and_udp_port_count_once",
       {{A, B, Kind::Tcp, 1, 28}, {A, B, Kind::Tcp, 500}, {A, B, Kind::Udp, 500}},
       {},
       {},
       {}},
      {"scan_udp_brings_30th",
       {{A, B, Kind::Tcp, 1, 28},
        {A, B, Kind::Tcp, 500},
        {A, B, Kind::Udp, 500},
        {A, B, Kind::Udp, 501}},
       {scan(A, B), blocked(A)},
       {A},
       {A}},
      {"scan_two_destinations",
       {{A, B, Kind::Tcp, 1, 30}, {A, C, Kind::Tcp, 1, 30}},
       {scan(A, B), blocked(A), scan(A, C), blocked(A)},
       {A, A},
       {A}},
      {"scan_15_and_15_none", {{A, B, Kind::Tcp, 1, 15}, {A, C, Kind::Tcp, 16, 15}}, {}, {}, {}},
      {"scan_20_each_direction_none",
       {{A, B, Kind::Tcp, 1, 20}, {B, A, Kind::Tcp, 21, 20}},
       {},
       {},
       {}},
      {"scan_to_high_ports",
       {{B, A, Kind::Tcp, 50000, 30}},
       {scan(B, A), blocked(B)},
       {B},
       {B}},
      {"scan_ignores_ipv6", {{A, B, Kind::TcpV6, 2000, 40}}, {}, {}, {}},
      {"scan_ignores_icmp_and_igmp",
       {{A, B, Kind::Icmp, 0, 1, 40}, {A, B, Kind::Igmp, 0, 1, 40}},
       {},
       {},
       {}},
      {"unusual_port_bounds",
       one_packet_each(A, B, Kind::Tcp, {0, 1023, 1024, 49151, 49152, 65535}),
       {unusual(A, B, 1024), unusual(A, B, 49151)},
       {},
       {A}},
      {"common_ports_exempt",
       one_packet_each(A, B, Kind::Tcp,
                       {20,  21,  22,   23,   25,   53,   80,   110,  143,  443,  465,  587,
                        993, 995, 3306, 3389, 5000, 5432, 5900, 6379, 8000, 8080, 8443, 27017}),
       {},
       {},
       {}},
      {"unusual_once_per_triple",
       concat({{A, B, Kind::Tcp, 8081, 1, 3}, {A, B, Kind::Udp, 8081}},
              {{A, C, Kind::Tcp, 8081}, {D, B, Kind::Udp, 8081}, {A, B, Kind::Tcp, 8081}}),
       {unusual(A, B, 8081), unusual(A, C, 8081), unusual(D, B, 8081)},
       {},
       {A, D}},
      {"unusual_then_scan_in_packet_order",
       {{A, B, Kind::Tcp, 2000, 30, 2}},
       unusual_then_scan,
       {A},
       {A}},
      {"self_loop_volume", {{A, A, Kind::Icmp, 0, 1, 1000}}, {volume(A, A, 1000)}, {}, {A}},
      {"self_loop_scan", {{A, A, Kind::Tcp, 1, 30}}, {scan(A, A), blocked(A)}, {A}, {A}},
  };
}

// Names the case in test output instead of its bytes.
void PrintTo(const DetectorCase& c, std::ostream* os) { *os << c.name; }

class Detectors : public ::testing::TestWithParam<DetectorCase> {};

// Each case gets its own model, since weights, port sets and reported triples carry over from
// packet to packet.
TEST_P(Detectors, AlertsBlocksAndMarks) {
  const DetectorCase& c = GetParam();
  ModelUnderTest m;
  run(m, c.bursts);
  EXPECT_EQ(m.alerts(), c.alerts);
  EXPECT_EQ(m.blocked(), c.blocks);
  EXPECT_EQ(m.anomalous(), c.anomalous);
}

INSTANTIATE_TEST_SUITE_P(Cases, Detectors, ::testing::ValuesIn(detector_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// One packet that is the 1000th of its pair, brings its 30th port and uses an unusual port:
// its own line, then volume, port scan, block report and non-standard port, in that order.
TEST(DetectorOrder, PacketLineThenAlertsInFixedOrder) {
  ModelUnderTest m;
  // 29 ports and 29 + 970 = 999 packets leave the pair one short of both limits.
  run(m, {{A, B, Kind::Tcp, 1, 29}, {A, B, Kind::Icmp, 0, 1, 970}});
  // Makes sure the set-up alone raises nothing, so that all the alerts below come from the one
  // packet that follows.
  ASSERT_TRUE(m.alerts().empty());
  const std::size_t before = m.line_count();
  // Port 8081 is outside 1 to 29, so it is the 30th port, and it lies in the non-standard range;
  // the packet is also number 1000.
  m.feed(tcp_v4(ipv4(A), ipv4(B), 40000, 8081, tcp_flag::kSyn));
  EXPECT_EQ(m.lines_from(before),
            (std::vector<LoggedLine>{
                {"10.0.0.1 -> 10.0.0.2 | Puerto TCP: 40000->8081 Banderas: S", LogLevel::Tcp},
                {volume(A, B, 1000), LogLevel::Alert},
                {scan(A, B), LogLevel::Alert},
                {blocked(A), LogLevel::Alert},
                {unusual(A, B, 8081), LogLevel::Alert},
            }));
}

// A firewall tool that answers with a fixed outcome and counts its calls.
class FixedOutcomeTool : public FirewallTool {
 public:
  // Keeps a reference to the caller's counter, which must therefore outlive the tool and the model
  // that owns it.
  FixedOutcomeTool(ToolOutcome outcome, std::atomic<int>& calls)
      : outcome_(std::move(outcome)), calls_(calls) {}
  ToolOutcome add_inbound_block(const std::string&, const std::string&) override {
    ++calls_;
    // Returns a copy and keeps the member, so a second call gets the same answer as the first.
    return outcome_;
  }

 private:
  ToolOutcome outcome_;
  std::atomic<int>& calls_;
};

// Pairs what the tool answers with what the model should log. When reported is true, failure is
// not looked at.
struct BlockCase {
  const char* name = "";
  ToolOutcome outcome;
  bool reported = false;
  std::string failure;  // the blocker's message on the failure line
};

void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

class BlockOutcome : public ::testing::TestWithParam<BlockCase> {};

// The block report follows a successful block, the failure line with the blocker's message a
// failed one; a failed block is not retried and the pair does not alert again, while another
// destination still does.
TEST_P(BlockOutcome, ReportOnlyOnSuccess) {
  const BlockCase& c = GetParam();
  // Declared before the model so that it is destroyed after it.
  std::atomic<int> calls{0};
  ModelUnderTest m(std::make_unique<FixedOutcomeTool>(c.outcome, calls));
  // Stops at 29 ports, one short of a scan, so the next packet alone triggers the block.
  run(m, {{A, B, Kind::Tcp, 1, 29}});
  const std::size_t before = m.line_count();
  m.feed(tcp_v4(ipv4(A), ipv4(B), 40000, 30, tcp_flag::kSyn));
  std::vector<LoggedLine> expected{
      {"10.0.0.1 -> 10.0.0.2 | Puerto TCP: 40000->30 Banderas: S", LogLevel::Tcp},
      {scan(A, B), LogLevel::Alert}};
  // The packet line and the scan alert are the same for all outcomes; only this last line depends
  // on the tool.
  expected.push_back({c.reported ? blocked(A) : "DEFENSA FALLIDA: 10.0.0.1: " + c.failure, LogLevel::Alert});
  EXPECT_EQ(m.lines_from(before), expected);
  EXPECT_EQ(calls.load(), 1);

  // Ports 31 to 50 on the pair already reported must not call the tool again, while 30 ports
  // towards C make a new scan and the second call. That holds after a success as well as after a
  // failure.
  run(m, {{A, B, Kind::Tcp, 31, 20}, {A, C, Kind::Tcp, 1, 30}});
  EXPECT_EQ(calls.load(), 2);
  const std::string report = c.reported ? blocked(A) : "DEFENSA FALLIDA: 10.0.0.1: " + c.failure;
  const std::vector<std::string> alerts{scan(A, B), report, scan(A, C), report};
  EXPECT_EQ(m.alerts(), alerts);
  // The source is marked for the scan itself, whether or not the block worked; the two
  // destinations are not.
  EXPECT_EQ(m.anomalous(), std::set<std::string>{A});
}

// Filled field by field: GCC 12 at -O3 takes a braced list of these for uninitialised.
BlockCase block_case(const char* name, bool ran, int status, const char* error, bool reported,
                     const char* failure) {
  BlockCase c;
  c.name = name;
  c.outcome.ran = ran;
  c.outcome.exit_status = status;
  c.outcome.error = error;
  c.reported = reported;
  c.failure = failure;
  return c;
}

// The three ways a call can end. A tool that ran and returned 0 is a success; one that ran with
// another status gives a fixed message, so its error text is not needed; one that did not run
// gives "Error: " followed by its error text.
std::vector<BlockCase> block_cases() {
  std::vector<BlockCase> cases;
  cases.push_back(block_case("success", true, 0, "", true, ""));
  cases.push_back(block_case("tool_refused", true, 1, "", false,
                             "Error al ejecutar Firewall (¿Faltan permisos?)"));
  cases.push_back(block_case("tool_did_not_run", false, -1, "not installed", false,
                             "Error: not installed"));
  return cases;
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, BlockOutcome, ::testing::ValuesIn(block_cases()),
    [](const auto& info) { return std::string(info.param.name); });

// Marks, weights, port sets and reported triples only grow: nothing after an alert undoes it.
TEST(DetectorMemory, CarriesOverAcrossLaterTraffic) {
  ModelUnderTest m;
  // Port 8081 counts towards the scan too: with ports 1 to 29 it makes 30, so the scan fires on
  // port 29, after the non-standard-port alert.
  run(m, {{A, B, Kind::Tcp, 8081, 1}, {A, B, Kind::Tcp, 1, 29}});
  ASSERT_EQ(m.alerts(), (std::vector<std::string>{unusual(A, B, 8081), scan(A, B), blocked(A)}));
  // Much later traffic on the same pair, ports and triple: nothing new.
  run(m, {{C, D, Kind::Icmp, 0, 1, 500}, {A, B, Kind::Tcp, 1, 29, 3}, {A, B, Kind::Udp, 8081}});
  // The 500 packets from C to D and the few on the first pair stay below 1000, so no volume alert
  // can add to the three.
  EXPECT_EQ(m.alerts().size(), 3U);
  EXPECT_EQ(m.anomalous(), std::set<std::string>{A});
  const GraphSnapshot graph = m.model().graph_snapshot();
  ASSERT_EQ(graph.edges.size(), 2U);
  // Edges are listed in order of first appearance, so index 0 is A to B: 1 + 29 packets before the
  // check, then 87 + 1 after it, 118 in all. Packets keep adding weight after the alert and the
  // block.
  EXPECT_EQ(graph.edges[0].weight, 1U + 29U + 29U * 3U + 1U);
}

}  // namespace
}  // namespace kavrelo::test
