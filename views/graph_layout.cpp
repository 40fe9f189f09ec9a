/*
 * Computes node positions by simulating forces: all nodes push each other apart, edges pull their
 * ends together, and a falling temperature limits each step. A force pass reads the shared
 * positions and writes only the displacement of the node it handles, so it can be split among the
 * threads of a worker pool. The caller moves the nodes once the whole pass is done. Above the
 * exact limit, a quadtree rebuilt from the current positions before each pass stands in for the
 * sum over all pairs. The final positions are centred and scaled.
 */
#include "views/graph_layout.h"

#include "views/plot_threads.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <barrier>
#include <cmath>
#include <functional>
#include <system_error>
#include <thread>

namespace kavrelo {
namespace {

constexpr double kMinDistance = 0.01;  // closer pairs repel as if this far apart
constexpr std::size_t kLeafSize = 16;  // bodies a quadtree leaf holds before it splits
constexpr int kMaxDepth = 40;          // coincident bodies stop the splitting here
// With an automatic thread count, graphs with fewer nodes than this stay on the calling thread.
constexpr std::size_t kParallelFrom = 4096;
constexpr unsigned kMaxThreads = 8;

// Undirected adjacency without self-loops or repeated pairs, in compressed rows.
struct Adjacency {
  // The neighbours of node i are neighbours[offsets[i]] up to, but not including,
  // neighbours[offsets[i + 1]].
  std::vector<std::uint32_t> offsets;  // n + 1
  std::vector<std::uint32_t> neighbours;
};

// Counts each node's neighbours one slot up, turns the counts into row starts with a running sum,
// then fills the rows. For n = 3 and edges (0,1), (1,0), (1,2), (2,2), the pairs left are (0,1)
// and (1,2), the offsets become 0, 1, 3, 4 and the neighbours 1, 0, 2, 1.
Adjacency make_adjacency(std::size_t n, std::span<const LayoutEdge> edges) {
  std::vector<LayoutEdge> pairs;
  pairs.reserve(edges.size());
  for (auto [a, b] : edges) {
    if (a == b || a >= n || b >= n) continue;
    // Putting the smaller index first makes (1,0) and (0,1) equal, so the sort and unique below
    // drop the repeat.
    pairs.emplace_back(std::min(a, b), std::max(a, b));
  }
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());

  Adjacency adj;
  adj.offsets.assign(n + 1, 0);
  for (auto [a, b] : pairs) {
    ++adj.offsets[a + 1];
    ++adj.offsets[b + 1];
  }
  for (std::size_t i = 0; i < n; ++i) adj.offsets[i + 1] += adj.offsets[i];
  adj.neighbours.resize(adj.offsets[n]);
  // A separate write cursor per row, so that offsets keeps the row starts.
  std::vector<std::uint32_t> fill(adj.offsets.begin(), adj.offsets.end() - 1);
  for (auto [a, b] : pairs) {
    adj.neighbours[fill[a]++] = b;
    adj.neighbours[fill[b]++] = a;
  }
  return adj;
}

// Barnes-Hut quadtree, rebuilt from the positions of every step. Built top-down by
// partitioning the bodies in index order, so the same positions always give the same tree.
class QuadTree {
 public:
  // Needs at least one body, because the minima and maxima are dereferenced. The vectors keep
  // their capacity between steps.
  void build(const std::vector<double>& xs, const std::vector<double>& ys) {
    const std::size_t n = xs.size();
    order_.resize(n);
    scratch_.resize(n);
    for (std::size_t i = 0; i < n; ++i) order_[i] = static_cast<std::uint32_t>(i);
    auto [xmin, xmax] = std::minmax_element(xs.begin(), xs.end());
    auto [ymin, ymax] = std::minmax_element(ys.begin(), ys.end());
    // The floor gives coincident bodies a root cell of non-zero size. The slight widening is there
    // because cells are half-open: a body on the upper edge would otherwise count as outside.
    const double size = std::max({*xmax - *xmin, *ymax - *ymin, 1e-9}) * (1.0 + 1e-9);
    cells_.clear();
    cells_.push_back({});
    split(0, 0, n, *xmin, *ymin, size, 0, xs, ys);
    bx_.resize(n);
    by_.resize(n);
    for (std::size_t j = 0; j < n; ++j) {
      bx_[j] = xs[order_[j]];
      by_[j] = ys[order_[j]];
    }
  }

  // The bodies in tree order: neighbours in space are neighbours here, so walking the
  // bodies in this order keeps the cells they visit in the cache.
  std::uint32_t body(std::size_t j) const { return order_[j]; }

  // Repulsive displacement on body i at (x, y): exact within nearby leaves, one aggregate
  // per distant cell.
  void repulsion(double x, double y, double k2, double theta2, double& fx, double& fy) const {
    // Opening a cell pops one entry and pushes four, a net gain of three per level. With at most
    // 40 levels to open, the stack holds no more than 1 + 3 * 40 = 121 entries, within its 168.
    std::array<std::uint32_t, 4 * kMaxDepth + 8> stack;
    std::size_t top = 0;
    stack[top++] = 0;
    double sx = 0.0, sy = 0.0;
    while (top > 0) {
      const Cell& c = cells_[stack[--top]];
      if (c.mass == 0.0) continue;
      const double dx = x - c.cx, dy = y - c.cy;
      // A cell that holds the body itself is always opened, so no body repels itself.
      const bool inside = x >= c.x0 && x < c.x0 + c.size && y >= c.y0 && y < c.y0 + c.size;
      // Compares squares to avoid a root: the cell counts as distant when size / distance is below
      // theta. With theta 0.9, a cell of side 1 is taken as a whole from beyond a distance of
      // about 1.11.
      if (!inside && c.size * c.size < theta2 * (dx * dx + dy * dy)) {
        const double dist2 = std::max(dx * dx + dy * dy, kMinDistance * kMinDistance);
        // Multiplied by the offset, this gives a push of length mass * k² / distance, as if all
        // the cell's bodies sat at its centre of mass.
        const double f = c.mass * k2 / dist2;
        sx += dx * f;
        sy += dy * f;
        continue;
      }
      // The four children lie next to each other, so one index finds them all. The root has index
      // 0 and is nobody's child, which leaves 0 free to mark a leaf.
      if (c.first_child != 0) {
        for (std::uint32_t q = 0; q < 4; ++q) stack[top++] = c.first_child + q;
        continue;
      }
      // The body itself may be among these: its offset is zero, and so is its term.
      for (std::uint32_t j = c.begin; j < c.end; ++j) {
        const double ex = x - bx_[j], ey = y - by_[j];
        const double dist2 = std::max(ex * ex + ey * ey, kMinDistance * kMinDistance);
        const double f = k2 / dist2;
        sx += ex * f;
        sy += ey * f;
      }
    }
    fx += sx;
    fy += sy;
  }

 private:
  struct Cell {
    double cx = 0.0, cy = 0.0;      // centre of mass
    double mass = 0.0;              // bodies inside
    double x0 = 0.0, y0 = 0.0;      // lower corner
    double size = 0.0;              // side length
    std::uint32_t first_child = 0;  // 0: a leaf holding order_[begin, end)
    std::uint32_t begin = 0, end = 0;
  };

  // Fills in one cell for order_[begin, end) and recurses into four quadrants while there are more
  // than kLeafSize bodies. The depth limit is needed because coincident bodies would land in the
  // same quadrant at every level. Centres of mass are summed directly in leaves and combined from
  // the children on the way back up.
  void split(std::size_t cell, std::size_t begin, std::size_t end, double x0, double y0,
             double size, int depth, const std::vector<double>& xs, const std::vector<double>& ys) {
    cells_[cell].x0 = x0;
    cells_[cell].y0 = y0;
    cells_[cell].size = size;
    cells_[cell].begin = static_cast<std::uint32_t>(begin);
    cells_[cell].end = static_cast<std::uint32_t>(end);
    cells_[cell].mass = static_cast<double>(end - begin);
    if (end - begin <= kLeafSize || depth >= kMaxDepth) {
      double sx = 0.0, sy = 0.0;
      for (std::size_t j = begin; j < end; ++j) {
        sx += xs[order_[j]];
        sy += ys[order_[j]];
      }
      if (end > begin) {
        cells_[cell].cx = sx / static_cast<double>(end - begin);
        cells_[cell].cy = sy / static_cast<double>(end - begin);
      }
      return;
    }
    const double half = size / 2.0, mx = x0 + half, my = y0 + half;
    auto quadrant = [&](std::uint32_t b) { return (xs[b] >= mx ? 1 : 0) + (ys[b] >= my ? 2 : 0); };
    // A stable counting sort by quadrant. With begin = 10 and 8, 0, 7 and 5 bodies in the
    // quadrants, start becomes 10, 18, 18, 25, 30, so quadrant q owns the range from start[q] to
    // start[q + 1].
    std::array<std::size_t, 5> start{};
    for (std::size_t j = begin; j < end; ++j) ++start[quadrant(order_[j]) + 1];
    start[0] = begin;
    for (int q = 0; q < 4; ++q) start[q + 1] += start[q];
    std::array<std::size_t, 4> fill{start[0], start[1], start[2], start[3]};
    for (std::size_t j = begin; j < end; ++j) scratch_[fill[quadrant(order_[j])]++] = order_[j];
    std::copy(scratch_.begin() + static_cast<std::ptrdiff_t>(begin),
              scratch_.begin() + static_cast<std::ptrdiff_t>(end),
              order_.begin() + static_cast<std::ptrdiff_t>(begin));

    const auto first = static_cast<std::uint32_t>(cells_.size());
    cells_[cell].first_child = first;
    // Growing the vector may move the cells, which is why this function reaches its own cell by
    // index and holds no reference across the recursion.
    cells_.resize(cells_.size() + 4);
    double sx = 0.0, sy = 0.0;
    for (std::uint32_t q = 0; q < 4; ++q) {
      const double qx = x0 + ((q & 1) ? half : 0.0), qy = y0 + ((q & 2) ? half : 0.0);
      split(first + q, start[q], start[q + 1], qx, qy, half, depth + 1, xs, ys);
      // This reference is taken after the recursive call returns and is dropped before the next
      // one can grow cells_.
      const Cell& child = cells_[first + q];
      sx += child.cx * child.mass;
      sy += child.cy * child.mass;
    }
    // A cell that was split holds more than kLeafSize bodies, so the mass is not zero here.
    cells_[cell].cx = sx / cells_[cell].mass;
    cells_[cell].cy = sy / cells_[cell].mass;
  }

  std::vector<Cell> cells_;
  std::vector<std::uint32_t> order_, scratch_;
  std::vector<double> bx_, by_;  // body positions in tree order, for the leaf loops
};

// Threads kept for the whole computation; each run hands out chunks of [0, count).
class WorkerPool {
 public:
  // The caller takes part in the work as well, so the barrier expects one party more than there
  // are extra threads.
  explicit WorkerPool(unsigned extra) : sync_(static_cast<std::ptrdiff_t>(extra) + 1) {
    try {
      for (unsigned i = 0; i < extra; ++i) threads_.emplace_back([this] { loop(); });
    } catch (const std::system_error&) {
      // Fewer threads than planned: the missing parties leave the barrier.
      for (std::size_t i = threads_.size(); i < extra; ++i) (void)sync_.arrive_and_drop();
    }
  }
  // Idle workers wait at the first barrier in loop(). stop_ is set before the caller arrives
  // there, so the released workers see it and return without reaching the second barrier.
  ~WorkerPool() {
    stop_ = true;
    sync_.arrive_and_wait();
    for (auto& t : threads_) t.join();
  }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The first barrier releases the workers after job_, count_ and next_ are set; the second holds
  // the caller until every chunk is finished. The job therefore only has to live as long as this
  // call. Calls must not overlap, since they share these fields.
  void run(std::size_t count, const std::function<void(std::size_t, std::size_t)>& job) {
    job_ = &job;
    count_ = count;
    next_.store(0, std::memory_order_relaxed);
    sync_.arrive_and_wait();
    work();
    sync_.arrive_and_wait();
  }

 private:
  static constexpr std::size_t kChunk = 256;
  void loop() {
    for (;;) {
      sync_.arrive_and_wait();
      if (stop_) return;
      work();
      sync_.arrive_and_wait();
    }
  }
  void work() {
    for (;;) {
      // Each fetch_add claims a different block, so no index is handled twice. For a count of 600
      // the blocks are 0-256, 256-512 and 512-600; the next claim starts at 768 and ends that
      // thread's loop. Relaxed order is enough because the barriers order the other data.
      const std::size_t b = next_.fetch_add(kChunk, std::memory_order_relaxed);
      if (b >= count_) return;
      (*job_)(b, std::min(b + kChunk, count_));
    }
  }

  std::barrier<> sync_;
  std::vector<std::thread> threads_;
  const std::function<void(std::size_t, std::size_t)>* job_ = nullptr;
  std::size_t count_ = 0;
  std::atomic<std::size_t> next_{0};
  bool stop_ = false;
};

// An explicit thread count is used as given, even for small graphs or above kMaxThreads; the
// limits apply to the automatic choice only.
unsigned threads_for(std::size_t n, const LayoutOptions& options) {
  if (options.threads != 0) return options.threads;
  if (n < kParallelFrom) return 1;
  return std::clamp(plot::detail::usable_cores(), 1u, kMaxThreads);
}

}  // namespace

double uniform01(std::mt19937& rng) {
  // Keeps 27 bits of the first draw and 26 of the second. The factor 67108864 is 2^26 and the
  // divisor 2^53, so the largest result is (2^53 - 1) / 2^53, still below 1. Separate statements
  // fix the order of the draws.
  const std::uint32_t a = static_cast<std::uint32_t>(rng()) >> 5;
  const std::uint32_t b = static_cast<std::uint32_t>(rng()) >> 6;
  return (a * 67108864.0 + b) * (1.0 / 9007199254740992.0);
}

// Both axes share one scale, which preserves the shape. For (0,0) and (4,2) the mean is (2,1), the
// shifted points are (-2,-1) and (2,1), and dividing by 2 gives (-1,-0.5) and (1,0.5).
void normalise_layout(std::vector<LayoutPoint>& positions) {
  if (positions.empty()) return;
  double mx = 0.0, my = 0.0;
  for (const auto& p : positions) {
    mx += p.x;
    my += p.y;
  }
  mx /= static_cast<double>(positions.size());
  my /= static_cast<double>(positions.size());
  double lim = 0.0;
  for (auto& p : positions) {
    p.x -= mx;
    p.y -= my;
    lim = std::max({lim, std::abs(p.x), std::abs(p.y)});
  }
  if (lim > 0.0) {
    for (auto& p : positions) {
      p.x /= lim;
      p.y /= lim;
    }
  }
}

std::vector<LayoutPoint> fruchterman_reingold(std::size_t n, std::span<const LayoutEdge> edges,
                                              std::span<const std::optional<LayoutPoint>> start,
                                              const LayoutOptions& options) {
  if (n == 0) return {};
  if (n == 1) return {LayoutPoint{}};

  // Every node draws its two numbers, placed or not, so that a node's random start
  // depends only on its index.
  std::mt19937 rng(options.seed);
  std::vector<double> xs(n), ys(n);
  for (std::size_t i = 0; i < n; ++i) {
    xs[i] = uniform01(rng);
    ys[i] = uniform01(rng);
    if (i < start.size() && start[i]) {
      xs[i] = start[i]->x;
      ys[i] = start[i]->y;
    }
  }

  const Adjacency adj = make_adjacency(n, edges);
  const double k = options.k, k2 = k * k;
  const double theta2 = options.theta * options.theta;
  const bool approximate = n > options.exact_limit;

  auto [xmin, xmax] = std::minmax_element(xs.begin(), xs.end());
  auto [ymin, ymax] = std::minmax_element(ys.begin(), ys.end());
  double t = 0.1 * std::max({*xmax - *xmin, *ymax - *ymin, 1.0});
  // The temperature stays positive through the last step: with 20 iterations that step still moves
  // nodes by 2/21 of the starting value.
  const double dt = t / (options.iterations + 1);

  std::vector<double> dx(n), dy(n);
  QuadTree tree;

  // Reads positions and writes only dx[i] and dy[i], so separate ranges can run at the same time.
  // In the approximate case the range counts places in the tree's order, a permutation of the
  // nodes, so each node is still handled once.
  auto forces = [&](std::size_t begin, std::size_t end) {
    for (std::size_t j = begin; j < end; ++j) {
      const std::size_t i = approximate ? tree.body(j) : j;
      const double x = xs[i], y = ys[i];
      double fx = 0.0, fy = 0.0;
      if (approximate) {
        tree.repulsion(x, y, k2, theta2, fx, fy);
      } else {
        for (std::size_t j = 0; j < n; ++j) {  // the term of j == i is zero
          const double ex = x - xs[j], ey = y - ys[j];
          const double dist2 = std::max(ex * ex + ey * ey, kMinDistance * kMinDistance);
          const double f = k2 / dist2;
          fx += ex * f;
          fy += ey * f;
        }
      }
      for (std::uint32_t e = adj.offsets[i]; e < adj.offsets[i + 1]; ++e) {
        const std::uint32_t j = adj.neighbours[e];
        const double ex = x - xs[j], ey = y - ys[j];
        const double dist = std::max(std::sqrt(ex * ex + ey * ey), kMinDistance);
        // The pull has length distance² / k and the push between two nodes k² / distance, so a
        // connected pair on its own balances at distance k.
        const double f = dist / k;
        fx -= ex * f;
        fy -= ey * f;
      }
      dx[i] = fx;
      dy[i] = fy;
    }
  };

  const unsigned threads = threads_for(n, options);
  std::optional<WorkerPool> pool;
  // The caller is one of the threads, so the pool starts one fewer.
  if (threads > 1) pool.emplace(threads - 1);
  const std::function<void(std::size_t, std::size_t)> job = forces;

  for (int iteration = 0; iteration < options.iterations; ++iteration) {
    if (approximate) tree.build(xs, ys);
    if (pool) {
      pool->run(n, job);
    } else {
      forces(0, n);
    }
    // Nodes move only after the whole force pass, so all forces of a step come from the same
    // positions.
    for (std::size_t i = 0; i < n; ++i) {
      double length = std::sqrt(dx[i] * dx[i] + dy[i] * dy[i]);
      // Dividing by a tiny length would turn a negligible force into a full step. With 0.1
      // instead, a node whose net force is below 0.01 moves less than a tenth of the temperature.
      if (length < 0.01) length = 0.1;
      xs[i] += dx[i] * t / length;
      ys[i] += dy[i] * t / length;
    }
    t -= dt;
  }

  std::vector<LayoutPoint> result(n);
  for (std::size_t i = 0; i < n; ++i) result[i] = {xs[i], ys[i]};
  normalise_layout(result);
  return result;
}

}  // namespace kavrelo
