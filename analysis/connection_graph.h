#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "analysis/index_map.h"
#include "analysis/port_set.h"

namespace kavrelo {

// The directed, weighted connection graph of IPv4 addresses.
//
// Edges are keyed by the packed (source, destination) address pair, so a packet of a known
// pair costs one look-up; the nodes, numbered in order of first appearance, are interned with
// their dotted-quad text formatted once, when their first edge is added. Each edge carries the
// port-scan detector's set of the pair's destination ports in the same cache line, so that a
// packet touches one line for its pair. Nothing is removed.
// Threading: none of its own; the traffic model guards it with its lock.
class ConnectionGraph {
 public:
  struct Edge {
    std::uint32_t src = 0, dst = 0;  // node indices
    std::uint64_t weight = 0;
  };
  static constexpr std::uint32_t kNoEdge = IndexMap::kNone;

  // The edge from the host-order address src to dst, or kNoEdge.
  std::uint32_t find_edge(std::uint32_t src, std::uint32_t dst) const noexcept;

  // Hints that start loading, ahead of use, the hash slot where find_edge looks for the pair,
  // and an edge's record (with its port set). They change nothing.
  void prefetch_edge_slot(std::uint32_t src, std::uint32_t dst) const noexcept;
  void prefetch_edge(std::uint32_t index) const noexcept;

  // Counts one packet from src to dst; edge is what find_edge gave for the pair. A new pair
  // adds src, then dst, as nodes when missing, and its edge. Returns the edge's index.
  std::uint32_t count_packet(std::uint32_t src, std::uint32_t dst, std::uint32_t edge);

  std::size_t node_count() const noexcept { return nodes_.size(); }
  std::string_view node_text(std::uint32_t node) const noexcept {
    return {nodes_[node].text, nodes_[node].length};
  }
  std::uint32_t node_address(std::uint32_t node) const noexcept { return nodes_[node].address; }
  // In plus out edges of each node; an edge from a node to itself counts twice.
  const std::vector<std::uint32_t>& degrees() const noexcept { return degrees_; }
  std::size_t edge_count() const noexcept { return edges_.size(); }
  const Edge& edge(std::uint32_t index) const noexcept { return edges_[index].edge; }
  // The distinct destination ports seen from the edge's source to its destination.
  PortSet& ports(std::uint32_t index) noexcept { return edges_[index].ports; }

 private:
  struct Node {
    char text[16];  // NUL-padded
    std::uint8_t length;
    std::uint32_t address;  // host order
  };

  struct alignas(64) EdgeRecord {
    Edge edge;
    PortSet ports;
  };

  std::uint32_t intern(std::uint32_t address);

  IndexMap node_index_;  // address -> node
  std::vector<Node> nodes_;
  std::vector<std::uint32_t> degrees_;
  IndexMap edge_index_;  // (src address << 32 | dst address) -> edge
  std::vector<EdgeRecord> edges_;
};

}  // namespace kavrelo
