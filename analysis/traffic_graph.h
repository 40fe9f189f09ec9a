#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "analysis/log_level.h"
#include "analysis/packet_dissector.h"

namespace kavrelo {

class FirewallManager;

// One consistent copy of the connection graph, taken in one hold of the model's lock.
struct GraphSnapshot {
  struct Edge {
    std::uint32_t src = 0, dst = 0;  // indices into nodes
    std::uint64_t weight = 0;
  };
  std::vector<std::string> nodes;      // in order of first appearance
  std::vector<std::uint32_t> degrees;  // in + out edges; a self-loop counts twice
  std::vector<std::uint8_t> anomalous; // 1 when the node is in anomalous_nodes
  std::vector<Edge> edges;             // in order of first appearance
};

// Packet rate since the previous sample and the packet counts by level since start-up.
struct StatsSample {
  double rate = 0.0;
  std::vector<std::pair<LogLevel, std::uint64_t>> protocol_counts;  // order of first entry
};

// The traffic model: connection graph, counters and the three anomaly detectors.
//
// Threading: process_packet runs on one feeding thread at a time (the capture thread);
// get_stats and graph_snapshot may be called from any other thread. model_lock guards all
// mutable state; it is never held while the firewall blocker runs. The log callback may be
// called with the lock held and must only hand the line over. known_nodes_count belongs to
// the graph view (GUI thread) and is not guarded.
class TrafficGraph {
 public:
  TrafficGraph(LogCallback gui_callback, FirewallManager& firewall_manager);
  ~TrafficGraph();
  TrafficGraph(const TrafficGraph&) = delete;
  TrafficGraph& operator=(const TrafficGraph&) = delete;

  void process_packet(const Frame& frame);
  StatsSample get_stats();
  GraphSnapshot graph_snapshot() const;

  int known_nodes_count = 0;

  // Detector thresholds, fixed at construction.
  static constexpr std::uint64_t volume_anomaly_threshold = 1000;
  static constexpr std::size_t port_scan_threshold = 30;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace kavrelo
