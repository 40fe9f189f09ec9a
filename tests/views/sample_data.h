#pragma once

#include <string>
#include <vector>

#include "analysis/traffic_graph.h"
#include "views/theme_palette.h"

namespace kavrelo::test {

struct NamedPalette {
  std::string file_name;  // lower-case ascii
  ThemePalette palette;
  bool apple;
};

// The three themes of the application.
std::vector<NamedPalette> theme_palettes();

// The protocol colours of the application, in their order.
std::vector<std::pair<LogLevel, std::string>> protocol_colors();

// A snapshot from a list of directed edges (src, dst, weight) over the given node names;
// degrees are counted from the edges (a self-loop counts twice).
GraphSnapshot make_snapshot(const std::vector<std::string>& nodes,
                            const std::vector<GraphSnapshot::Edge>& edges,
                            const std::vector<std::string>& anomalous = {});

// A host with a few dozen peers: a LAN, DNS, web servers, a scanner marked anomalous and a
// self-loop, about 30 nodes.
GraphSnapshot sample_network();

// A seeded random graph of n nodes with about two edges per node (a random tree plus one
// random edge per node), as used by the benchmark.
GraphSnapshot random_snapshot(std::size_t n, unsigned seed);

}  // namespace kavrelo::test
