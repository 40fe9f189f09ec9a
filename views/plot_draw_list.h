#pragma once

#include <QColor>
#include <QPointF>
#include <QSize>
#include <QString>
#include <cstdint>
#include <variant>
#include <vector>

namespace kavrelo {

// A small 2-D plotting canvas in the manner of a scientific plotting library: one figure at
// 100 dots per inch holding one plot area (left 0.125, right 0.9, bottom 0.11, top 0.88 of the
// figure), artists in data coordinates, autoscaled ranges, nice ticks, a title and a frame.
// Sizes in points are 1/72 inch, so 1 pt = 100/72 px. Colours carry their opacity in alpha.
//
// The scene is built into a draw list of primitives, which the widget paints and tests read.
namespace plot {

inline constexpr double kDpi = 100.0;
inline constexpr double kPixelsPerPoint = kDpi / 72.0;

// A size in points as logical pixels.
constexpr double point_px(double pt) { return pt * kPixelsPerPoint; }

enum class Side : std::uint8_t { Left, Right, Bottom, Top };
enum class Axis : std::uint8_t { X, Y };
enum class HAlign : std::uint8_t { Left, Center, Right };
enum class VAlign : std::uint8_t { Bottom, Center, Top };

// Fractions of the figure, origin at the bottom left.
struct Box {
  double left = 0.125, bottom = 0.11, right = 0.9, top = 0.88;
};

// --- primitives; geometry in figure fractions or data coordinates as noted ---
struct FigureFace {  // the whole figure
  QColor color;
};
struct AxesFace {  // the plot area's background
  QColor color;
};
struct Spine {  // one edge of the plot area's frame
  Side side;
  QColor color;
  double width_pt;
};
struct Tick {  // a tick mark on the bottom (X) or left (Y) edge, at a data value
  Axis axis;
  double value;
  QString label;
  QColor color;
  QColor label_color;
  double length_pt;
  double width_pt;
  double label_size_pt;
};
struct Title {  // centred above the plot area
  QString text;
  QColor color;
  double size_pt;
};
struct Marker {  // filled circle at a data point; area in square points
  QPointF center;
  double area_pt2;
  QColor color;
};
struct Arrow {  // from tail to tip in data coordinates, closed filled triangular head at tip
  QPointF tail;
  QPointF tip;
  double width_pt;
  // Head length and width are 0.4 x head_size points each, grown by the line width so that
  // a thick arrow still shows its head.
  double head_size;
  QColor color;
  double shrink_tail_pt;  // the arrow starts and ends this far from its two points
  double shrink_tip_pt;
};
struct Label {  // text at a data point, optionally on a filled box
  QPointF pos;
  QString text;
  double size_pt;
  bool bold;
  QColor color;
  QColor box;  // invalid: no box
  double box_pad_pt;
  HAlign halign;
  VAlign valign;
  bool clip;         // cut at the plot area's edges
  QColor halo = {};  // invalid: none; else a thin outline that keeps the text readable on
                     // a fill of its own colour
};
struct Wedge {  // pie wedge; angles in degrees, counter-clockwise from the positive x axis
  QPointF center;
  double radius;
  double theta1;
  double theta2;
  QColor color;
};

using Primitive =
    std::variant<FigureFace, AxesFace, Spine, Tick, Title, Marker, Arrow, Label, Wedge>;

struct DrawList {
  QSize figure_px;        // size the list was built for
  Box axes;               // the plot area
  double x0 = 0, x1 = 1;  // data ranges of the plot area
  double y0 = 0, y1 = 1;
  std::vector<Primitive> items;  // in painting order
  // Built with the level of detail (a large graph): painted with cheaper rasterisation that
  // may differ from the exact one where a pixel centre lies within a hair of an edge.
  bool level_of_detail = false;
};

}  // namespace plot
}  // namespace kavrelo
