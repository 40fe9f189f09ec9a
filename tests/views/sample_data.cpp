/*
 * Supplies fixed palettes, protocol colours and network graphs as test data. Both graph builders
 * collect address strings and index-based edges, then pass them to one helper that derives the
 * degrees and the anomaly flags. Nothing is shared between calls, and the random graph depends
 * only on its size and seed, so repeated calls give equal data.
 */
#include "tests/views/sample_data.h"

#include <algorithm>
#include <random>

namespace kavrelo::test {

std::vector<NamedPalette> theme_palettes() {
  return {
      {"equipo_azul", {"#202020", "#2b2b2b", "#61dafb", "#ff6b6b", "#f9f9f9", "#ffffff"}, false},
      {"hacker", {"#000000", "#0D0D0D", "#00FF00", "#FF0000", "#00FFFF", "#FFA500"}, false},
      {"apple", {"#f3f3f3", "#ffffff", "#007AFF", "#FF3B30", "#34C759", "#1d1d1f"}, true},
  };
}

std::vector<std::pair<LogLevel, std::string>> protocol_colors() {
  return {{LogLevel::Tcp, "#61dafb"},
          {LogLevel::Udp, "#ffca28"},
          {LogLevel::Icmp, "#d488ea"},
          {LogLevel::Arp, "#90caf9"}};
}

// Edges must hold indices below nodes.size(), since they index the degrees unchecked. The degree
// and anomaly vectors run parallel to the nodes.
GraphSnapshot make_snapshot(const std::vector<std::string>& nodes,
                            const std::vector<GraphSnapshot::Edge>& edges,
                            const std::vector<std::string>& anomalous) {
  GraphSnapshot s;
  s.nodes = nodes;
  s.degrees.assign(nodes.size(), 0);
  s.anomalous.assign(nodes.size(), 0);
  s.edges = edges;
  for (const auto& e : edges) {
    ++s.degrees[e.src];
    ++s.degrees[e.dst];
  }
  for (const auto& a : anomalous) {
    auto it = std::find(nodes.begin(), nodes.end(), a);
    // A name that is not among the nodes is skipped silently.
    if (it != nodes.end()) s.anomalous[static_cast<std::size_t>(it - nodes.begin())] = 1;
  }
  return s;
}

GraphSnapshot sample_network() {
  std::vector<std::string> nodes = {"192.168.1.10", "192.168.1.1", "8.8.8.8", "1.1.1.1"};
  std::vector<GraphSnapshot::Edge> edges;
  // Returns the address's position, appending it when new, so the order of the links below fixes
  // the node numbering after the first four.
  auto index = [&](const std::string& ip) {
    auto it = std::find(nodes.begin(), nodes.end(), ip);
    if (it != nodes.end()) return static_cast<std::uint32_t>(it - nodes.begin());
    nodes.push_back(ip);
    return static_cast<std::uint32_t>(nodes.size() - 1);
  };
  auto link = [&](const std::string& a, const std::string& b, std::uint64_t w) {
    // Braces evaluate left to right, so a new source is numbered before a new destination.
    edges.push_back({index(a), index(b), w});
  };
  link("192.168.1.10", "192.168.1.1", 40);
  link("192.168.1.1", "192.168.1.10", 38);
  link("192.168.1.10", "8.8.8.8", 12);
  link("8.8.8.8", "192.168.1.10", 12);
  link("192.168.1.10", "1.1.1.1", 3);
  const char* web[] = {"142.250.184.14", "151.101.1.69", "104.16.132.229", "13.107.42.14",
                       "52.84.150.11",   "31.13.83.36",  "140.82.121.4",   "185.199.108.153",
                       "23.215.0.138",   "172.217.17.4", "34.107.221.82",  "93.184.216.34"};
  std::uint64_t w = 2;
  for (const char* host : web) {
    link("192.168.1.10", host, w);
    link(host, "192.168.1.10", w * 3);
    // Varies the weights repeatably within 1 to 41: 2, 15, 24, 5 and so on.
    w = w * 7 % 41 + 1;
  }
  for (int i = 20; i < 26; ++i) link("192.168.1." + std::to_string(i), "192.168.1.1", 1 + i % 4);
  link("192.168.1.21", "192.168.1.10", 5);
  link("192.168.1.22", "192.168.1.255", 2);
  link("192.168.1.23", "192.168.1.255", 2);
  link("10.0.0.66", "192.168.1.10", 34);  // the scanner
  link("10.0.0.66", "192.168.1.20", 9);
  link("127.0.0.1", "127.0.0.1", 6);
  link("192.168.1.10", "45.33.32.156", 1);
  link("192.168.1.24", "239.255.255.250", 4);
  link("192.168.1.25", "224.0.0.251", 3);
  link("192.168.1.31", "224.0.0.251", 1);
  link("192.168.1.30", "192.168.1.1", 2);
  return make_snapshot(nodes, edges, {"10.0.0.66", "192.168.1.10"});
}

GraphSnapshot random_snapshot(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> nodes(n);
  for (std::size_t i = 0; i < n; ++i) {
    nodes[i] = "10." + std::to_string((i >> 16) & 255) + "." + std::to_string((i >> 8) & 255) +
               "." + std::to_string(i & 255);
  }
  std::vector<GraphSnapshot::Edge> edges;
  edges.reserve(2 * n);
  // Linking each node to an earlier one keeps the graph connected. Starting at 1 also avoids a
  // modulo by zero.
  for (std::size_t i = 1; i < n; ++i) {
    edges.push_back(
        {static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(rng() % i), 1 + rng() % 40});
  }
  // Adds up to one extra edge per node, leaving out self-links; an existing pair may be repeated.
  for (std::size_t i = 0; i < n && n > 1; ++i) {
    auto j = static_cast<std::uint32_t>(rng() % n);
    if (j != i) edges.push_back({static_cast<std::uint32_t>(i), j, 1 + rng() % 40});
  }
  return make_snapshot(nodes, edges);
}

}  // namespace kavrelo::test
