#pragma once

#include <QPointF>
#include <QString>
#include <QWidget>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "analysis/traffic_graph.h"
#include "views/plot_canvas.h"
#include "views/theme_palette.h"

namespace kavrelo {

// Node positions in layout order; every coordinate in [-1, 1].
using GraphPositions = std::vector<std::pair<std::string, QPointF>>;

// The node a double-click at `at` picks: the first of the nearest nodes, when it is strictly
// closer than 0.1 layout units; nothing otherwise.
std::optional<std::size_t> pick_node(std::span<const std::pair<std::string, QPointF>> positions,
                                     QPointF at);

// The tab "Visualización del Grafo": the connection graph drawn on a plotting canvas
// (nodes, arrows, labels), laid out by Fruchterman-Reingold whenever the graph has gained
// nodes, and a double-click that picks a node's address while no capture runs.
//
// Threading: GUI thread only. redraw() draws from the snapshot it is given; the caller takes
// that snapshot in one hold of the model's lock and releases it before calling.
class GraphView : public QWidget {
  Q_OBJECT

 public:
  explicit GraphView(QWidget* parent = nullptr);

  // One full redraw: clears the plot area, colours it from the palette, lays the graph out
  // anew when it has more nodes than known_nodes_count (and then sets that count), draws
  // nodes, edges and labels, the title, the frame and the ticks, and repaints at once.
  void redraw(const GraphSnapshot& snapshot, int& known_nodes_count, const ThemePalette& palette,
              bool apple_theme);

  // The current layout, or null before the graph had its first node.
  const GraphPositions* graph_pos() const { return graph_pos_ ? &*graph_pos_ : nullptr; }

  // Asked at each double-click; while it answers true the click is ignored.
  void set_is_running(std::function<bool()> is_running) { is_running_ = std::move(is_running); }

  // Bound to every mouse press on the canvas.
  void on_graph_click(const PlotClick& click);

  PlotCanvas* canvas() const { return canvas_; }
  plot::Figure& fig() { return canvas_->figure(); }
  plot::Axes& ax() { return canvas_->axes(); }

 Q_SIGNALS:
  // A node was picked by a double-click; the main window puts it into the IP filter field.
  void nodeChosen(const QString& ip);

 private:
  void lay_out(const GraphSnapshot& snapshot);

  PlotCanvas* canvas_;
  std::optional<GraphPositions> graph_pos_;
  std::function<bool()> is_running_;
};

}  // namespace kavrelo
