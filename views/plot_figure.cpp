/*
 * Collects artists in data coordinates and turns them into a flat draw list in painting order.
 * Figure::build_into empties the list but keeps its storage, puts the figure background first,
 * then has Axes::append_to add the rest. append_to settles the data ranges before anything else,
 * because the ticks are computed from the ranges stored in the list; then come background, artists
 * below z 3, spines, ticks, the remaining artists and the title. Decluttering, when asked for,
 * runs last on the finished list.
 */
#include "views/plot_figure.h"

#include "views/plot_detail.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>
#include <variant>

#include "views/plot_ticks.h"

namespace kavrelo::plot {
namespace {

constexpr double kTickLengthPt = 3.5;
constexpr double kTickWidthPt = 0.8;
constexpr double kTickLabelPt = 10.0;
constexpr double kSpineWidthPt = 0.8;
constexpr double kTitlePt = 12.0;
constexpr double kPieTextPt = 10.0;
constexpr int kMaxTickIntervals = 9;
constexpr double kPi = 3.14159265358979323846;

// Merges several lambdas into one visitor for std::visit; a generic lambda among them takes the
// alternatives that have no exact match.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Widens a zero-width range around its value, so that a single point still gets an axis.
std::pair<double, double> nonsingular(double lo, double hi) {
  // The threshold is relative, so large coordinates with only rounding noise between them also
  // count as one value. Equal ends at 5 become 4.75 to 5.25; zero has no size to scale by and gets
  // a fixed range.
  if (hi - lo > 1e-12 * std::max(std::abs(lo), std::abs(hi))) return {lo, hi};
  if (lo == 0.0 && hi == 0.0) return {-0.05, 0.05};
  return {lo - 0.05 * std::abs(lo), hi + 0.05 * std::abs(hi)};
}

}  // namespace

Axes::Axes() { spine_colors_.fill(Qt::black); }

void Axes::clear() {
  artists_.clear();
  title_.clear();
  frame_on_ = true;
  ticks_on_ = true;
  equal_aspect_ = false;
  fixed_limits_ = false;
  margin_ = 0.05;
  level_of_detail_ = false;
}

void Axes::set_spine_color(const QColor& color) { spine_colors_.fill(color); }

void Axes::set_tick_color(const QColor& color) {
  tick_color_ = color;
  tick_label_color_ = color;
}

void Axes::set_title(const QString& text, const QColor& color) {
  title_ = text;
  title_color_ = color;
}

void Axes::set_limits(double x0, double x1, double y0, double y1) {
  fixed_limits_ = true;
  lx0_ = x0;
  lx1_ = x1;
  ly0_ = y0;
  ly1_ = y1;
}

void Axes::add_marker(QPointF center, double area_pt2, const QColor& color, int z) {
  artists_.push_back({z, Marker{center, area_pt2, color}});
}

void Axes::add_arrow(QPointF tail, QPointF tip, double width_pt, double head_size,
                     const QColor& color, double shrink_tail_pt, double shrink_tip_pt, int z) {
  artists_.push_back(
      {z, Arrow{tail, tip, width_pt, head_size, color, shrink_tail_pt, shrink_tip_pt}});
}

void Axes::add_label(QPointF pos, const QString& text, double size_pt, bool bold,
                     const QColor& color, const QColor& box, double box_pad_pt, int z) {
  artists_.push_back({z, Label{pos, text, size_pt, bold, color, box, box_pad_pt, HAlign::Center,
                               VAlign::Center, true}});
}

void Axes::add_primitive(Primitive item, int z) { artists_.push_back({z, std::move(item)}); }

void Axes::pie(std::span<const double> sizes, std::span<const QString> labels,
               std::span<const QColor> colors, double start_angle, const QColor& text_color,
               bool bold, const QColor& halo) {
  double total = 0.0;
  for (double s : sizes) total += s;
  // Written as a negation so that a NaN total is refused too; the axes then keep their ranges,
  // frame and ticks.
  if (!(total > 0.0)) return;
  double theta1 = start_angle / 360.0;  // in turns
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const double frac = sizes[i] / total;
    const double theta2 = theta1 + frac;
    // The mid angle is 2 pi times the mean of both ends, hence pi times their sum. Sizes 1 and 3
    // from 90 degrees give the first wedge 0.25 to 0.5 turns, a mid angle of 135 degrees and the
    // share 25.0%.
    const double mid = kPi * (theta1 + theta2);  // radians
    const QColor color = i < colors.size() ? colors[i] : QColor(Qt::gray);
    add_primitive(Wedge{QPointF(0, 0), 1.0, 360.0 * theta1, 360.0 * theta2, color}, 1);
    // A missing name drops only the outer label; the share is still written.
    if (i < labels.size()) {
      const QPointF at(1.1 * std::cos(mid), 1.1 * std::sin(mid));
      add_primitive(Label{at, labels[i], kPieTextPt, bold, text_color, QColor(), 0.0,
                          at.x() > 0 ? HAlign::Left : HAlign::Right, VAlign::Center, false},
                    3);
    }
    const QPointF pct_at(0.6 * std::cos(mid), 0.6 * std::sin(mid));
    add_primitive(
        Label{pct_at, QString::fromStdString(format_fixed(100.0 * frac, 1)) + u'%', kPieTextPt,
              bold, text_color, QColor(), 0.0, HAlign::Center, VAlign::Center, false, halo},
        3);
    theta1 = theta2;
  }
  set_limits(-1.25, 1.25, -1.25, 1.25);
  set_equal_aspect(true);
  set_frame_on(false);
  set_ticks_visible(false);
}

void Axes::limits_for(QSize figure_px, const Box& box, DrawList& list) const {
  double x0 = lx0_, x1 = lx1_, y0 = ly0_, y1 = ly1_;
  if (!fixed_limits_) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    double bx0 = inf, bx1 = -inf, by0 = inf, by1 = -inf;
    // r is in data units, so only wedges pass it; a marker's size is in points and cannot be
    // converted before the ranges are known.
    auto grow = [&](QPointF p, double r = 0.0) {
      bx0 = std::min(bx0, p.x() - r);
      bx1 = std::max(bx1, p.x() + r);
      by0 = std::min(by0, p.y() - r);
      by1 = std::max(by1, p.y() + r);
    };
    for (const auto& e : artists_) {
      std::visit(Overloaded{[&](const Marker& m) { grow(m.center); },
                            [&](const Arrow& a) {
                              grow(a.tail);
                              grow(a.tip);
                            },
                            [&](const Wedge& w) { grow(w.center, w.radius); }, [](const auto&) {}},
                 e.item);
    }
    // The bounds are still infinite when no marker, arrow or wedge was seen, since labels do not
    // count; the range is then 0 to 1.
    if (bx0 <= bx1) {
      std::tie(x0, x1) = nonsingular(bx0, bx1);
      std::tie(y0, y1) = nonsingular(by0, by1);
      const double mx = (x1 - x0) * margin_, my = (y1 - y0) * margin_;
      x0 -= mx;
      x1 += mx;
      y0 -= my;
      y1 += my;
    } else {
      x0 = y0 = 0.0;
      x1 = y1 = 1.0;
    }
  }
  if (equal_aspect_ && x1 > x0 && y1 > y0) {
    const double w = (box.right - box.left) * figure_px.width();
    const double h = (box.top - box.bottom) * figure_px.height();
    if (w > 0 && h > 0) {
      const double sx = w / (x1 - x0), sy = h / (y1 - y0);
      // The axis with more pixels per unit is widened about its centre until both scales match. A
      // 400 by 200 pixel area showing 10 by 10 units has scales 40 and 20, so x grows to 400 / 20
      // = 20 units.
      if (sx > sy) {
        const double c = 0.5 * (x0 + x1), half = 0.5 * w / sy;
        x0 = c - half;
        x1 = c + half;
      } else {
        const double c = 0.5 * (y0 + y1), half = 0.5 * h / sx;
        y0 = c - half;
        y1 = c + half;
      }
    }
  }
  list.x0 = x0;
  list.x1 = x1;
  list.y0 = y0;
  list.y1 = y1;
}

void Axes::append_to(DrawList& list, QSize figure_px) const {
  limits_for(figure_px, list.axes, list);
  if (frame_on_) list.items.push_back(AxesFace{face_});

  std::vector<int> levels;
  // Only distinct z values are kept; artists_at then scans the artists once per level, which keeps
  // those of equal z in the order added.
  for (const auto& e : artists_) {
    if (std::find(levels.begin(), levels.end(), e.z) == levels.end()) levels.push_back(e.z);
  }
  std::sort(levels.begin(), levels.end());
  list.items.reserve(list.items.size() + artists_.size() + 40);
  auto artists_at = [&](auto keep) {
    for (int z : levels) {
      if (!keep(z)) continue;
      for (const auto& e : artists_) {
        if (e.z == z) list.items.push_back(e.item);
      }
    }
  };
  artists_at([](int z) { return z < 3; });

  if (frame_on_) {
    for (Side side : {Side::Left, Side::Right, Side::Bottom, Side::Top}) {
      list.items.push_back(Spine{side, spine_colors_[static_cast<int>(side)], kSpineWidthPt});
    }
  }
  if (ticks_on_) {
    const double w_pt = (list.axes.right - list.axes.left) * figure_px.width() / kPixelsPerPoint;
    const double h_pt = (list.axes.top - list.axes.bottom) * figure_px.height() / kPixelsPerPoint;
    auto add_axis = [&](Axis axis, double lo, double hi, double length_pt, double per_label) {
      // Each interval must hold per_label label heights: 100 pt of y axis gives 100 / (10 * 2) = 5
      // intervals, 360 pt of x axis gives 12, capped at 9. A very short axis still gets 1.
      const int intervals =
          std::clamp(static_cast<int>(std::floor(length_pt / (kTickLabelPt * per_label))), 1,
                     kMaxTickIntervals);
      const auto values = nice_ticks(lo, hi, intervals);
      const auto labels = tick_labels(values);
      for (std::size_t i = 0; i < values.size(); ++i) {
        list.items.push_back(Tick{axis, values[i], labels[i], tick_color_, tick_label_color_,
                                  kTickLengthPt, kTickWidthPt, kTickLabelPt});
      }
    };
    add_axis(Axis::X, list.x0, list.x1, w_pt, 3.0);
    add_axis(Axis::Y, list.y0, list.y1, h_pt, 2.0);
  }

  artists_at([](int z) { return z >= 3; });
  if (!title_.isEmpty()) list.items.push_back(Title{title_, title_color_, kTitlePt});
}

DrawList Figure::build(QSize figure_px) const {
  DrawList list;
  build_into(figure_px, list);
  return list;
}

void Figure::build_into(QSize figure_px, DrawList& list) const {
  // Taken out first because assigning a fresh DrawList would drop the vector's storage; clear()
  // keeps the capacity, and the assignment resets the other fields, such as the ranges of the last
  // build.
  std::vector<Primitive> items = std::move(list.items);
  items.clear();
  list = DrawList{};
  list.items = std::move(items);
  list.figure_px = figure_px;
  list.items.push_back(FigureFace{face_});
  axes_.append_to(list, figure_px);
  list.level_of_detail = axes_.level_of_detail();
  if (list.level_of_detail) declutter(list);
}

}  // namespace kavrelo::plot
