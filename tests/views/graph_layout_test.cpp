#include "views/graph_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

namespace kavrelo {
namespace {

struct Graph {
  std::size_t n = 0;
  std::vector<LayoutEdge> edges;
};

// A random tree plus one random edge per node: about two edges per node.
Graph random_graph(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Graph g{n, {}};
  for (std::size_t i = 1; i < n; ++i) {
    g.edges.emplace_back(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(rng() % i));
  }
  for (std::size_t i = 0; i < n; ++i) {
    g.edges.emplace_back(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(rng() % n));
  }
  return g;
}

std::vector<LayoutPoint> lay_out(const Graph& g, const LayoutOptions& options = {}) {
  return fruchterman_reingold(g.n, g.edges, {}, options);
}

TEST(Uniform01, MatchesTheCanonical53BitDrawsOfSeed42) {
  // The first draws of MT19937 seeded with 42 mapped as (a >> 5, b >> 6) -> [0, 1): the
  // same numbers on every platform and standard library.
  std::mt19937 rng(42);
  const double expected[] = {0.3745401188473625, 0.9507143064099162,  0.7319939418114051,
                             0.5986584841970366, 0.15601864044243652, 0.15599452033620265};
  for (double e : expected) EXPECT_DOUBLE_EQ(uniform01(rng), e);
}

TEST(Layout, NewNodesStartAtSeededRandomPositionsAndKnownNodesKeepTheirs) {
  // With no iterations the result is the normalised start: node 1 has a given start,
  // nodes 0 and 2 take the seeded draws of their own index (every node draws two numbers).
  std::mt19937 rng(42);
  std::vector<LayoutPoint> expected(3);
  for (auto& p : expected) {
    p.x = uniform01(rng);
    p.y = uniform01(rng);
  }
  expected[1] = {5.0, -3.0};
  normalise_layout(expected);

  const std::vector<std::optional<LayoutPoint>> start = {std::nullopt, LayoutPoint{5.0, -3.0}};
  LayoutOptions options;
  options.iterations = 0;
  EXPECT_EQ(fruchterman_reingold(3, std::vector<LayoutEdge>{{0, 1}}, start, options), expected);
}

struct NormalisationCase {
  std::string name;
  Graph graph;
  friend void PrintTo(const NormalisationCase& c, std::ostream* os) { *os << c.name; }
};

class Normalisation : public ::testing::TestWithParam<NormalisationCase> {};

TEST_P(Normalisation, MeanIsOriginAndLargestCoordinateIsOne) {
  const auto& g = GetParam().graph;
  const auto pos = lay_out(g);
  ASSERT_EQ(pos.size(), g.n);
  double mx = 0, my = 0, lim = 0;
  for (const auto& p : pos) {
    ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    mx += p.x;
    my += p.y;
    lim = std::max({lim, std::abs(p.x), std::abs(p.y)});
  }
  EXPECT_NEAR(mx / static_cast<double>(g.n), 0.0, 1e-12);
  EXPECT_NEAR(my / static_cast<double>(g.n), 0.0, 1e-12);
  EXPECT_DOUBLE_EQ(lim, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Graphs, Normalisation,
                         ::testing::Values(NormalisationCase{"pair", {2, {{0, 1}}}},
                                           NormalisationCase{"path",
                                                             {5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}}},
                                           NormalisationCase{"no_edges", {7, {}}},
                                           NormalisationCase{"approximated", random_graph(900, 1)},
                                           NormalisationCase{"threaded", random_graph(6000, 2)}),
                         [](const auto& info) { return info.param.name; });

TEST(Layout, SingleNodeLiesAtTheOriginAndNoNodeGivesNothing) {
  const std::vector<std::optional<LayoutPoint>> start = {LayoutPoint{0.7, 0.2}};
  EXPECT_EQ(fruchterman_reingold(1, {}, start), std::vector<LayoutPoint>{LayoutPoint{}});
  EXPECT_TRUE(fruchterman_reingold(0, {}, {}).empty());
}

struct DeterminismCase {
  std::string name;
  std::size_t n;
  friend void PrintTo(const DeterminismCase& c, std::ostream* os) { *os << c.name; }
};

class Determinism : public ::testing::TestWithParam<DeterminismCase> {};

TEST_P(Determinism, SameGraphAndStartGiveTheSameLayout) {
  const Graph g = random_graph(GetParam().n, 7);
  // Start half of the nodes from given positions, as after an earlier layout.
  std::vector<std::optional<LayoutPoint>> start(g.n);
  for (std::size_t i = 0; i < g.n; i += 2) {
    start[i] = LayoutPoint{std::sin(static_cast<double>(i)), std::cos(static_cast<double>(i))};
  }
  const auto first = fruchterman_reingold(g.n, g.edges, start);
  EXPECT_EQ(fruchterman_reingold(g.n, g.edges, start), first);

  // The thread count does not change a single bit.
  for (unsigned threads : {1u, 3u}) {
    LayoutOptions options;
    options.threads = threads;
    EXPECT_EQ(fruchterman_reingold(g.n, g.edges, start, options), first) << threads << " threads";
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, Determinism,
                         ::testing::Values(DeterminismCase{"exact", 60},
                                           DeterminismCase{"approximated", 2000},
                                           DeterminismCase{"threaded", 5000}),
                         [](const auto& info) { return info.param.name; });

TEST(Layout, StartPositionsAreUsed) {
  const Graph g = random_graph(40, 3);
  std::vector<std::optional<LayoutPoint>> start(g.n);
  for (std::size_t i = 0; i < g.n; ++i) start[i] = LayoutPoint{-static_cast<double>(i), 0.5};
  EXPECT_NE(fruchterman_reingold(g.n, g.edges, start), lay_out(g));
}

TEST(Layout, DirectionRepeatsSelfLoopsAndStrayIndicesDoNotChangeTheLayout) {
  const std::vector<LayoutEdge> plain = {{0, 1}, {1, 2}};
  const std::vector<LayoutEdge> noisy = {{1, 0}, {0, 1}, {0, 1}, {2, 2}, {2, 1}, {0, 99}, {77, 1}};
  EXPECT_EQ(fruchterman_reingold(4, noisy, {}), fruchterman_reingold(4, plain, {}));
}

TEST(Layout, ConnectedGroupsEndUpApart) {
  // Two cliques of six: members of one clique lie closer to each other than to the other's.
  Graph g{12, {}};
  for (std::uint32_t c = 0; c < 2; ++c) {
    for (std::uint32_t a = 0; a < 6; ++a) {
      for (std::uint32_t b = a + 1; b < 6; ++b) g.edges.emplace_back(c * 6 + a, c * 6 + b);
    }
  }
  const auto pos = lay_out(g);
  double inside = 0, across = 0;
  int n_inside = 0, n_across = 0;
  for (std::size_t a = 0; a < 12; ++a) {
    for (std::size_t b = a + 1; b < 12; ++b) {
      const double d = std::hypot(pos[a].x - pos[b].x, pos[a].y - pos[b].y);
      if (a / 6 == b / 6) {
        inside += d;
        ++n_inside;
      } else {
        across += d;
        ++n_across;
      }
    }
  }
  EXPECT_LT(inside / n_inside, 0.6 * (across / n_across));
}

TEST(Layout, ApproximatedRepulsionStaysCloseToTheExactOne) {
  const Graph g = random_graph(1500, 11);
  LayoutOptions exact;
  exact.exact_limit = g.n;
  const auto reference = lay_out(g, exact);
  const auto approximated = lay_out(g);
  ASSERT_NE(approximated, reference);  // the quadtree really was used
  // Each step moves a node by the same length along its net force, so a node whose forces
  // almost cancel may take another path: judge the bulk, not the single worst node.
  std::vector<double> off(g.n);
  double total = 0;
  for (std::size_t i = 0; i < g.n; ++i) {
    off[i] = std::hypot(approximated[i].x - reference[i].x, approximated[i].y - reference[i].y);
    total += off[i];
  }
  std::sort(off.begin(), off.end());
  EXPECT_LT(total / static_cast<double>(g.n), 0.01);
  EXPECT_LT(off[g.n * 99 / 100], 0.2);
}

TEST(Layout, CoincidentStartsStayFinite) {
  const std::vector<std::optional<LayoutPoint>> start(5, LayoutPoint{0.3, 0.3});
  for (const auto& p : fruchterman_reingold(5, std::vector<LayoutEdge>{{0, 1}, {2, 3}}, start)) {
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
  }
}

}  // namespace
}  // namespace kavrelo
