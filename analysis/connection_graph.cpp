/*
 * Counts packets into vectors that only grow, while two hash maps turn addresses and address pairs
 * into positions there. find_edge comes first and its result goes to count_packet. That bumps a
 * known edge, or interns both ends and appends one.
 */
#include "analysis/connection_graph.h"

#include "analysis/packet_dissector.h"
#include "analysis/prefetch.h"

namespace kavrelo {

namespace {
std::uint64_t pair_key(std::uint32_t src, std::uint32_t dst) noexcept {
  // Widening src before the shift keeps its bits: 1 to 2 gives 0x100000002, 2 to 1 gives
  // 0x200000001.
  return (std::uint64_t{src} << 32) | dst;
}
}  // namespace

std::uint32_t ConnectionGraph::find_edge(std::uint32_t src, std::uint32_t dst) const noexcept {
  return edge_index_.find(pair_key(src, dst));
}

void ConnectionGraph::prefetch_edge_slot(std::uint32_t src, std::uint32_t dst) const noexcept {
  edge_index_.prefetch(pair_key(src, dst));
}

void ConnectionGraph::prefetch_edge(std::uint32_t index) const noexcept {
  // kNoEdge fails this bound, so find_edge's result can be passed as it is.
  if (index < edges_.size()) prefetch_line(&edges_[index]);
}

std::uint32_t ConnectionGraph::intern(std::uint32_t address) {
  const std::uint32_t known = node_index_.find(address);
  if (known != IndexMap::kNone) return known;
  Node node{};
  node.length = static_cast<std::uint8_t>(format_ipv4(address, node.text));
  node.address = address;
  nodes_.push_back(node);
  degrees_.push_back(0);
  const auto index = static_cast<std::uint32_t>(nodes_.size() - 1);
  node_index_.insert(address, index);
  return index;
}

std::uint32_t ConnectionGraph::count_packet(std::uint32_t src, std::uint32_t dst,
                                            std::uint32_t edge) {
  static_assert(sizeof(EdgeRecord) == 64, "an edge and its port set fill one cache line");
  // A stale kNoEdge for a known pair would append a second edge that edge_index_ never returns.
  if (edge != kNoEdge) {
    ++edges_[edge].edge.weight;
    return edge;
  }
  const std::uint32_t s = intern(src);
  const std::uint32_t d = intern(dst);
  edges_.push_back(EdgeRecord{Edge{s, d, 1}, PortSet{}});
  const auto index = static_cast<std::uint32_t>(edges_.size() - 1);
  edge_index_.insert(pair_key(src, dst), index);
  ++degrees_[s];
  ++degrees_[d];
  return index;
}

}  // namespace kavrelo
