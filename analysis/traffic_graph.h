#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "analysis/connection_graph.h"
#include "analysis/flow_table.h"
#include "analysis/index_map.h"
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
  std::array<std::uint8_t, kLogLevelCount> protocol_count_slot{};   // level -> index + 1, or 0
};

// A frame as far as it is taken before the model: its dissection, and the line and level its
// packet is reported with. Made from the frame alone (TrafficGraph::classify), so on any
// thread and ahead of the model's update.
struct ClassifiedPacket {
  PacketInfo info;
  LogLevel level = LogLevel::Info;
  std::string_view line;  // in the storage handed to classify
};

// The traffic model: connection graph, counters and the three anomaly detectors.
//
// Active defence: a pair's 30th distinct destination port raises the port-scan alert
// whoever opened the flows, but only a source that itself opened flows to 30 distinct ports
// of that destination (FlowTable tells who opened each flow) is blocked, and never a
// reserved address or one of this machine's own. Every scan alert that ends without a block
// is followed by one "DEFENSA OMITIDA" line saying why; a failed block by "DEFENSA FALLIDA".
//
// Threading: process_packet and process_classified run on one feeding thread at a time (the
// capture thread), in capture order; classify runs on any thread. get_stats and
// graph_snapshot may be called from any other thread. model_lock guards all mutable state.
// process_packet holds it for the whole of a packet, process_classified for a few packets at a
// time (at most kPacketsPerHold), so that readers never see half a packet, except while the
// firewall blocker runs, which is never under the lock. The log callback is called with the
// lock held and must only hand the line over.
// known_nodes_count belongs to the graph view (GUI thread) and is not guarded.
class TrafficGraph {
 public:
  // This machine's addresses (host order), asked on the feeding thread before each block,
  // so that on Linux they are those of the capture's network namespace.
  using LocalAddressSource = std::function<std::vector<std::uint32_t>()>;
  // Told on the feeding thread of each successful block (source, then the scanned
  // destination); like the log callback it must only hand the news over.
  using BlockListener = std::function<void(std::string_view src, std::string_view dst)>;

  TrafficGraph(LogCallback gui_callback, FirewallManager& firewall_manager,
               std::size_t flow_capacity = FlowTable::kDefaultCapacity);
  ~TrafficGraph();
  TrafficGraph(const TrafficGraph&) = delete;
  TrafficGraph& operator=(const TrafficGraph&) = delete;

  // Classifies, reports and counts one frame and, for IPv4, enters it into the graph and runs
  // the detectors. Throws nothing of its own for any frame; an exception from the log
  // callback passes through.
  void process_packet(const Frame& frame);

  // The longest line of a packet, in bytes: the storage classify writes the line into.
  static constexpr std::size_t kMaxLineBytes = PacketSummary::kCapacity + 64;
  // process_packet in two halves, for feeders that classify on other threads. classify reads
  // the frame only (thread-safe, no allocation); process_classified then does the model's part
  // for each packet in order, exactly as process_packet would, and looks a few packets ahead
  // to start loading the model's memory they will touch. The lines in the storage must stay
  // valid during the call.
  static ClassifiedPacket classify(const Frame& frame,
                                   std::span<char, kMaxLineBytes> storage) noexcept;
  void process_classified(std::span<const ClassifiedPacket> packets);
  static constexpr std::size_t kPacketsPerHold = 64;

  StatsSample get_stats();
  GraphSnapshot graph_snapshot() const;

  int known_nodes_count = 0;

  // Set before the first packet is fed. The default source is local_ipv4_addresses().
  void set_local_address_source(LocalAddressSource source);
  void set_block_listener(BlockListener listener);

  // Detector thresholds, fixed at construction.
  static constexpr std::uint64_t volume_anomaly_threshold = 1000;
  static constexpr std::size_t port_scan_threshold = 30;

  // Destination ports exempt from the non-standard-port alert.
  static constexpr std::array<std::uint16_t, 24> common_ports = {
      20,  21,  22,   23,   25,   53,   80,   110,  143,  443,  465,  587,
      993, 995, 3306, 3389, 5000, 5432, 5900, 6379, 8000, 8080, 8443, 27017};

 private:
  // The model's part of one classified packet, with model_lock held (lock). edge: the pair's
  // edge when it was just looked up under this hold of the lock, else nothing.
  void update_model(const ClassifiedPacket& packet, std::unique_lock<std::mutex>& lock,
                    std::optional<std::uint32_t> edge = std::nullopt);
  // Start loading what update_model will touch for a packet: well ahead the hash slots (edge,
  // flow), nearer the pair's records once its edge can be found; prefetch_near returns that
  // edge (kNoEdge for a new pair or a packet without IPv4).
  void prefetch_far(const PacketInfo& info) const noexcept;
  std::uint32_t prefetch_near(const PacketInfo& info) const noexcept;

  // The steps of one packet, in process_packet's order, all with model_lock held.
  void analyze_and_log_packet(const ClassifiedPacket& packet);
  std::uint32_t update_graph(std::uint32_t src, std::uint32_t dst,
                             std::uint32_t edge);  // returns the edge
  void detect_volume_anomalies(std::uint32_t edge);
  // Enters the packet into the flow table when it may open its flow. Releases lock around
  // the blocker and takes it again.
  void detect_port_scan(std::uint32_t edge, const FlowPacket& packet,
                        std::unique_lock<std::mutex>& lock);
  // The block of a source that opened flows to port_scan_threshold ports of dst.
  void defend_against(std::uint32_t edge, std::unique_lock<std::mutex>& lock);
  void detect_non_standard_port_activity(std::uint32_t edge, std::uint16_t dport);

  void mark_anomalous(std::uint32_t node) { anomalous_nodes[node] = 1; }
  void count_level(LogLevel level);

  ConnectionGraph graph;
  LogCallback log_alert;
  FirewallManager& firewall_manager;
  std::vector<std::uint8_t> anomalous_nodes;  // by node index: 1 when marked
  // port_scan_tracker, each pair's set of destination ports, lives in graph.ports(edge).
  FlowTable flows;
  std::vector<PortSet> opened_ports;  // by edge: ports reached on flows the source opened
  LocalAddressSource local_addresses;
  BlockListener block_listener;
  IndexMap reported_non_standard;  // set of (edge index << 16 | port)
  std::vector<std::pair<LogLevel, std::uint64_t>> protocol_counts;  // order of first entry
  std::array<std::uint8_t, kLogLevelCount> protocol_count_slot{};   // level -> index + 1, or 0
  std::uint64_t packets_since_last_update = 0;
  double last_stat_time = 0.0;  // wall clock, seconds
  mutable std::mutex model_lock;
};

}  // namespace kavrelo
