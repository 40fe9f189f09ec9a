// Who opened a flow, and the table's fixed size: the oldest flow is forgotten first.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "analysis/flow_table.h"
#include "analysis/packet_dissector.h"

namespace kavrelo {
namespace {

using namespace tcp_flag;
using Opener = FlowTable::Opener;

constexpr std::uint32_t kA = 0x0A000001, kB = 0x0A000002;

FlowPacket tcp(std::uint32_t src, std::uint32_t dst, std::uint16_t sport, std::uint16_t dport,
               std::uint8_t flags) {
  return {true, src, dst, sport, dport, flags};
}
FlowPacket udp(std::uint32_t src, std::uint32_t dst, std::uint16_t sport, std::uint16_t dport) {
  return {false, src, dst, sport, dport, 0};
}

struct OpenerCase {
  const char* name;
  std::vector<FlowPacket> packets;
  std::vector<Opener> seen;  // what observe says for each packet
};

void PrintTo(const OpenerCase& c, std::ostream* os) { *os << c.name; }

class FlowOpener : public ::testing::TestWithParam<OpenerCase> {};

TEST_P(FlowOpener, FirstPacketDecides) {
  const OpenerCase& c = GetParam();
  FlowTable flows(64);
  std::vector<Opener> seen;
  for (const FlowPacket& p : c.packets) seen.push_back(flows.observe(p));
  EXPECT_EQ(seen, c.seen);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlowOpener,
    ::testing::Values(
        OpenerCase{"syn_then_answers",
                   {tcp(kA, kB, 5000, 80, kSyn), tcp(kB, kA, 80, 5000, kSyn | kAck),
                    tcp(kA, kB, 5000, 80, kAck)},
                   {Opener::Sender, Opener::Receiver, Opener::Sender}},
        // Joined midway: nobody opened it, until a SYN on those ports starts a new connection.
        OpenerCase{"first_seen_with_ack",
                   {tcp(kB, kA, 80, 5000, kAck), tcp(kA, kB, 5000, 80, kAck),
                    tcp(kA, kB, 5000, 80, kSyn), tcp(kB, kA, 80, 5000, kAck)},
                   {Opener::Nobody, Opener::Nobody, Opener::Sender, Opener::Receiver}},
        OpenerCase{"rst_opens_nothing",
                   {tcp(kB, kA, 80, 5000, kRst), tcp(kB, kA, 80, 5000, kRst | kAck)},
                   {Opener::Nobody, Opener::Nobody}},
        OpenerCase{"fin_null_xmas_open",
                   {tcp(kA, kB, 1, 1, kFin), tcp(kA, kB, 1, 2, 0),
                    tcp(kA, kB, 1, 3, kFin | kPsh | kUrg), tcp(kB, kA, 3, 1, kRst | kAck)},
                   {Opener::Sender, Opener::Sender, Opener::Sender, Opener::Receiver}},
        OpenerCase{"udp_first_packet",
                   {udp(kB, kA, 53, 5000), udp(kA, kB, 5000, 53)},
                   {Opener::Sender, Opener::Receiver}},
        OpenerCase{"tcp_and_udp_are_separate_flows",
                   {udp(kA, kB, 5000, 53), tcp(kB, kA, 53, 5000, kAck)},
                   {Opener::Sender, Opener::Nobody}},
        OpenerCase{"same_address_both_ends",
                   {tcp(kA, kA, 6000, 22, kSyn), tcp(kA, kA, 22, 6000, kSyn | kAck)},
                   {Opener::Sender, Opener::Receiver}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FlowTableSize, ForgetsTheOldestFlowFirst) {
  FlowTable flows(4);
  for (std::uint16_t port = 1; port <= 4; ++port) flows.observe(tcp(kA, kB, 9, port, kSyn));
  EXPECT_EQ(flows.size(), 4u);
  // A fifth flow pushes out the first; the others are still known.
  flows.observe(tcp(kA, kB, 9, 5, kSyn));
  EXPECT_EQ(flows.size(), 4u);
  EXPECT_EQ(flows.observe(tcp(kB, kA, 2, 9, kAck)), Opener::Receiver);
  EXPECT_EQ(flows.observe(tcp(kB, kA, 5, 9, kAck)), Opener::Receiver);
  // Port 1's flow was forgotten: its answer finds nothing. A UDP flow entering pushes out
  // port 2's.
  EXPECT_EQ(flows.observe(tcp(kB, kA, 1, 9, kAck)), Opener::Nobody);
  EXPECT_EQ(flows.size(), 4u);
  EXPECT_EQ(flows.observe(udp(kA, kB, 9, 9)), Opener::Sender);
  EXPECT_EQ(flows.observe(tcp(kB, kA, 2, 9, kAck)), Opener::Nobody);
  EXPECT_EQ(flows.observe(tcp(kB, kA, 3, 9, kAck)), Opener::Receiver);
}

// Many flows through a small table: every flow still present answers right, whatever the
// evictions did to the probe sequences.
TEST(FlowTableSize, SurvivesHeavyChurn) {
  FlowTable flows(1000);
  for (std::uint32_t i = 0; i < 200000; ++i) {
    const auto port = static_cast<std::uint16_t>(i % 60000 + 1);
    const std::uint32_t src = 0x0B000000 + i / 60000;
    ASSERT_EQ(flows.observe(tcp(src, kB, 7, port, kSyn)), Opener::Sender) << i;
    if (i >= 999) {
      const std::uint32_t old = i - 999;  // the oldest flow still kept
      const auto old_port = static_cast<std::uint16_t>(old % 60000 + 1);
      ASSERT_EQ(flows.observe(tcp(kB, 0x0B000000 + old / 60000, old_port, 7, kAck)),
                Opener::Receiver)
          << i;
    }
  }
  EXPECT_EQ(flows.size(), 1000u);
}

}  // namespace
}  // namespace kavrelo
