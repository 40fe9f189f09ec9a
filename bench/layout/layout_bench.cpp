// Layout and redraw benchmark of the connection graph view.
//
//   kavrelo_layout_bench [--quick]
//   kavrelo_layout_bench --redraw     the redraw alone (taskset -c 0,1 for the 2-core figure)
//   ... --png FILE                     also saves the 10,000-node redraw as an image
//   ... --memory                       and what stays resident after drawing 100,000 nodes
//
// Times our Fruchterman-Reingold layout (k 0.8, 20 iterations, seed 42) on seeded random
// graphs of about two edges per node, and networkx's spring_layout with the same parameters
// on the same graphs (python3 as a child process, timing only the call), then one full redraw
// of the graph view (draw list and offscreen paint) at 10,000 nodes. --quick skips networkx at
// 5,000 nodes, its slowest run. The interpreter is $KAVRELO_PYTHON, else /usr/bin/python3
// (Debian's, which has python3-networkx), else python3 from PATH.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <variant>
#include <cmath>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "views/graph_layout.h"
#include "views/graph_view.h"

using namespace kavrelo;

namespace {

struct Graph {
  std::size_t n = 0;
  std::vector<LayoutEdge> edges;  // directed src -> dst, as the traffic model has them
};

// A random tree plus one random edge from every node: about two edges per node.
Graph random_graph(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Graph g{n, {}};
  g.edges.reserve(2 * n);
  for (std::size_t i = 1; i < n; ++i) {
    g.edges.emplace_back(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(rng() % i));
  }
  for (std::size_t i = 0; i < n; ++i) {
    const auto j = static_cast<std::uint32_t>(rng() % n);
    if (j != i) g.edges.emplace_back(static_cast<std::uint32_t>(i), j);
  }
  return g;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Resident set size of the process in megabytes.
double resident_mb() {
  QFile statm("/proc/self/statm");
  if (!statm.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> fields = statm.readAll().split(' ');
  return fields.size() > 1 ? fields[1].toDouble() * 4096.0 / 1e6 : 0;
}

// Processor time of the whole process so far, all threads.
double process_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Best of a few runs: the figure least disturbed by whatever else the machine does.
template <class F>
double best_ms(int runs, F&& f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    best = std::min(best, seconds_since(start) * 1000.0);
  }
  return best;
}

QString python() {
  const QString given = qEnvironmentVariable("KAVRELO_PYTHON");
  if (!given.isEmpty()) return given;
  if (QFile::exists("/usr/bin/python3")) return "/usr/bin/python3";
  return "python3";
}

constexpr const char* kNetworkxScript = R"(
import sys, time
import networkx as nx
n = int(sys.argv[2])
G = nx.Graph()
G.add_nodes_from(range(n))
with open(sys.argv[1]) as f:
    for line in f:
        a, b = line.split()
        G.add_edge(int(a), int(b))
start = time.perf_counter()
pos = nx.spring_layout(G, k=0.8, iterations=20, seed=42)
print(time.perf_counter() - start)
if len(sys.argv) > 3:
    for i in range(n):
        print(repr(float(pos[i][0])), repr(float(pos[i][1])))
)";

struct Peer {
  double seconds;
  std::vector<LayoutPoint> positions;  // when asked for
};

// networkx's time for the graph (and its positions when asked), or nothing (with the reason
// printed).
std::optional<Peer> networkx_run(const Graph& g, const QTemporaryDir& dir, bool positions) {
  const QString path = dir.filePath(QString("edges_%1.txt").arg(g.n));
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return std::nullopt;
  QTextStream out(&file);
  for (auto [a, b] : g.edges) out << a << ' ' << b << '\n';
  out.flush();
  file.close();

  QProcess child;
  QStringList args = {"-c", kNetworkxScript, path, QString::number(g.n)};
  if (positions) args << "positions";
  child.start(python(), args);
  if (!child.waitForStarted(10000) || !child.waitForFinished(15 * 60 * 1000) ||
      child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
    std::printf("  networkx at %zu nodes failed: %s\n", g.n,
                qPrintable(QString::fromLocal8Bit(child.readAllStandardError()).trimmed()));
    child.kill();
    child.waitForFinished(1000);
    return std::nullopt;
  }
  const QStringList lines =
      QString::fromLocal8Bit(child.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  bool ok = !lines.isEmpty();
  Peer peer{ok ? lines[0].toDouble(&ok) : 0.0, {}};
  if (!ok) return std::nullopt;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QStringList xy = lines[i].split(' ');
    if (xy.size() == 2) peer.positions.push_back({xy[0].toDouble(), xy[1].toDouble()});
  }
  return peer;
}

GraphSnapshot snapshot_of(const Graph& g) {
  GraphSnapshot s;
  s.nodes.resize(g.n);
  for (std::size_t i = 0; i < g.n; ++i) {
    s.nodes[i] = "10." + std::to_string((i >> 16) & 255) + "." + std::to_string((i >> 8) & 255) +
                 "." + std::to_string(i & 255);
  }
  s.degrees.assign(g.n, 0);
  s.anomalous.assign(g.n, 0);
  std::mt19937 rng(5);
  for (auto [a, b] : g.edges) {
    s.edges.push_back({a, b, 1 + rng() % 50});
    ++s.degrees[a];
    ++s.degrees[b];
  }
  for (std::size_t i = 0; i < g.n; i += 97) s.anomalous[i] = 1;
  return s;
}

// One full redraw of the view at 10,000 nodes, the layout kept: the draw list is built from
// the snapshot, then painted offscreen at the size the tab has in a typical window. Then the
// memory the painting keeps for 100,000 distinct addresses. Returns the redraw's time.
double redraw_figures() {
  const GraphSnapshot snapshot = snapshot_of(random_graph(10000, 10000));
  const ThemePalette palette{"#202020", "#2b2b2b", "#61dafb", "#ff6b6b", "#f9f9f9", "#ffffff"};
  GraphView view;
  view.resize(900, 620);
  int known = 0;
  const double first_ms = best_ms(1, [&] { view.redraw(snapshot, known, palette, false); });
  (void)view.grab();  // lays the tab out at its size
  QImage image;
  constexpr int kRuns = 9;
  const double cpu_before = process_cpu_ms();
  const double redraw_ms = best_ms(kRuns, [&] {
    view.redraw(snapshot, known, palette, false);
    image = view.canvas()->render_image();
  });
  const double cpu_ms = (process_cpu_ms() - cpu_before) / kRuns;
  const double list_ms = best_ms(kRuns, [&] { view.redraw(snapshot, known, palette, false); });
  const double paint_ms = best_ms(kRuns, [&] { image = view.canvas()->render_image(); });
  std::size_t labels = 0, heads = 0, arrows = 0;
  for (const auto& item : view.canvas()->draw_list().items) {
    if (std::holds_alternative<plot::Label>(item)) ++labels;
    if (const auto* a = std::get_if<plot::Arrow>(&item)) {
      ++arrows;
      if (a->head_size > 0) ++heads;
    }
  }
  std::printf(
      "\nredraw at 10000 nodes, %zu edges, %dx%d px, %d usable cores: %.1f ms (draw list + "
      "paint, best of %d); first redraw with its layout: %.1f ms\n"
      "  processor time per redraw %.1f ms (over the cores; the wall time above exceeds it / "
      "cores when other programs share them); draw list %.1f ms, paint %.1f ms; drawn: %zu labels, %zu "
      "of %zu arrow heads\n",
      snapshot.edges.size(), image.width(), image.height(), QThread::idealThreadCount(),
      redraw_ms, kRuns, first_ms, cpu_ms, list_ms, paint_ms, labels, heads, arrows);
  const QStringList args = QCoreApplication::arguments();
  if (const qsizetype at = args.indexOf("--png"); at >= 0 && at + 1 < args.size()) {
    image.save(args[at + 1]);
  }
  if (args.contains("--memory")) {
    // 100,000 distinct addresses drawn, then the view kept: what stays resident.
    const double before = resident_mb();
    GraphView big;
    big.resize(900, 620);
    int big_known = 0;
    const GraphSnapshot crowd = snapshot_of(random_graph(100000, 100000));
    big.redraw(crowd, big_known, palette, false);
    (void)big.grab();
    for (int i = 0; i < 3; ++i) {
      big.redraw(crowd, big_known, palette, false);
      (void)big.canvas()->render_image();
    }
    std::printf("  100000 nodes drawn 4 times: resident %.0f MB before, %.0f MB after\n", before,
                resident_mb());
  }
  return redraw_ms;
}

const char* verdict(bool met) { return met ? "met" : "NOT MET"; }

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const bool quick = app.arguments().contains("--quick");
  if (app.arguments().contains("--redraw")) {
    const double redraw_ms = redraw_figures();
    std::printf("  redraw of 10000 nodes in <= 50 ms: %.1f ms (%s)\n", redraw_ms,
                verdict(redraw_ms <= 50));
    return 0;
  }
  QTemporaryDir dir;

  std::printf("Fruchterman-Reingold layout, k 0.8, 20 iterations, seed 42; %u hardware threads\n",
              std::thread::hardware_concurrency());
  std::printf("%8s %8s %12s %14s %10s\n", "nodes", "edges", "kavrelo ms", "networkx ms", "ratio");

  double ms_5000 = 0, ms_10000 = 0, ms_50000 = 0;
  std::optional<double> nx_5000;
  double agreement = -1;
  for (std::size_t n : {100, 1000, 5000, 10000, 50000}) {
    const Graph g = random_graph(n, static_cast<unsigned>(n));
    const double ms = best_ms(n >= 50000 ? 3 : 5, [&] {
      const auto pos = fruchterman_reingold(g.n, g.edges, {});
      if (pos.size() != g.n) std::abort();
    });
    std::optional<double> peer;
    if (n <= 5000 && !(quick && n == 5000)) {
      if (auto run = networkx_run(g, dir, n == 100)) {
        peer = run->seconds;
        if (run->positions.size() == n) {
          // Same start (both draw from MT19937 seeded 42 alike), same forces: the positions
          // differ only by the first temperature (ours: at least 0.1).
          const auto ours = fruchterman_reingold(g.n, g.edges, {});
          double total = 0;
          for (std::size_t i = 0; i < n; ++i) {
            total += std::hypot(ours[i].x - run->positions[i].x, ours[i].y - run->positions[i].y);
          }
          agreement = total / static_cast<double>(n);
        }
      }
    }
    if (peer) {
      std::printf("%8zu %8zu %12.2f %14.1f %9.0fx\n", n, g.edges.size(), ms, *peer * 1000.0,
                  *peer * 1000.0 / ms);
    } else {
      std::printf("%8zu %8zu %12.2f %14s %10s\n", n, g.edges.size(), ms, "-", "-");
    }
    std::fflush(stdout);
    if (n == 5000) {
      ms_5000 = ms;
      nx_5000 = peer;
    }
    if (n == 10000) ms_10000 = ms;
    if (n == 50000) ms_50000 = ms;
  }

  if (agreement >= 0) {
    std::printf(
        "mean distance between our and networkx's positions at 100 nodes: %.4f "
        "(layout units, coordinates in [-1, 1])\n",
        agreement);
  }

  const double redraw_ms = redraw_figures();

  std::printf("\ntargets:\n");
  if (nx_5000) {
    const double ratio = *nx_5000 * 1000.0 / ms_5000;
    std::printf("  >= 100x faster than networkx at 5000 nodes: %.0fx (%s)\n", ratio,
                verdict(ratio >= 100));
  } else {
    std::printf("  >= 100x faster than networkx at 5000 nodes: not measured\n");
  }
  std::printf("  10000 nodes laid out in <= 100 ms: %.1f ms (%s)\n", ms_10000,
              verdict(ms_10000 <= 100));
  std::printf("  50000 nodes laid out in <= 1000 ms: %.1f ms (%s)\n", ms_50000,
              verdict(ms_50000 <= 1000));
  std::printf("  redraw of 10000 nodes in <= 50 ms: %.1f ms (%s)\n", redraw_ms,
              verdict(redraw_ms <= 50));
  return 0;
}
