/*
 * Runs real captures in a namespace pair while the peer sends ICMP, UDP, TCP and ARP traffic, and
 * checks the logged lines, the graph's edge weights and the capture's counters against each other.
 * The traffic tests start the listener, then the capture, then send the round; they wait for the
 * expected lines, for quiet and for the capture's end before they read results, so nothing moves
 * under the checks. Other tests give filters that libpcap refuses, or make the log sink throw, and
 * expect the capture to report the error and then end by itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "capture/capture_filter.h"
#include "capture/pcap_handle.h"
#include "tests/capture/capture_rig.h"
#include "tests/capture/peer_traffic.h"
#include "tests/support/root_guard.h"

namespace kavrelo::test {
namespace {

using namespace std::chrono_literals;

std::size_t count_matching(const std::vector<LoggedLine>& lines, LogLevel level,
                           const std::string& pattern) {
  const std::regex re(pattern);
  std::size_t count = 0;
  for (const auto& line : lines) {
    // regex_match has to cover the whole message, so a pattern ending in "Banderas: S" does not
    // count a line ending in "Banderas: SA".
    if (line.level == level && std::regex_match(line.message, re)) ++count;
  }
  return count;
}

// Packet lines (not alerts) whose address part is exactly "src -> dst".
std::size_t packet_lines_between(const std::vector<LoggedLine>& lines, const std::string& src,
                                 const std::string& dst) {
  const std::string pair = src + " -> " + dst;
  std::size_t count = 0;
  for (const auto& line : lines) {
    if (line.level == LogLevel::Alert) continue;
    if (line.message == pair || line.message.rfind(pair + " | ", 0) == 0) ++count;
  }
  return count;
}

// Gives the position of the first line with exactly this message, or lines.size() when there is
// none, so callers test for presence with "< lines.size()".
std::size_t index_of(const std::vector<LoggedLine>& lines, const std::string& message) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].message == message) return i;
  }
  return lines.size();
}

// A macro, so that the guards expand in the body of the test itself. The last one has no semicolon
// because the caller writes it.
#define REQUIRE_TRAFFIC_TOOLS() \
  KAVRELO_REQUIRE_ROOT();       \
  KAVRELO_REQUIRE_TOOL("ping"); \
  KAVRELO_REQUIRE_TOOL("nc")

TEST(LiveCapture, ReportsThePeersTrafficWithLinesLevelsAndWeights) {
  REQUIRE_TRAFFIC_TOOLS();
  CaptureRig rig;
  ASSERT_TRUE(rig.net.ok()) << rig.net.error();
  ASSERT_TRUE(start_listener(rig));
  ASSERT_TRUE(rig.start_in_a(""));
  EXPECT_EQ(rig.capture.stats().interface_name, NetnsPair::kIfA);

  send_round(rig);
  const std::string udp_alert =
      "ALERTA: Actividad en puerto no estándar: 10.77.0.2 -> 10.77.0.1:5353";
  const std::string tcp_alert =
      "ALERTA: Actividad en puerto no estándar: 10.77.0.2 -> 10.77.0.1:8081";
  // The packet kinds alone are not enough to wait for: an alert follows the line of its packet,
  // and the second echo reply comes later than the first, so both are awaited by name.
  ASSERT_TRUE(rig.sink.wait_until(
      [&](const auto& lines) {
        return has_kind(lines, Kind::Icmp) && has_kind(lines, Kind::Udp) &&
               has_kind(lines, Kind::Tcp) && has_kind(lines, Kind::Arp) &&
               count_lines(lines, LogLevel::Icmp, {"10.77.0.1 -> 10.77.0.2 | Tipo ICMP: 0"}) >= 2 &&
               index_of(lines, udp_alert) < lines.size() &&
               index_of(lines, tcp_alert) < lines.size();
      },
      5s));
  // Everything of the round has been sent; let the last read timeouts pass, then stop, so
  // that the counts below stand still.
  ASSERT_TRUE(rig.sink.wait_quiet(300ms, 5s));
  rig.capture.request_stop();
  ASSERT_TRUE(rig.capture.wait_for_end(1s));
  // A stop that was asked for is not an event: neither an error nor "ended" may be reported.
  EXPECT_TRUE(rig.reports->events().empty());
  EXPECT_FALSE(rig.capture.ended_by_itself());

  const auto lines = rig.sink.lines();
  EXPECT_GE(
      count_matching(lines, LogLevel::Icmp, R"(10\.77\.0\.2 -> 10\.77\.0\.1 \| Tipo ICMP: 8)"), 2u);
  EXPECT_GE(
      count_matching(lines, LogLevel::Icmp, R"(10\.77\.0\.1 -> 10\.77\.0\.2 \| Tipo ICMP: 0)"), 2u);
  EXPECT_EQ(count_matching(lines, LogLevel::Udp,
                           R"(10\.77\.0\.2 -> 10\.77\.0\.1 \| Puerto UDP: \d+->5353)"),
            1u);
  // The closed UDP port answers with "port unreachable".
  EXPECT_EQ(
      count_matching(lines, LogLevel::Icmp, R"(10\.77\.0\.1 -> 10\.77\.0\.2 \| Tipo ICMP: 3)"), 1u);
  // Only the opening SYN fits, since the flags must be exactly "S"; the later segments of the same
  // connection carry others.
  EXPECT_EQ(count_matching(lines, LogLevel::Tcp,
                           R"(10\.77\.0\.2 -> 10\.77\.0\.1 \| Puerto TCP: \d+->8081 Banderas: S)"),
            1u);
  EXPECT_EQ(count_matching(lines, LogLevel::Tcp,
                           R"(10\.77\.0\.1 -> 10\.77\.0\.2 \| Puerto TCP: 8081->\d+ Banderas: SA)"),
            1u);
  EXPECT_GE(count_matching(lines, LogLevel::Arp, R"(ARP: .+)"), 2u);  // request and reply

  // Each alert once, after the line of the packet that raised it.
  EXPECT_EQ(count_lines(lines, LogLevel::Alert, {udp_alert}), 1u);
  EXPECT_EQ(count_lines(lines, LogLevel::Alert, {tcp_alert}), 1u);
  // Stops at the first hit. If no SYN was logged, first_syn stays at lines.size() and the
  // comparison below fails, as index_of never returns more than that.
  std::size_t first_syn = lines.size();
  for (std::size_t i = 0; i < lines.size() && first_syn == lines.size(); ++i) {
    if (lines[i].level == LogLevel::Tcp &&
        lines[i].message.find("->8081 Banderas: S") != std::string::npos) {
      first_syn = i;
    }
  }
  EXPECT_LT(first_syn, index_of(lines, tcp_alert));

  // Every IPv4 packet handed over weighs once in its direction, and nothing else does.
  const GraphSnapshot graph = rig.model.graph_snapshot();
  const std::uint64_t b_to_a = edge_weight(graph, NetnsPair::kAddrB, NetnsPair::kAddrA);
  const std::uint64_t a_to_b = edge_weight(graph, NetnsPair::kAddrA, NetnsPair::kAddrB);
  EXPECT_GE(b_to_a, 6u);  // 2 pings, the datagram, SYN, ACK, FIN, ACK at least
  EXPECT_GE(a_to_b, 5u);  // 2 replies, port unreachable, SYN-ACK, FIN
  // ARP lines start with "ARP: " and alerts are skipped, so what is counted here is just the IPv4
  // packet lines of one direction, which must equal the edge's weight.
  EXPECT_EQ(b_to_a, packet_lines_between(lines, NetnsPair::kAddrB, NetnsPair::kAddrA));
  EXPECT_EQ(a_to_b, packet_lines_between(lines, NetnsPair::kAddrA, NetnsPair::kAddrB));
  // An empty list of parts matches every alert, so the difference is the number of packet lines:
  // one for each packet handed over.
  EXPECT_EQ(rig.capture.stats().packets_handed,
            lines.size() - count_lines(lines, LogLevel::Alert, {}));
}

// An empty captured list means that the filter must let nothing of the round through.
struct NarrowCase {
  const char* name;
  CaptureFilter filter;
  std::vector<Kind> captured;    // the rest of the round's kinds must not show
  std::vector<LogLevel> levels;  // the only levels of packet lines allowed
};
void PrintTo(const NarrowCase& c, std::ostream* os) { *os << c.name; }

class FilterNarrowsTest : public ::testing::TestWithParam<NarrowCase> {};

TEST_P(FilterNarrowsTest, CapturesOnlyWhatMatches) {
  REQUIRE_TRAFFIC_TOOLS();
  const NarrowCase& c = GetParam();
  CaptureRig rig;
  ASSERT_TRUE(rig.net.ok()) << rig.net.error();
  ASSERT_TRUE(start_listener(rig));
  ASSERT_TRUE(rig.start_in_a(c.filter.bpf_filter())) << c.filter.bpf_filter();
  send_round(rig);
  // The quiet wait also succeeds when no line has come at all, so the expected kinds are awaited
  // first; otherwise a slow first line could be missed.
  if (!c.captured.empty()) {
    EXPECT_TRUE(rig.sink.wait_until(
        [&](const auto& lines) {
          for (Kind kind : c.captured) {
            if (!has_kind(lines, kind)) return false;
          }
          return true;
        },
        5s));
  }
  // What a filter lets through shows within one read timeout; wait for a few of them.
  ASSERT_TRUE(rig.sink.wait_quiet(300ms, 5s));
  rig.capture.request_stop();
  ASSERT_TRUE(rig.capture.wait_for_end(1s));

  const auto lines = rig.sink.lines();
  for (Kind kind : {Kind::Icmp, Kind::Udp, Kind::Tcp, Kind::Arp}) {
    const bool expected = std::find(c.captured.begin(), c.captured.end(), kind) != c.captured.end();
    EXPECT_EQ(has_kind(lines, kind), expected) << kind_name(kind);
  }
  // has_kind looks for particular lines of the round, so this loop catches the rest, such as an
  // answer from a() at a level the filter should have kept out.
  for (const auto& line : lines) {
    if (line.level == LogLevel::Alert) continue;
    EXPECT_NE(std::find(c.levels.begin(), c.levels.end(), line.level), c.levels.end())
        << line.message;
  }
  EXPECT_TRUE(rig.reports->events().empty());
}

using K = Kind;
using L = LogLevel;
// "Host" expects ARP too, because libpcap's host primitive also matches ARP addresses. "Port"
// expects UDP alone: the ICMP "port unreachable" quotes the datagram but has no ports of its own.
// In the last case port 5353 is combined with tcp, while the round uses it only for UDP, so
// nothing matches.
INSTANTIATE_TEST_SUITE_P(
    Filters, FilterNarrowsTest,
    ::testing::Values(NarrowCase{"Host",
                                 {"10.77.0.2", "", "Cualquiera"},
                                 {K::Icmp, K::Udp, K::Tcp, K::Arp},
                                 {L::Icmp, L::Udp, L::Tcp, L::Arp}},
                      NarrowCase{"OtherHost", {"10.77.0.9", "", "Cualquiera"}, {}, {}},
                      NarrowCase{"Port", {"", "5353", "Cualquiera"}, {K::Udp}, {L::Udp}},
                      NarrowCase{"Icmp", {"", "", "ICMP"}, {K::Icmp}, {L::Icmp}},
                      NarrowCase{"Arp", {"", "", "ARP"}, {K::Arp}, {L::Arp}},
                      NarrowCase{"Udp", {"", "", "UDP"}, {K::Udp}, {L::Udp}},
                      NarrowCase{"HostPortTcp", {"10.77.0.2", "8081", "TCP"}, {K::Tcp}, {L::Tcp}},
                      NarrowCase{"PortOfAnotherProtocol", {"10.77.0.2", "5353", "TCP"}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RejectedCase {
  const char* name;
  CaptureFilter filter;
};
void PrintTo(const RejectedCase& c, std::ostream* os) { *os << c.name; }

class RejectedFilterTest : public ::testing::TestWithParam<RejectedCase> {};

// libpcap's own compiler, on a handle that needs no device, says what the text of the
// failure must be.
std::string compiler_error(const std::string& expression) {
  PcapHandle dead(pcap_open_dead(DLT_EN10MB, 262144));
  BpfProgram program;
  // An empty result means that the expression compiled, which the caller treats as a badly chosen
  // case.
  if (program.compile(dead.get(), expression.c_str())) return {};
  // The text belongs to the handle; it is copied into the returned string before the handle is
  // destroyed.
  return pcap_geterr(dead.get());
}

TEST_P(RejectedFilterTest, FailsAtOnceWithLibpcapsText) {
  KAVRELO_REQUIRE_ROOT();
  const std::string expression = GetParam().filter.bpf_filter();
  // Taking the text from the installed libpcap keeps the test independent of how a given release
  // words its errors.
  const std::string expected = compiler_error(expression);
  ASSERT_FALSE(expected.empty()) << expression;

  CaptureRig rig;
  ASSERT_TRUE(rig.net.ok()) << rig.net.error();
  EXPECT_FALSE(rig.start_in_a(expression));
  ASSERT_TRUE(rig.capture.wait_for_end(1s));
  // Exactly one error, and before the end: the comparison covers order and number as well as text.
  EXPECT_EQ(rig.reports->events(), (std::vector<std::string>{"error:" + expected, "ended"}));
  EXPECT_TRUE(rig.capture.ended_by_itself());
  EXPECT_EQ(rig.capture.stats().packets_handed, 0u);
  EXPECT_TRUE(rig.sink.lines().empty());
}

// The filter text is not trimmed, so three blanks still count as an address and give "host    ", a
// host without a name. The word cases give "port abc" and "port abc and tcp".
INSTANTIATE_TEST_SUITE_P(Texts, RejectedFilterTest,
                         ::testing::Values(RejectedCase{"PortWord", {"", "abc", "Cualquiera"}},
                                           RejectedCase{"AddressOfBlanks",
                                                        {"   ", "", "Cualquiera"}},
                                           RejectedCase{"WordWithProtocol", {"", "abc", "TCP"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LiveCapture, ErrorEscapingTheModelEndsTheCapture) {
  REQUIRE_TRAFFIC_TOOLS();
  CaptureRig rig;
  ASSERT_TRUE(rig.net.ok()) << rig.net.error();
  ASSERT_TRUE(rig.start_in_a("icmp"));
  // Armed before the ping, so the first ICMP frame is the one that fails. The "icmp" filter keeps
  // ARP frames from using up the single throw.
  rig.sink.throw_at_next_packet_line("fallo de prueba");
  // Three requests are sent, so a capture that carried on after the error would hand over more
  // than one frame.
  rig.net.exec(rig.net.b(), {"ping", "-c", "3", "-i", "0.2", "-W", "1", NetnsPair::kAddrA});
  ASSERT_TRUE(rig.capture.wait_for_end(3s));
  EXPECT_EQ(rig.reports->events(), (std::vector<std::string>{"error:fallo de prueba", "ended"}));
  EXPECT_TRUE(rig.capture.ended_by_itself());
  // The frame that failed was the last one handed over.
  EXPECT_EQ(rig.capture.stats().packets_handed, 1u);
  // The sink throws before it appends, so the failing packet leaves no line either.
  EXPECT_TRUE(rig.sink.lines().empty());
}

}  // namespace
}  // namespace kavrelo::test
