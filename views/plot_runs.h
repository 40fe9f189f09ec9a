#pragma once

#include <QColor>
#include <cstddef>
#include <vector>

#include "views/plot_draw_list.h"

namespace kavrelo::plot::detail {

// A stretch of consecutive items of a draw list and how it is painted. A run of translucent
// shapes of one kind and opacity (the graph's edges, its nodes) is grouped: painted opaque
// into a layer that is then laid over the figure at that opacity.
struct Run {
  std::size_t begin, end;
  int kind;  // kMarkers, kArrows or -1
  float alpha;
  bool grouped;
  bool filled = false;      // arrows filled by our span filler
  bool one_colour = false;  // every item has the same colour
};
inline constexpr int kMarkers = 0, kArrows = 1;

// The runs of a list, in order, covering every item.
std::vector<Run> plan_runs(const DrawList& list);

// The colour at full opacity.
QColor opaque(QColor c);

}  // namespace kavrelo::plot::detail
