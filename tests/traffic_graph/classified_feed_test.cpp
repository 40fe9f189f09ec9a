// Frames classified ahead and entered in batches give the model exactly what feeding them one
// at a time gives: the same lines in the same order, counts, graph, marks and blocks, whatever
// the batch size (the look-ahead crosses alerts, new pairs and a block).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/traffic_graph/model_fixture.h"

namespace kavrelo::test {
namespace {

using namespace tcp_flag;

// Background traffic among a few hosts with the detectors' events woven in: a SYN scan that
// is blocked, resets from 35 ports that are not, a pair past two volume thresholds,
// non-standard ports, and frames that are not IPv4.
std::vector<Bytes> mixed_frames() {
  std::mt19937 random(77);
  auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
  const std::uint32_t base = ipv4("10.1.0.1");
  const std::uint16_t ports[] = {443, 80, 53, 8081, 1024, 49151, 49152, 6000, 3306, 22};
  const std::uint8_t flags[] = {kSyn, kSyn | kAck, kAck, kAck | kPsh, kRst, kFin | kAck, 0};
  const Ipv6Address v6a = ipv6(0x2001, 0xdb8, 0, 0, 0, 0, 0, 1);
  const Ipv6Address v6b = ipv6(0x2001, 0xdb8, 0, 0, 0, 0, 0, 2);

  std::vector<Bytes> events;
  const std::uint32_t scanner = ipv4("10.1.0.66"), target = ipv4("10.1.0.77");
  for (std::uint16_t port = 100; port < 140; ++port)
    events.push_back(tcp_v4(scanner, target, 41000, port, kSyn));
  const std::uint32_t server = ipv4("10.1.0.88"), client = ipv4("10.1.0.99");
  for (std::uint16_t port = 50000; port < 50035; ++port)
    events.push_back(tcp_v4(server, client, 443, port, kRst | kAck));
  const std::uint32_t heavy_a = ipv4("10.1.0.5"), heavy_b = ipv4("10.1.0.6");
  for (int i = 0; i < 2100; ++i) events.push_back(udp_v4(heavy_a, heavy_b, 5000, 5001));

  std::vector<Bytes> frames;
  std::size_t next_event = 0;
  while (next_event < events.size()) {
    if (pick(3) == 0) {
      frames.push_back(events[next_event++]);
      continue;
    }
    const std::uint32_t src = base + pick(12), dst = base + pick(12);
    const std::uint16_t port = ports[pick(std::size(ports))];
    switch (pick(8)) {
      case 0:
      case 1:
      case 2:
        frames.push_back(tcp_v4(src, dst, static_cast<std::uint16_t>(40000 + pick(50)), port,
                                flags[pick(std::size(flags))]));
        break;
      case 3:
        frames.push_back(udp_v4(src, dst, static_cast<std::uint16_t>(30000 + pick(9)), port));
        break;
      case 4:
        frames.push_back(icmp_v4(src, dst, 8));
        break;
      case 5:
        frames.push_back(arp(1, src, dst));
        break;
      case 6:
        frames.push_back(udp_v6(v6a, v6b, 5353, 5353, 20));
        break;
      default: {
        Bytes junk(pick(80));
        for (auto& byte : junk) byte = static_cast<std::uint8_t>(random());
        frames.push_back(std::move(junk));
      }
    }
  }
  return frames;
}

bool has_line_starting(const std::vector<std::string>& alerts, const std::string& prefix) {
  return std::any_of(alerts.begin(), alerts.end(),
                     [&](const std::string& a) { return a.rfind(prefix, 0) == 0; });
}

class ClassifiedFeed : public ::testing::TestWithParam<std::size_t> {};

TEST_P(ClassifiedFeed, GivesWhatFeedingOneByOneGives) {
  const std::vector<Bytes> frames = mixed_frames();
  ModelUnderTest one_by_one, batched;
  one_by_one.feed_all(frames, Feeding::PerPacket);
  batched.feed_all(frames, Feeding::Classified, GetParam());

  // The mix reaches every detector, so that the comparison covers them.
  const std::vector<std::string> alerts = one_by_one.alerts();
  for (const char* prefix : {"ALERTA: Alto volumen", "ALERTA: Posible escaneo",
                             "ALERTA: Actividad en puerto no estándar", "DEFENSA ACTIVA",
                             "DEFENSA OMITIDA"}) {
    ASSERT_TRUE(has_line_starting(alerts, prefix)) << prefix;
  }

  EXPECT_EQ(batched.lines(), one_by_one.lines());
  EXPECT_EQ(batched.blocked(), one_by_one.blocked());
  EXPECT_EQ(batched.model().get_stats().protocol_counts,
            one_by_one.model().get_stats().protocol_counts);
  const GraphSnapshot a = one_by_one.model().graph_snapshot();
  const GraphSnapshot b = batched.model().graph_snapshot();
  EXPECT_EQ(b.nodes, a.nodes);
  EXPECT_EQ(b.degrees, a.degrees);
  EXPECT_EQ(b.anomalous, a.anomalous);
  ASSERT_EQ(b.edges.size(), a.edges.size());
  for (std::size_t i = 0; i < a.edges.size(); ++i) {
    EXPECT_EQ(b.edges[i].src, a.edges[i].src) << "edge " << i;
    EXPECT_EQ(b.edges[i].dst, a.edges[i].dst) << "edge " << i;
    EXPECT_EQ(b.edges[i].weight, a.edges[i].weight) << "edge " << i;
  }
}

// One packet at a time, shorter than the look-ahead, across a lock hold, and everything at once.
INSTANTIATE_TEST_SUITE_P(BatchSizes, ClassifiedFeed,
                         ::testing::Values(std::size_t{1}, std::size_t{5},
                                           TrafficGraph::kPacketsPerHold,
                                           TrafficGraph::kPacketsPerHold + 1, std::size_t{1000},
                                           std::size_t{1} << 20),
                         [](const auto& info) {
                           std::string name = "batch_";
                           name += std::to_string(info.param);
                           return name;
                         });

}  // namespace
}  // namespace kavrelo::test
