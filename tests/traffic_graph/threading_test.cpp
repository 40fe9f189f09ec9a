// The lock rule: readers never wait for the firewall tool; snapshots are consistent while a
// feeding thread runs; an exception from the log callback leaves the model usable.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "tests/traffic_graph/model_fixture.h"

namespace kavrelo::test {
namespace {

using namespace std::chrono_literals;

// A firewall tool whose call stands for a slow netsh run: it announces itself, then waits
// until released, for 3 s at most.
class SlowTool : public FirewallTool {
 public:
  ToolOutcome add_inbound_block(const std::string&, const std::string&) override {
    std::unique_lock lock(mutex_);
    in_call_ = true;
    entered_.set_value();
    released_cv_.wait_for(lock, 3s, [this] { return released_; });
    in_call_ = false;
    return {true, 0, {}};
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    released_cv_.notify_all();
  }
  bool in_call() {
    std::lock_guard lock(mutex_);
    return in_call_;
  }
  std::future<void> entered() { return entered_.get_future(); }

 private:
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false, in_call_ = false;
  std::promise<void> entered_;
};

// Either way of feeding: one packet at a time, or classified ahead and entered in batches
// (whose lock is held across a few packets).
class LockRule : public ::testing::TestWithParam<Feeding> {};

TEST_P(LockRule, ReadersReturnWhileTheBlockerRuns) {
  auto owned = std::make_unique<SlowTool>();
  SlowTool& tool = *owned;
  std::future<void> entered = tool.entered();
  ModelUnderTest m(std::move(owned));
  const std::uint32_t a = ipv4("10.9.0.1"), b = ipv4("10.9.0.2");

  std::thread feeder([&] {
    std::vector<Bytes> frames;
    for (std::uint16_t port = 1; port <= 30; ++port)
      frames.push_back(tcp_v4(a, b, 40000, port, tcp_flag::kSyn));
    m.feed_all(frames, GetParam());
  });
  ASSERT_EQ(entered.wait_for(10s), std::future_status::ready);

  // Both readers take the model's lock; had the feeder kept it, they would return only once
  // the tool gave up, after its call had ended.
  const StatsSample stats = m.model().get_stats();
  const GraphSnapshot graph = m.model().graph_snapshot();
  EXPECT_TRUE(tool.in_call());

  EXPECT_EQ(stats.protocol_counts,
            (std::vector<std::pair<LogLevel, std::uint64_t>>{{LogLevel::Tcp, 30}}));
  ASSERT_EQ(graph.edges.size(), 1U);
  EXPECT_EQ(graph.edges[0].weight, 30U);
  EXPECT_EQ(graph.anomalous, (std::vector<std::uint8_t>{1, 0}));  // marked before the block
  EXPECT_EQ(m.alerts(),
            std::vector<std::string>{"ALERTA: Posible escaneo de puertos: 10.9.0.1 -> 10.9.0.2"});

  tool.release();
  feeder.join();
  EXPECT_EQ(m.alerts().back(), "DEFENSA ACTIVA: 10.9.0.1 bloqueada automáticamente.");
  // The packet that waited for the blocker was still counted for the rate.
  std::uint64_t total = 0;
  for (const auto& [level, count] : m.model().get_stats().protocol_counts) total += count;
  EXPECT_EQ(total, 30U);
}

// Snapshots taken while another thread adds nodes and edges are each whole: degrees agree
// with the edges, every index is in range and the totals never shrink.
TEST_P(LockRule, SnapshotsAreConsistentDuringFeeding) {
  ModelUnderTest m;
  std::atomic<bool> done{false};
  std::vector<Bytes> frames;
  const std::uint32_t base = ipv4("10.200.0.0");
  for (std::uint32_t i = 0; i < 30000; ++i) {
    const std::uint32_t src = base + (i * 7919) % 3000, dst = base + (i * 104729) % 2000;
    frames.push_back(i % 3 ? tcp_v4(src, dst, 40000, static_cast<std::uint16_t>(i % 90),
                                    tcp_flag::kAck)
                           : icmp_v4(src, dst, 8));
  }
  std::thread feeder([&] {
    m.feed_all(frames, GetParam());
    done = true;
  });
  std::size_t last_nodes = 0, last_edges = 0, snapshots = 0;
  std::uint64_t last_weight = 0;
  while (!done.load()) {
    const GraphSnapshot g = m.model().graph_snapshot();
    ++snapshots;
    ASSERT_EQ(g.degrees.size(), g.nodes.size());
    ASSERT_EQ(g.anomalous.size(), g.nodes.size());
    ASSERT_EQ(g.degrees, degrees_from_edges(g));
    std::uint64_t weight = 0;
    for (const auto& e : g.edges) weight += e.weight;
    ASSERT_GE(g.nodes.size(), last_nodes);
    ASSERT_GE(g.edges.size(), last_edges);
    ASSERT_GE(weight, last_weight);
    last_nodes = g.nodes.size();
    last_edges = g.edges.size();
    last_weight = weight;
  }
  feeder.join();
  EXPECT_GT(snapshots, 0U);
}

INSTANTIATE_TEST_SUITE_P(Feeding, LockRule,
                         ::testing::Values(Feeding::PerPacket, Feeding::Classified),
                         [](const auto& info) {
                           return std::string(info.param == Feeding::PerPacket ? "PerPacket"
                                                                               : "Classified");
                         });

struct ThrowCase {
  const char* name;
  const char* prefix;  // the callback throws on the first message starting with it
};

// Names the case in test output instead of its bytes.
void PrintTo(const ThrowCase& c, std::ostream* os) { *os << c.name; }

class CallbackThrows : public ::testing::TestWithParam<ThrowCase> {};

// The error reaches the caller of process_packet (the capture reports it) and the lock is
// not left held: readers and later packets go on.
TEST_P(CallbackThrows, ErrorPassesThroughAndModelGoesOn) {
  RecordingFirewallTool* recorder = nullptr;
  auto tool = std::make_unique<RecordingFirewallTool>();
  recorder = tool.get();
  FirewallManager firewall(std::move(tool));
  std::vector<std::string> messages;
  bool thrown = false;
  const std::string prefix = GetParam().prefix;
  TrafficGraph model(
      [&](std::string_view message, LogLevel) {
        if (!thrown && message.rfind(prefix, 0) == 0) {
          thrown = true;
          throw std::runtime_error("sink failed");
        }
        messages.emplace_back(message);
      },
      firewall);
  const std::uint32_t a = ipv4("10.3.0.1"), b = ipv4("10.3.0.2");
  bool caught = false;
  for (std::uint16_t port = 1; port <= 30; ++port) {
    const Bytes frame = tcp_v4(a, b, 40000, port, tcp_flag::kSyn);
    try {
      model.process_packet(Frame{std::span<const std::uint8_t>(frame), LinkType::Ethernet});
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "sink failed");
      caught = true;
    }
  }
  EXPECT_TRUE(caught);
  // Neither reader deadlocks, and the model still takes packets.
  auto readers = std::async(std::launch::async, [&] {
    model.get_stats();
    return model.graph_snapshot().edges.size();
  });
  ASSERT_EQ(readers.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(readers.get(), 1U);
  const Bytes later = udp_v4(b, a, 40000, 53);
  model.process_packet(Frame{std::span<const std::uint8_t>(later), LinkType::Ethernet});
  EXPECT_EQ(messages.back(), "10.3.0.2 -> 10.3.0.1 | Puerto UDP: 40000->53");
  EXPECT_LE(recorder->blocked().size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CallbackThrows,
    ::testing::Values(ThrowCase{"packet_line", "10.3.0.1 -> 10.3.0.2 | Puerto TCP: 40000->7 "},
                      ThrowCase{"scan_alert", "ALERTA: Posible escaneo"},
                      ThrowCase{"block_report", "DEFENSA ACTIVA"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kavrelo::test
