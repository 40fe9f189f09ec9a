#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <utility>
#include <vector>

namespace kavrelo {

struct LayoutPoint {
  double x = 0.0;
  double y = 0.0;
  bool operator==(const LayoutPoint&) const = default;
};

// An undirected pair of node indices; the direction of the traffic does not matter to the layout.
using LayoutEdge = std::pair<std::uint32_t, std::uint32_t>;

struct LayoutOptions {
  double k = 0.8;  // optimal distance between nodes
  int iterations = 20;
  std::uint32_t seed = 42;  // the random source is seeded anew at every computation
  // Up to this many nodes every pair repels exactly; above it a Barnes-Hut quadtree
  // approximates the repulsion of distant groups, so large graphs stay interactive.
  std::size_t exact_limit = 512;
  double theta = 0.9;  // Barnes-Hut opening criterion: cell size / distance
  // Worker threads for the force pass of large graphs: 0 picks from the hardware, 1 runs
  // on the caller only. Every node's force is summed in the same order whatever the count,
  // so the result does not depend on it.
  unsigned threads = 0;
};

// A uniform real in [0, 1) from 53 bits of two draws; the same sequence on every platform,
// unlike std::uniform_real_distribution.
double uniform01(std::mt19937& rng);

// Fruchterman-Reingold placement in two dimensions with a linear cooling schedule: every
// step moves each node by the current temperature along its net force; the temperature
// starts at 0.1 x max(extent of the start positions, 1) and drops by t / (iterations + 1)
// per step. start[i] is node i's start position; a node without one (or past the end of
// start) starts at a random position in [0, 1)^2. Edges attract without weights (a busy
// connection should not pull its ends onto each other); self-loops, repeated pairs and
// indices >= n are ignored. No node is held fixed. The result is normalised (see
// normalise_layout); a single node lies at the origin. The same input gives the same output.
//
// Threading: a pure function; it may start and join its own worker threads.
std::vector<LayoutPoint> fruchterman_reingold(std::size_t n, std::span<const LayoutEdge> edges,
                                              std::span<const std::optional<LayoutPoint>> start,
                                              const LayoutOptions& options = {});

// Shifts the positions so that their mean is the origin, then scales them so that the
// largest absolute coordinate is 1 (left unscaled when all positions coincide).
void normalise_layout(std::vector<LayoutPoint>& positions);

}  // namespace kavrelo
