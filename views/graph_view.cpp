/*
 * Shows a traffic snapshot as a node graph and reports the node a user double-clicks. A redraw
 * reuses the stored positions, kept by node name, and runs the layout only when the graph has
 * grown or a node has no position. It then fills the canvas's axes with markers, arrows and labels
 * and draws. Clicks are matched against the same stored positions, so they refer to the last
 * layout.
 */
#include "views/graph_view.h"

#include <QColor>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "views/graph_layout.h"

namespace kavrelo {
namespace {

// Measured in layout units, where coordinates run from -1 to 1, not in pixels.
constexpr double kPickRadius = 0.1;
constexpr double kMargin = 0.1;
constexpr double kNodeAlpha = 0.9;
constexpr double kEdgeAlpha = 0.6;
constexpr double kBoxAlpha = 0.5;
constexpr double kHeadSize = 12.0;
constexpr double kLabelPt = 8.0;
constexpr double kMaxEdgeWidthPt = 10.0;
constexpr int kEdgeZ = 1, kNodeZ = 2, kLabelZ = 3;  // edges under nodes under labels
// From this many nodes labels and arrow heads are drawn only where they can be read (they
// pile up unreadably, and painting them is most of a redraw); a smaller graph shows them all.
constexpr std::size_t kLevelOfDetailFrom = 500;

QColor color_of(const std::string& hex, double alpha = 1.0) {
  QColor c(QString::fromStdString(hex));
  c.setAlphaF(static_cast<float>(alpha));
  return c;
}

// Marker area in square points: 200 for an isolated node, 500 for one of degree 3. A node beyond
// the end of the degree list counts as degree 0.
double node_size(const GraphSnapshot& s, std::size_t i) {
  const double degree = i < s.degrees.size() ? s.degrees[i] : 0.0;
  return 200.0 + 100.0 * degree;
}

}  // namespace

std::optional<std::size_t> pick_node(std::span<const std::pair<std::string, QPointF>> positions,
                                     QPointF at) {
  std::optional<std::size_t> best;
  double best_distance = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const QPointF& p = positions[i].second;
    const double d = std::hypot(p.x() - at.x(), p.y() - at.y());
    if (d < best_distance) {  // a later node wins only when strictly nearer
      best_distance = d;
      best = i;
    }
  }
  // The nearest node must be closer than the radius; one exactly at it is not picked. With no
  // positions, best is empty and nothing is returned.
  if (best && best_distance < kPickRadius) return best;
  return std::nullopt;
}

GraphView::GraphView(QWidget* parent)
    : QWidget(parent), canvas_(new PlotCanvas(QSizeF(5.0, 4.0), this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(canvas_);
  connect(canvas_, &PlotCanvas::pressed, this, &GraphView::on_graph_click);
  canvas_->draw();
}

// Nodes that already have a position start from it, so a grown graph is adjusted rather than
// scattered anew; new nodes get the layout's random start.
void GraphView::lay_out(const GraphSnapshot& snapshot) {
  const std::size_t n = snapshot.nodes.size();
  std::vector<std::optional<LayoutPoint>> start(n);
  if (graph_pos_) {
    std::unordered_map<std::string_view, QPointF> known;
    known.reserve(graph_pos_->size());
    // The map's keys are views into the names held by graph_pos_, so the map must be gone before
    // graph_pos_ is replaced at the end.
    for (const auto& [name, p] : *graph_pos_) known.emplace(name, p);
    for (std::size_t i = 0; i < n; ++i) {
      if (auto it = known.find(snapshot.nodes[i]); it != known.end()) {
        start[i] = LayoutPoint{it->second.x(), it->second.y()};
      }
    }
  }
  std::vector<LayoutEdge> edges;
  edges.reserve(snapshot.edges.size());
  for (const auto& e : snapshot.edges) edges.emplace_back(e.src, e.dst);

  const auto placed = fruchterman_reingold(n, edges, start);
  GraphPositions positions;
  positions.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    positions.emplace_back(snapshot.nodes[i], QPointF(placed[i].x, placed[i].y));
  }
  graph_pos_ = std::move(positions);
}

// known_nodes_count belongs to the caller and is updated whenever a layout runs. Passing 0 for a
// snapshot that has nodes forces a new layout, which starts from any positions already stored.
void GraphView::redraw(const GraphSnapshot& snapshot, int& known_nodes_count,
                       const ThemePalette& palette, bool apple_theme) {
  plot::Axes& axes = canvas_->axes();
  axes.clear();
  const QColor fg = color_of(palette.fg), accent = color_of(palette.accent);
  canvas_->figure().set_facecolor(fg);
  axes.set_facecolor(fg);
  // Room around the outermost nodes for their circles and labels.
  axes.set_margin(kMargin);
  axes.set_level_of_detail(snapshot.nodes.size() >= kLevelOfDetailFrom);

  const std::size_t n = snapshot.nodes.size();
  // Positions by snapshot index; a node the layout has not placed yet forces a new layout
  // (nodes are never removed, so normally only a grown graph has such nodes).
  std::vector<QPointF> pos(n);
  // Fills pos and returns false if a node has no stored position. The usual case, with names in
  // the same order as at the last layout, needs no map; otherwise nodes are looked up by name. An
  // early false can leave pos partly filled, which the call after the layout overwrites.
  auto place = [&] {
    if (!graph_pos_) return n == 0;
    const GraphPositions& gp = *graph_pos_;
    bool same_order = gp.size() >= n;
    for (std::size_t i = 0; same_order && i < n; ++i) same_order = gp[i].first == snapshot.nodes[i];
    if (same_order) {
      for (std::size_t i = 0; i < n; ++i) pos[i] = gp[i].second;
      return true;
    }
    std::unordered_map<std::string_view, QPointF> known;
    for (const auto& [name, p] : gp) known.emplace(name, p);
    for (std::size_t i = 0; i < n; ++i) {
      auto it = known.find(snapshot.nodes[i]);
      if (it == known.end()) return false;
      pos[i] = it->second;
    }
    return true;
  };
  // For a grown graph the first test is enough and place() is skipped. An empty snapshot before
  // any layout passes place(), so no layout runs and graph_pos_ stays unset.
  if (static_cast<long long>(n) > known_nodes_count || !place()) {
    known_nodes_count = static_cast<int>(n);
    lay_out(snapshot);
    place();
  }

  if (n > 0) {
    const QColor alert = color_of(palette.alert, kNodeAlpha);
    const QColor node = color_of(palette.node, kNodeAlpha);
    const QColor edge = color_of(palette.accent, kEdgeAlpha);
    const QColor box = color_of(palette.accent, kBoxAlpha);
    const QColor text = color_of(apple_theme ? palette.bg : palette.fg);
    // One marker and one label per node, and at most one arrow per edge.
    axes.reserve(2 * n + snapshot.edges.size());
    std::vector<double> sizes(n);
    for (std::size_t i = 0; i < n; ++i) {
      sizes[i] = node_size(snapshot, i);
      const bool anomalous = i < snapshot.anomalous.size() && snapshot.anomalous[i] != 0;
      axes.add_marker(pos[i], sizes[i], anomalous ? alert : node, kNodeZ);
    }
    for (const auto& e : snapshot.edges) {
      if (e.src >= n || e.dst >= n) continue;
      // A weight of 10 gives 3 points; from a weight of 34 on, the width stays at the cap.
      const double width = std::min(static_cast<double>(e.weight) * 0.3, kMaxEdgeWidthPt);
      // The arrow runs from circle edge to circle edge (the radius of a marker of area s
      // square points is sqrt(s) / 2 points).
      axes.add_arrow(pos[e.src], pos[e.dst], width, kHeadSize, edge, std::sqrt(sizes[e.src]) / 2,
                     std::sqrt(sizes[e.dst]) / 2, kEdgeZ);
    }
    for (std::size_t i = 0; i < n; ++i) {
      axes.add_label(pos[i], QString::fromStdString(snapshot.nodes[i]), kLabelPt, true, text, box,
                     0.3 * kLabelPt, kLabelZ);
    }
  }

  axes.set_title(QStringLiteral("Grafo de Conexiones de Red"), accent);
  axes.set_spine_color(accent);
  axes.set_tick_color(accent);
  canvas_->draw();
}

// Reacts to double clicks only, and not while is_running_ reports true; an unset callback counts
// as not running.
void GraphView::on_graph_click(const PlotClick& click) {
  if (!click.dblclick) return;
  if (is_running_ && is_running_()) return;
  if (!graph_pos_ || graph_pos_->empty()) return;
  if (!click.in_axes) return;
  // The index refers to graph_pos_, whose order can differ from the latest snapshot's, so the name
  // is read from there too.
  if (auto i = pick_node(*graph_pos_, click.data)) {
    Q_EMIT nodeChosen(QString::fromStdString((*graph_pos_)[*i].first));
  }
}

}  // namespace kavrelo
