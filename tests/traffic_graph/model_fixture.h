#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "analysis/traffic_graph.h"
#include "defence/firewall_manager.h"
#include "defence/recording_firewall_tool.h"
#include "tests/traffic_graph/frame_builder.h"

namespace kavrelo::test {

struct LoggedLine {
  std::string message;
  LogLevel level;
  bool operator==(const LoggedLine&) const = default;
};

// How frames reach the model: one process_packet call each, or classified first (on another
// thread, as a feeder that classifies ahead would) and then entered in batches of the given
// size through process_classified.
enum class Feeding { PerPacket, Classified };

// A traffic model wired to a recording log sink and a firewall tool (recording by default).
// The sink is safe to read while another thread feeds the model.
class ModelUnderTest {
 public:
  ModelUnderTest();
  // local_addresses: what the model takes for this machine's own addresses.
  explicit ModelUnderTest(std::unique_ptr<FirewallTool> tool,
                          std::vector<std::uint32_t> local_addresses = {});

  void feed(const Bytes& frame, LinkType link = LinkType::Ethernet);
  void feed_all(const std::vector<Bytes>& frames, Feeding how, std::size_t batch = 64,
                LinkType link = LinkType::Ethernet);

  std::vector<LoggedLine> lines() const;
  std::vector<LoggedLine> lines_from(std::size_t first) const;  // lines[first..]
  std::size_t line_count() const;
  std::vector<std::string> alerts() const;  // messages at level alert, in order
  // The addresses the snapshot marks as anomalous.
  std::set<std::string> anomalous() const;
  // Blocks asked of the default recording tool.
  std::vector<std::string> blocked() const;

  TrafficGraph& model() { return *model_; }

 private:
  mutable std::mutex mutex_;
  std::vector<LoggedLine> lines_;
  RecordingFirewallTool* recorder_ = nullptr;
  std::unique_ptr<FirewallManager> firewall_;
  std::unique_ptr<TrafficGraph> model_;
};

// Degrees recomputed from a snapshot's edges.
std::vector<std::uint32_t> degrees_from_edges(const GraphSnapshot& snapshot);

}  // namespace kavrelo::test
