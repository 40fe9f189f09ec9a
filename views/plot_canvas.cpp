#include "views/plot_canvas.h"

#include <QFontMetricsF>
#include <QHash>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace kavrelo {
namespace plot {
namespace {

constexpr double kTickLengthPt = 3.5;
constexpr double kTickWidthPt = 0.8;
constexpr double kTickPadPt = 3.5;
constexpr double kTickLabelPt = 10.0;
constexpr double kSpineWidthPt = 0.8;
constexpr double kTitlePt = 12.0;
constexpr double kTitlePadPt = 6.0;
constexpr double kPieTextPt = 10.0;
constexpr int kMaxTickIntervals = 9;
constexpr double kPi = 3.14159265358979323846;

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Widens a zero-width range around its value, so that a single point still gets an axis.
std::pair<double, double> nonsingular(double lo, double hi) {
  if (hi - lo > 1e-12 * std::max(std::abs(lo), std::abs(hi))) return {lo, hi};
  if (lo == 0.0 && hi == 0.0) return {-0.05, 0.05};
  return {lo - 0.05 * std::abs(lo), hi + 0.05 * std::abs(hi)};
}

double point_px(double pt) { return pt * kPixelsPerPoint; }

}  // namespace

// --- Transform -------------------------------------------------------------------------

Transform::Transform(const DrawList& list) {
  const double w = list.figure_px.width(), h = list.figure_px.height();
  left_ = list.axes.left * w;
  top_ = (1.0 - list.axes.top) * h;
  width_ = (list.axes.right - list.axes.left) * w;
  height_ = (list.axes.top - list.axes.bottom) * h;
  x0_ = list.x0;
  y0_ = list.y0;
  sx_ = list.x1 != list.x0 ? width_ / (list.x1 - list.x0) : 1.0;
  sy_ = list.y1 != list.y0 ? height_ / (list.y1 - list.y0) : 1.0;
}

QPointF Transform::to_pixel(QPointF data) const {
  return {left_ + (data.x() - x0_) * sx_, top_ + height_ - (data.y() - y0_) * sy_};
}

QPointF Transform::to_data(QPointF pixel) const {
  return {x0_ + (pixel.x() - left_) / sx_, y0_ + (top_ + height_ - pixel.y()) / sy_};
}

bool Transform::in_axes(QPointF pixel) const {
  return pixel.x() >= left_ && pixel.x() <= left_ + width_ && pixel.y() >= top_ &&
         pixel.y() <= top_ + height_;
}

std::string format_fixed(double value, int decimals) {
  char buffer[400];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (result.ec != std::errc()) return "nan";
  return std::string(buffer, result.ptr);
}

// --- ticks -----------------------------------------------------------------------------

std::vector<double> nice_ticks(double lo, double hi, int max_intervals) {
  if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi) || max_intervals < 1) return {};
  const double raw = (hi - lo) / max_intervals;
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  // Candidate steps from a decade below to a decade above; take the smallest that fits,
  // and go finer while fewer than two ticks fall in the range.
  static constexpr double kSteps[] = {0.1, 0.2, 0.25, 0.5, 1.0, 2.0, 2.5, 5.0, 10.0, 20.0};
  int index = 0;
  while (index < 9 && kSteps[index] * mag < raw * (1.0 - 1e-9)) ++index;
  std::vector<double> ticks;
  for (; index >= 0; --index) {
    const double step = kSteps[index] * mag;
    const double eps = step * 1e-9;
    const double first = std::ceil((lo - eps) / step), last = std::floor((hi + eps) / step);
    ticks.clear();
    for (double i = first; i <= last; i += 1.0) {
      const double v = i * step;
      ticks.push_back(std::abs(v) < eps ? 0.0 : v);
    }
    if (ticks.size() >= 2) break;
  }
  return ticks;
}

std::vector<QString> tick_labels(const std::vector<double>& ticks) {
  int decimals = 0;
  auto exact = [](double v, int d) {
    const double scaled = v * std::pow(10.0, d);
    return std::abs(scaled - std::round(scaled)) < 1e-6 * std::max(1.0, std::abs(scaled));
  };
  const double unit = ticks.size() >= 2 ? ticks[1] - ticks[0] : (ticks.empty() ? 1.0 : ticks[0]);
  while (decimals < 8 && !exact(unit, decimals)) ++decimals;
  std::vector<QString> labels;
  labels.reserve(ticks.size());
  const double zero = 0.5 * std::pow(10.0, -decimals);
  for (double v : ticks) {
    QString text = QString::number(std::abs(v) < zero ? 0.0 : v, 'f', decimals);
    if (text.startsWith(u'-')) text.replace(0, 1, QChar(0x2212));
    labels.push_back(text);
  }
  return labels;
}

// --- Axes ------------------------------------------------------------------------------

Axes::Axes() { spine_colors_.fill(Qt::black); }

void Axes::clear() {
  artists_.clear();
  title_.clear();
  frame_on_ = true;
  ticks_on_ = true;
  equal_aspect_ = false;
  fixed_limits_ = false;
  margin_ = 0.05;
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
  if (!(total > 0.0)) return;
  double theta1 = start_angle / 360.0;  // in turns
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const double frac = sizes[i] / total;
    const double theta2 = theta1 + frac;
    const double mid = kPi * (theta1 + theta2);  // radians
    const QColor color = i < colors.size() ? colors[i] : QColor(Qt::gray);
    add_primitive(Wedge{QPointF(0, 0), 1.0, 360.0 * theta1, 360.0 * theta2, color}, 1);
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
  list.figure_px = figure_px;
  list.items.push_back(FigureFace{face_});
  axes_.append_to(list, figure_px);
  return list;
}

// --- rendering -------------------------------------------------------------------------

namespace {

// Small lists are painted item by item with Qt's antialiased shapes and texts. Larger ones
// (the graph of a busy network) would take far longer that way, so they are painted in
// horizontal bands on several threads, texts and circles blitted from images made once; every
// band paints the same items in the same order, so the result does not depend on the number
// of bands.
constexpr std::size_t kBandFrom = 600;
constexpr unsigned kMaxBands = 12;  // threads, at most
constexpr unsigned kBandsPerThread = 4;
// A run of translucent shapes of one kind and opacity (the graph's edges, its nodes) is
// painted opaque into a layer that is then laid over the figure at that opacity: where they
// overlap, the opacity applies once. Qt's raster engine hands each tall translucent fill to
// its thread pool, which costs far more than the painting itself; opaque fills stay inline.
constexpr std::size_t kGroupFrom = 2;
// Past this many arrows in one layer they are filled without antialiasing by our own span
// filler: at that density single edges merge into one area, and a long antialiased polygon
// costs tens of microseconds.
constexpr std::size_t kAliasedArrowsFrom = 1500;

class Fonts {
 public:
  explicit Fonts(const QFont& base) : base_(base) {}
  struct Entry {
    QFont font;
    QFontMetricsF metrics;
  };
  const Entry& get(double size_pt, bool bold) {
    const int px = std::max(1, static_cast<int>(std::lround(size_pt * kPixelsPerPoint)));
    const int key = px * 2 + (bold ? 1 : 0);
    auto it = cache_.find(key);
    if (it == cache_.end()) {
      QFont f(base_);
      f.setPixelSize(px);
      f.setBold(bold);
      it = cache_.insert(key, Entry{f, QFontMetricsF(f)});
    }
    return *it;
  }

 private:
  QFont base_;
  QHash<int, Entry> cache_;
};

// Where a text of the given size goes for an anchor point and alignment.
QRectF text_rect(QPointF anchor, QSizeF size, HAlign h, VAlign v) {
  double x = anchor.x(), y = anchor.y();
  if (h == HAlign::Center) x -= size.width() / 2;
  if (h == HAlign::Right) x -= size.width();
  if (v == VAlign::Center) y -= size.height() / 2;
  if (v == VAlign::Bottom) y -= size.height();
  return {x, y, size.width(), size.height()};
}

struct Run {
  std::size_t begin, end;
  int kind;  // kMarkers, kArrows or -1
  float alpha;
  bool grouped;
  bool filled = false;      // arrows filled by our span filler
  bool one_colour = false;  // every item has the same colour
};
constexpr int kMarkers = 0, kArrows = 1;

std::pair<int, float> group_key(const Primitive& item) {
  if (const auto* m = std::get_if<Marker>(&item)) return {kMarkers, m->color.alphaF()};
  if (const auto* a = std::get_if<Arrow>(&item)) return {kArrows, a->color.alphaF()};
  return {-1, 1.0f};
}

QColor opaque(QColor c) {
  c.setAlpha(255);
  return c;
}

std::vector<Run> plan_runs(const DrawList& list) {
  std::vector<Run> runs;
  const auto& items = list.items;
  for (std::size_t i = 0; i < items.size();) {
    const auto key = group_key(items[i]);
    std::size_t end = i + 1;
    while (end < items.size() && group_key(items[end]) == key) ++end;
    Run run{i, end, key.first, key.second,
            key.first >= 0 && key.second < 1.0f && end - i >= kGroupFrom};
    if (run.grouped && run.kind == kArrows && end - i >= kAliasedArrowsFrom) {
      run.filled = true;
      const QRgb first = std::get<Arrow>(items[i]).color.rgba();
      run.one_colour = std::all_of(
          items.begin() + static_cast<std::ptrdiff_t>(i),
          items.begin() + static_cast<std::ptrdiff_t>(end),
          [first](const Primitive& p) { return std::get<Arrow>(p).color.rgba() == first; });
    }
    runs.push_back(run);
    i = end;
  }
  return runs;
}

// Walks the rows of a convex polygon (device pixels) and hands each row's run of pixels
// whose centres lie inside, within clip, to sink(y, x0, x1). Each edge is walked once,
// narrowing the rows' runs.
// ceil for the coordinates of an image (well within the range of int).
inline int ceil_int(double v) {
  const int i = static_cast<int>(v);
  return i + (static_cast<double>(i) < v ? 1 : 0);
}

template <class Sink>
void scan_convex(const QRect& clip, const QPointF* pts, int n, Sink&& sink) {
  double ymin = pts[0].y(), ymax = pts[0].y();
  for (int i = 1; i < n; ++i) {
    ymin = std::min(ymin, pts[i].y());
    ymax = std::max(ymax, pts[i].y());
  }
  if (ymax <= clip.top() || ymin >= clip.bottom() + 1.0) return;
  const int y0 = std::max(clip.top(), ceil_int(ymin - 0.5));
  const int y1 = std::min(clip.bottom(), ceil_int(ymax - 0.5) - 1);
  if (y0 > y1) return;
  const auto rows = static_cast<std::size_t>(y1 - y0 + 1);
  constexpr std::size_t kStackRows = 128;
  double stack_left[kStackRows], stack_right[kStackRows];
  std::vector<double> heap;
  double* left = stack_left;
  double* right = stack_right;
  if (rows > kStackRows) {
    heap.resize(2 * rows);
    left = heap.data();
    right = heap.data() + rows;
  }
  std::fill(left, left + rows, std::numeric_limits<double>::infinity());
  std::fill(right, right + rows, -std::numeric_limits<double>::infinity());
  for (int i = 0; i < n; ++i) {
    QPointF a = pts[i], b = pts[i + 1 == n ? 0 : i + 1];
    if (a.y() == b.y()) continue;
    if (a.y() > b.y()) std::swap(a, b);
    const double slope = (b.x() - a.x()) / (b.y() - a.y());
    const int r0 = std::max(y0, ceil_int(a.y() - 0.5));
    const int r1 = std::min(y1, ceil_int(b.y() - 0.5) - 1);
    double x = a.x() + (r0 + 0.5 - a.y()) * slope;
    for (int r = r0; r <= r1; ++r, x += slope) {
      const auto k = static_cast<std::size_t>(r - y0);
      left[k] = std::min(left[k], x);
      right[k] = std::max(right[k], x);
    }
  }
  const double lo = clip.left(), hi = clip.right();
  for (std::size_t k = 0; k < rows; ++k) {
    if (!(left[k] <= right[k])) continue;
    const int x0 = ceil_int(std::max(left[k] - 0.5, lo));
    const int x1 = ceil_int(std::min(right[k] - 0.5, hi + 1.0)) - 1;
    if (x0 <= x1) sink(y0 + static_cast<int>(k), x0, x1);
  }
}

// The outline of an arrow in logical pixels: tail side, head base, wings and tip; false when
// the two circles it joins leave no room for it.
bool arrow_outline(const Transform& tf, const Arrow& a, QPointF (&poly)[7]) {
  const QPointF from = tf.to_pixel(a.tail), to = tf.to_pixel(a.tip);
  const double lw = point_px(a.width_pt);
  const double hl = point_px(0.4 * a.head_size) + lw / 2;
  const double hw = point_px(0.2 * a.head_size) + lw / 2;
  const QPointF d = to - from;
  const double len = std::hypot(d.x(), d.y());
  const double shrink_a = point_px(a.shrink_tail_pt), shrink_b = point_px(a.shrink_tip_pt);
  const double body = len - shrink_a - shrink_b;
  if (!(body > 0.5)) return false;
  const QPointF u = d / len, n(-u.y(), u.x());
  const QPointF start = from + u * shrink_a, tip = to - u * shrink_b;
  const QPointF base = tip - u * std::min(hl, body);
  const double half = lw / 2;
  poly[0] = start + n * half;
  poly[1] = base + n * half;
  poly[2] = base + n * hw;
  poly[3] = tip;
  poly[4] = base - n * hw;
  poly[5] = base - n * half;
  poly[6] = start - n * half;
  return true;
}

// The outlines of the arrows of the filled runs, made once for all bands.
struct ArrowShape {
  QPointF poly[7];
  double top, bottom;  // logical pixels
  bool valid;
};
using ArrowShapes = std::vector<std::vector<ArrowShape>>;  // by run

ArrowShapes arrow_shapes(const DrawList& list, const std::vector<Run>& runs) {
  ArrowShapes shapes(runs.size());
  const Transform tf(list);
  for (std::size_t r = 0; r < runs.size(); ++r) {
    if (!runs[r].filled) continue;
    shapes[r].resize(runs[r].end - runs[r].begin);
    for (std::size_t i = runs[r].begin; i < runs[r].end; ++i) {
      const Arrow& a = std::get<Arrow>(list.items[i]);
      ArrowShape& s = shapes[r][i - runs[r].begin];
      s.valid = a.tail != a.tip && arrow_outline(tf, a, s.poly);
      if (!s.valid) continue;
      s.top = s.bottom = s.poly[0].y();
      for (const QPointF& p : s.poly) {
        s.top = std::min(s.top, p.y());
        s.bottom = std::max(s.bottom, p.y());
      }
    }
  }
  return shapes;
}

// One bit per pixel of an image: the union of many shapes of one colour is gathered here
// (a run of pixels costs a word or two) and painted once.
class CoverageMask {
 public:
  void reset(int width, int height) {
    words_ = static_cast<std::size_t>(width + 63) / 64;
    bits_.assign(words_ * static_cast<std::size_t>(std::max(height, 0)), 0);
  }
  void add(int y, int x0, int x1) {
    std::uint64_t* row = bits_.data() + static_cast<std::size_t>(y) * words_;
    const int w0 = x0 >> 6, w1 = x1 >> 6;
    const std::uint64_t first = ~0ULL << (x0 & 63), last = ~0ULL >> (63 - (x1 & 63));
    if (w0 == w1) {
      row[w0] |= first & last;
      return;
    }
    row[w0] |= first;
    for (int w = w0 + 1; w < w1; ++w) row[w] = ~0ULL;
    row[w1] |= last;
  }
  void paint(QImage& image, QRgb color) const {
    const std::size_t height = words_ ? bits_.size() / words_ : 0;
    for (std::size_t y = 0; y < height; ++y) {
      auto* pixels = reinterpret_cast<QRgb*>(image.scanLine(static_cast<int>(y)));
      const std::uint64_t* row = bits_.data() + y * words_;
      for (std::size_t w = 0; w < words_; ++w) {
        std::uint64_t word = row[w];
        QRgb* at = pixels + w * 64;
        if (word == ~0ULL) {
          std::fill(at, at + 64, color);
          continue;
        }
        while (word != 0) {
          at[std::countr_zero(word)] = color;
          word &= word - 1;
        }
      }
    }
  }

 private:
  std::size_t words_ = 0;
  std::vector<std::uint64_t> bits_;
};

}  // namespace

// Images of label texts and circles, made on the calling thread and kept across paints;
// entries that a paint did not use are dropped once they outnumber the used ones.
struct RenderCache::Impl {
  struct Sprite {
    QImage image;
    QPointF offset;     // from the anchor (label) or centre (circle) to the top left, logical
    double height = 0;  // logical
    bool used = false;
  };
  struct Key {
    QString text;  // empty for a circle
    double size, pad, ratio;
    QRgb color, box, halo;
    int flags;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const noexcept {
      std::size_t h = qHash(k.text);
      for (double d : {k.size, k.pad, k.ratio}) h = h * 1000003u ^ std::hash<double>()(d);
      for (QRgb c : {k.color, k.box, k.halo}) h = h * 1000003u ^ c;
      return h * 1000003u ^ static_cast<std::size_t>(k.flags);
    }
  };
  std::unordered_map<Key, Sprite, KeyHash> sprites;  // node-based: entries never move
};

RenderCache::RenderCache() : impl_(std::make_unique<Impl>()) {}
RenderCache::~RenderCache() = default;

namespace {

using Sprite = RenderCache::Impl::Sprite;
using SpriteKey = RenderCache::Impl::Key;

SpriteKey label_key(const Label& l, qreal ratio) {
  return {l.text,
          l.size_pt,
          l.box_pad_pt,
          ratio,
          l.color.rgba(),
          l.box.isValid() ? l.box.rgba() : 0u,
          l.halo.isValid() ? l.halo.rgba() : 0u,
          1 | (l.bold ? 2 : 0) | (l.box.isValid() ? 4 : 0) | (l.halo.isValid() ? 8 : 0) |
              (static_cast<int>(l.halign) << 4) | (static_cast<int>(l.valign) << 6)};
}

SpriteKey marker_key(double area_pt2, QRgb color, qreal ratio) {
  return {QString(), area_pt2, 0.0, ratio, color, 0u, 0u, 0};
}

void draw_label_text(QPainter& p, const Label& l, const Fonts::Entry& font, QPointF baseline) {
  if (l.halo.isValid()) {
    QPainterPath outline;
    outline.addText(baseline, font.font, l.text);
    p.strokePath(outline, QPen(l.halo, point_px(1.5), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  }
  p.setFont(font.font);
  p.setPen(l.color);
  p.drawText(baseline, l.text);
}

Sprite make_label_sprite(const Label& l, Fonts& fonts, qreal ratio) {
  const auto& font = fonts.get(l.size_pt, l.bold);
  const QSizeF size(font.metrics.horizontalAdvance(l.text), font.metrics.height());
  const double pad = l.box.isValid() ? point_px(l.box_pad_pt) : point_px(1.5);
  const QRectF rect = text_rect({0, 0}, size, l.halign, l.valign).adjusted(-pad, -pad, pad, pad);
  Sprite s;
  s.image =
      QImage((rect.size() * ratio).toSize() + QSize(1, 1), QImage::Format_ARGB32_Premultiplied);
  s.image.setDevicePixelRatio(ratio);
  s.image.fill(l.box.isValid() ? l.box : QColor(Qt::transparent));
  s.offset = rect.topLeft();
  s.height = s.image.height() / ratio;
  QPainter p(&s.image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  draw_label_text(p, l, font, QPointF(pad, pad + font.metrics.ascent()));
  return s;
}

Sprite make_marker_sprite(double area_pt2, const QColor& color, qreal ratio) {
  const double r = point_px(std::sqrt(std::max(area_pt2, 0.0))) / 2;
  const int side = static_cast<int>(std::ceil(2 * r * ratio)) + 2;
  Sprite s;
  s.image = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
  s.image.setDevicePixelRatio(ratio);
  s.image.fill(Qt::transparent);
  const double half = side / ratio / 2;
  s.offset = QPointF(-half, -half);
  s.height = side / ratio;
  QPainter p(&s.image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawEllipse(QPointF(half, half), r, r);
  return s;
}

// Runs job(t) for t in [0, threads) on as many threads, the caller's among them; a thread
// that cannot be started leaves its share to the caller.
template <class Job>
void on_threads(unsigned threads, Job&& job) {
  std::vector<std::thread> workers;
  std::vector<unsigned> left_over;
  workers.reserve(threads);
  for (unsigned t = 1; t < threads; ++t) {
    try {
      workers.emplace_back([&job, t] { job(t); });
    } catch (const std::system_error&) {
      left_over.push_back(t);
    }
  }
  job(0u);
  for (unsigned t : left_over) job(t);
  for (auto& w : workers) w.join();
}

// The sprite of every label and circle of a large list (null for other items). The cache is
// searched on all threads; missing sprites are made on the calling thread.
std::vector<const Sprite*> prepare_sprites(const DrawList& list, const std::vector<Run>& runs,
                                           const QFont& font, qreal ratio, RenderCache::Impl& cache,
                                           unsigned threads) {
  auto key_of = [&](const Run& run, std::size_t i, SpriteKey& key) {
    const Primitive& item = list.items[i];
    if (const auto* l = std::get_if<Label>(&item)) {
      key = label_key(*l, ratio);
      return true;
    }
    if (const auto* m = std::get_if<Marker>(&item)) {
      key = marker_key(m->area_pt2, (run.grouped ? opaque(m->color) : m->color).rgba(), ratio);
      return true;
    }
    return false;
  };
  std::vector<Sprite*> out(list.items.size(), nullptr);
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> missing(threads);  // run, item
  on_threads(threads, [&](unsigned t) {
    for (std::size_t r = 0; r < runs.size(); ++r) {
      const Run& run = runs[r];
      const std::size_t count = run.end - run.begin;
      const std::size_t from = run.begin + count * t / threads;
      const std::size_t to = run.begin + count * (t + 1) / threads;
      SpriteKey key;
      for (std::size_t i = from; i < to; ++i) {
        if (!key_of(run, i, key)) continue;
        auto it = cache.sprites.find(key);
        if (it != cache.sprites.end()) {
          out[i] = &it->second;
        } else {
          missing[t].emplace_back(r, i);
        }
      }
    }
  });
  Fonts fonts(font);
  for (const auto& list_of_thread : missing) {
    for (auto [r, i] : list_of_thread) {
      SpriteKey key;
      key_of(runs[r], i, key);
      auto it = cache.sprites.find(key);
      if (it == cache.sprites.end()) {
        Sprite sprite;
        if (const auto* l = std::get_if<Label>(&list.items[i])) {
          sprite = make_label_sprite(*l, fonts, ratio);
        } else {
          const auto& m = std::get<Marker>(list.items[i]);
          sprite = make_marker_sprite(m.area_pt2, QColor::fromRgba(key.color), ratio);
        }
        it = cache.sprites.emplace(std::move(key), std::move(sprite)).first;
      }
      out[i] = &it->second;
    }
  }
  // Entries this paint did not use go once they outnumber the used ones.
  for (auto& [key, sprite] : cache.sprites) sprite.used = false;
  std::size_t used = 0;
  for (Sprite* sprite : out) {
    if (sprite && !sprite->used) {
      sprite->used = true;
      ++used;
    }
  }
  if (cache.sprites.size() > 2 * used + 1024) {
    std::erase_if(cache.sprites, [](const auto& e) { return !e.second.used; });
  }
  return {out.begin(), out.end()};
}

// Paints the items of a draw list into an image that holds `rows` of the figure (logical
// pixels from its top); its painter is translated accordingly.
class Painter {
 public:
  Painter(QPainter& p, const DrawList& list, const QFont& font, QRectF rows,
          const std::vector<Run>& runs, const ArrowShapes& shapes,
          const std::vector<const Sprite*>* sprites)
      : main_(p),
        p_(&p),
        list_(list),
        tf_(list),
        fonts_(font),
        axes_px_(tf_.left(), tf_.top(), tf_.width(), tf_.height()),
        rows_(rows),
        runs_(runs),
        shapes_(&shapes),
        sprites_(sprites) {}

  void run() {
    p_->setRenderHint(QPainter::Antialiasing, true);
    p_->setRenderHint(QPainter::TextAntialiasing, true);
    for (const Run& run : runs_) {
      if (run.grouped) {
        paint_group(run);
      } else {
        for (std::size_t i = run.begin; i < run.end; ++i) paint_item(i);
      }
    }
    clip(false);
  }

 private:
  void paint_item(std::size_t i) {
    current_ = i;
    std::visit([this](const auto& it) { paint(it); }, list_.items[i]);
  }
  const Sprite* sprite() const { return sprites_ ? (*sprites_)[current_] : nullptr; }

  void paint_group(const Run& run) {
    const QImage& target = *static_cast<const QImage*>(main_.device());
    const qreal ratio = target.devicePixelRatio();
    if (layer_.size() != target.size()) {
      layer_ = QImage(target.size(), QImage::Format_ARGB32_Premultiplied);
      layer_.setDevicePixelRatio(ratio);
    }
    layer_.fill(Qt::transparent);
    if (run.filled) {
      fill_arrows(run, ratio);
    } else {
      QPainter lp(&layer_);
      lp.setRenderHints(main_.renderHints());
      lp.setTransform(main_.transform());
      lp.setClipRect(axes_px_);
      QPainter* saved = p_;
      const bool saved_clip = clipped_;
      p_ = &lp;
      clipped_ = true;
      brush_ = QColor();
      opaque_ = true;
      for (std::size_t i = run.begin; i < run.end; ++i) paint_item(i);
      opaque_ = false;
      p_ = saved;
      clipped_ = saved_clip;
      brush_ = QColor();
    }
    main_.save();
    main_.resetTransform();
    main_.setClipping(false);
    main_.setOpacity(run.alpha);
    main_.drawImage(QPointF(0, 0), layer_);
    main_.restore();
  }

  // The arrows of a run straight into the layer's pixels, shaft and head as two convex
  // shapes; arrows of one colour are gathered in a coverage mask first.
  void fill_arrows(const Run& run, qreal ratio) {
    const std::vector<ArrowShape>& shapes =
        (*shapes_)[static_cast<std::size_t>(&run - runs_.data())];
    const QRect bounds(QPoint(0, 0), layer_.size());
    const QRectF clip_px(axes_px_.left() * ratio, (axes_px_.top() - rows_.top()) * ratio,
                         axes_px_.width() * ratio, axes_px_.height() * ratio);
    const QRect clip = clip_px.toAlignedRect().intersected(bounds);
    const double top = rows_.top();
    auto device = [&](QPointF p) { return QPointF(p.x() * ratio, (p.y() - top) * ratio); };
    const QRgb first = opaque(std::get<Arrow>(list_.items[run.begin]).color).rgba();
    if (run.one_colour) mask_.reset(layer_.width(), layer_.height());
    uchar* bits = layer_.bits();
    const qsizetype stride = layer_.bytesPerLine();
    std::vector<std::size_t> loops;
    for (std::size_t i = run.begin; i < run.end; ++i) {
      const ArrowShape& shape = shapes[i - run.begin];
      if (!shape.valid) {
        if (const Arrow& a = std::get<Arrow>(list_.items[i]); a.tail == a.tip) loops.push_back(i);
        continue;
      }
      if (shape.bottom < rows_.top() || shape.top > rows_.bottom()) continue;
      const QPointF* poly = shape.poly;
      const QPointF shaft[4] = {device(poly[0]), device(poly[1]), device(poly[5]), device(poly[6])};
      const QPointF head[3] = {device(poly[2]), device(poly[3]), device(poly[4])};
      if (run.one_colour) {
        auto sink = [this](int y, int x0, int x1) { mask_.add(y, x0, x1); };
        scan_convex(clip, shaft, 4, sink);
        scan_convex(clip, head, 3, sink);
      } else {
        const QRgb color = opaque(std::get<Arrow>(list_.items[i]).color).rgba();
        auto sink = [&](int y, int x0, int x1) {
          auto* row = reinterpret_cast<QRgb*>(bits + y * stride);
          std::fill(row + x0, row + x1 + 1, color);
        };
        scan_convex(clip, shaft, 4, sink);
        scan_convex(clip, head, 3, sink);
      }
    }
    if (run.one_colour) mask_.paint(layer_, first);
    if (loops.empty()) return;
    // The rare self-loops still go through Qt.
    QPainter lp(&layer_);
    lp.setRenderHints(main_.renderHints());
    lp.setTransform(main_.transform());
    lp.setClipRect(axes_px_);
    QPainter* saved = p_;
    const bool saved_clip = clipped_;
    p_ = &lp;
    clipped_ = true;
    opaque_ = true;
    for (std::size_t i : loops) paint_item(i);
    opaque_ = false;
    p_ = saved;
    clipped_ = saved_clip;
    brush_ = QColor();
  }

  // Whether a shape within this many logical pixels of a point can touch the image.
  bool near_rows(double y_px, double reach) const {
    return y_px + reach >= rows_.top() && y_px - reach <= rows_.bottom();
  }

  QColor ink(QColor c) const { return opaque_ ? opaque(c) : c; }

  void clip(bool on) {
    if (on == clipped_) return;
    clipped_ = on;
    if (on) {
      p_->setClipRect(axes_px_);
    } else {
      p_->setClipping(false);
    }
  }
  void fill(const QColor& wanted) {
    const QColor color = ink(wanted);
    p_->setPen(Qt::NoPen);
    if (color != brush_) {
      p_->setBrush(color);
      brush_ = color;
    }
  }

  // The outline of an arrow, or false when it cannot touch this image.
  bool arrow_polygon(const Arrow& a, QPointF (&poly)[7]) const {
    const QPointF from = tf_.to_pixel(a.tail), to = tf_.to_pixel(a.tip);
    const double reach = point_px(0.2 * a.head_size) + point_px(a.width_pt) / 2;
    if (std::max(from.y(), to.y()) + reach < rows_.top() ||
        std::min(from.y(), to.y()) - reach > rows_.bottom()) {
      return false;
    }
    return arrow_outline(tf_, a, poly);
  }

  void paint(const FigureFace& f) {
    clip(false);
    p_->fillRect(QRectF(QPointF(0, 0), QSizeF(list_.figure_px)), f.color);
  }
  void paint(const AxesFace& f) {
    clip(false);
    p_->fillRect(axes_px_, f.color);
  }
  void paint(const Spine& s) {
    clip(false);
    QPen pen(s.color, point_px(s.width_pt));
    pen.setCapStyle(Qt::SquareCap);
    p_->setPen(pen);
    const QRectF& r = axes_px_;
    switch (s.side) {
      case Side::Left:
        p_->drawLine(r.bottomLeft(), r.topLeft());
        break;
      case Side::Right:
        p_->drawLine(r.bottomRight(), r.topRight());
        break;
      case Side::Bottom:
        p_->drawLine(r.bottomLeft(), r.bottomRight());
        break;
      case Side::Top:
        p_->drawLine(r.topLeft(), r.topRight());
        break;
    }
  }
  void paint(const Tick& t) {
    const double len = point_px(t.length_pt), pad = point_px(kTickPadPt);
    const double reach = len + pad + point_px(t.label_size_pt) * 2;
    if (t.axis == Axis::X ? !near_rows(axes_px_.bottom(), reach)
                          : !near_rows(tf_.to_pixel({list_.x0, t.value}).y(), reach)) {
      return;
    }
    clip(false);
    const auto& font = fonts_.get(t.label_size_pt, false);
    const QSizeF size(font.metrics.horizontalAdvance(t.label), font.metrics.height());
    p_->setPen(QPen(t.color, point_px(t.width_pt), Qt::SolidLine, Qt::FlatCap));
    QRectF rect;
    if (t.axis == Axis::X) {
      const double x = tf_.to_pixel({t.value, list_.y0}).x(), y = axes_px_.bottom();
      p_->drawLine(QPointF(x, y), QPointF(x, y + len));
      rect = text_rect({x, y + len + pad}, size, HAlign::Center, VAlign::Top);
    } else {
      const double y = tf_.to_pixel({list_.x0, t.value}).y(), x = axes_px_.left();
      p_->drawLine(QPointF(x - len, y), QPointF(x, y));
      rect = text_rect({x - len - pad, y}, size, HAlign::Right, VAlign::Center);
    }
    p_->setFont(font.font);
    p_->setPen(t.label_color);
    p_->drawText(QPointF(rect.left(), rect.top() + font.metrics.ascent()), t.label);
  }
  void paint(const Title& t) {
    const double baseline = axes_px_.top() - point_px(kTitlePadPt);
    if (!near_rows(baseline, point_px(t.size_pt) * 2)) return;
    clip(false);
    const auto& font = fonts_.get(t.size_pt, false);
    const double w = font.metrics.horizontalAdvance(t.text);
    p_->setFont(font.font);
    p_->setPen(t.color);
    p_->drawText(QPointF(axes_px_.center().x() - w / 2, baseline), t.text);
  }
  void paint(const Marker& m) {
    const double r = point_px(std::sqrt(std::max(m.area_pt2, 0.0))) / 2;
    const QPointF c = tf_.to_pixel(m.center);
    if (!near_rows(c.y(), r + 2)) return;
    clip(true);
    if (const Sprite* s = sprite()) {
      p_->drawImage(snap(c + s->offset), s->image);
      return;
    }
    fill(m.color);
    p_->drawEllipse(c, r, r);
  }
  void paint(const Arrow& a) {
    if (a.tail == a.tip) {
      // A self-loop: a ring touching the node from above.
      const QPointF to = tf_.to_pixel(a.tip);
      const double lw = point_px(a.width_pt);
      const double r = point_px(a.shrink_tip_pt);
      const double ring = std::max(r * 0.6, 4.0);
      const QPointF c(to.x(), to.y() - r - ring * 0.6);
      if (!near_rows(c.y(), ring + lw)) return;
      clip(true);
      p_->setBrush(Qt::NoBrush);
      brush_ = QColor();
      p_->setPen(QPen(ink(a.color), lw));
      p_->drawEllipse(c, ring, ring);
      return;
    }
    QPointF poly[7];
    if (!arrow_polygon(a, poly)) return;
    clip(true);
    fill(a.color);
    p_->drawPolygon(poly, 7);
  }
  void paint(const Label& l) {
    const QPointF anchor = tf_.to_pixel(l.pos);
    clip(l.clip);
    if (const Sprite* s = sprite()) {
      const double top = anchor.y() + s->offset.y();
      if (top + s->height < rows_.top() || top > rows_.bottom()) return;
      p_->drawImage(snap(anchor + s->offset), s->image);
      return;
    }
    const auto& font = fonts_.get(l.size_pt, l.bold);
    const double pad = l.box.isValid() ? point_px(l.box_pad_pt) : 0.0;
    if (!near_rows(anchor.y(), font.metrics.height() + pad + 2)) return;
    const QSizeF size(font.metrics.horizontalAdvance(l.text), font.metrics.height());
    const QRectF rect = text_rect(anchor, size, l.halign, l.valign);
    if (l.box.isValid()) p_->fillRect(rect.adjusted(-pad, -pad, pad, pad), ink(l.box));
    draw_label_text(*p_, l, font, QPointF(rect.left(), rect.top() + font.metrics.ascent()));
  }
  void paint(const Wedge& w) {
    const QPointF c = tf_.to_pixel(w.center);
    const QPointF corner = tf_.to_pixel(w.center + QPointF(w.radius, w.radius));
    const double rx = std::abs(corner.x() - c.x()), ry = std::abs(corner.y() - c.y());
    QPainterPath path(c);
    path.arcTo(QRectF(c.x() - rx, c.y() - ry, 2 * rx, 2 * ry), w.theta1, w.theta2 - w.theta1);
    path.closeSubpath();
    clip(true);
    fill(w.color);
    p_->drawPath(path);
  }

  // Blits land on whole device pixels, so that an image is copied rather than resampled.
  QPointF snap(QPointF logical) const {
    const qreal ratio = main_.device()->devicePixelRatioF();
    return QPointF(std::round(logical.x() * ratio) / ratio,
                   std::round(logical.y() * ratio) / ratio);
  }

  QPainter& main_;
  QPainter* p_;  // main_, or the layer of a group
  const DrawList& list_;
  Transform tf_;
  Fonts fonts_;
  QRectF axes_px_;
  QRectF rows_;
  const std::vector<Run>& runs_;
  const ArrowShapes* shapes_;
  const std::vector<const Sprite*>* sprites_;
  std::size_t current_ = 0;
  QImage layer_;
  CoverageMask mask_;
  bool opaque_ = false;
  bool clipped_ = false;
  QColor brush_;
};

unsigned band_count() { return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxBands); }

}  // namespace

void render(QPainter& painter, const DrawList& list, const QFont& font, RenderCache* cache) {
  const QSizeF figure(list.figure_px);
  QPaintDevice* device = painter.device();
  if (!device || device->devType() != QInternal::Image || !painter.transform().isIdentity()) {
    // Layers and bands work on images: paint into one, then hand it over.
    const qreal ratio = device ? device->devicePixelRatioF() : 1.0;
    QImage image((figure * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter p(&image);
    render(p, list, font, cache);
    p.end();
    painter.drawImage(QPointF(0, 0), image);
    return;
  }
  const QImage& target = *static_cast<const QImage*>(device);
  const std::vector<Run> runs = plan_runs(list);
  const ArrowShapes shapes = arrow_shapes(list, runs);
  if (list.items.size() < kBandFrom) {
    Painter(painter, list, font, QRectF(QPointF(0, 0), figure), runs, shapes, nullptr).run();
    return;
  }

  const qreal ratio = target.devicePixelRatio();
  RenderCache local;
  RenderCache::Impl& sprites_cache = cache ? *cache->impl_ : *local.impl_;
  const unsigned threads = band_count();
  const auto sprites = prepare_sprites(list, runs, font, ratio, sprites_cache, threads);

  // More bands than threads, handed out as threads come free: the bands across the middle
  // of a graph hold far more edges than those at its top and bottom.
  const unsigned bands =
      std::max(1u, std::min(threads * kBandsPerThread, static_cast<unsigned>(target.height() / 8)));
  std::vector<QImage> parts(bands);
  std::vector<int> tops(bands + 1);
  for (unsigned b = 0; b <= bands; ++b) {
    tops[b] = static_cast<int>(static_cast<long long>(target.height()) * b / bands);
  }
  std::atomic<unsigned> next{0};
  on_threads(threads, [&](unsigned) {
    for (unsigned b; (b = next.fetch_add(1)) < bands;) {
      QImage part(target.width(), tops[b + 1] - tops[b], QImage::Format_ARGB32_Premultiplied);
      part.setDevicePixelRatio(ratio);
      part.fill(Qt::transparent);
      QPainter p(&part);
      p.translate(0, -tops[b] / ratio);
      const QRectF rows(0, tops[b] / ratio, figure.width(), (tops[b + 1] - tops[b]) / ratio);
      Painter(p, list, QFont(font), rows, runs, shapes, &sprites).run();
      p.end();
      parts[b] = std::move(part);
    }
  });
  for (unsigned b = 0; b < bands; ++b) painter.drawImage(QPointF(0, tops[b] / ratio), parts[b]);
}

}  // namespace plot

// --- PlotCanvas ------------------------------------------------------------------------

PlotCanvas::PlotCanvas(QSizeF figure_inches, QWidget* parent)
    : QWidget(parent),
      hint_(static_cast<int>(std::lround(figure_inches.width() * plot::kDpi)),
            static_cast<int>(std::lround(figure_inches.height() * plot::kDpi))) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  resize(hint_);
  list_ = figure_.build(size());
}

void PlotCanvas::draw() {
  list_ = figure_.build(size());
  cache_valid_ = false;
  update();
}

QImage PlotCanvas::render_image() const {
  QImage image(list_.figure_px, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  plot::render(painter, list_, font(), &render_cache_);
  return image;
}

void PlotCanvas::paintEvent(QPaintEvent*) {
  if (list_.figure_px != size()) {
    list_ = figure_.build(size());
    cache_valid_ = false;
  }
  const qreal ratio = devicePixelRatioF();
  const QSize device = (QSizeF(list_.figure_px) * ratio).toSize();
  if (!cache_valid_ || cache_.size() != device) {
    cache_ = QImage(device, QImage::Format_ARGB32_Premultiplied);
    cache_.setDevicePixelRatio(ratio);
    cache_.fill(Qt::transparent);
    QPainter painter(&cache_);
    plot::render(painter, list_, font(), &render_cache_);
    cache_valid_ = true;
  }
  QPainter painter(this);
  painter.drawImage(QPointF(0, 0), cache_);
}

void PlotCanvas::resizeEvent(QResizeEvent*) {
  // The figure follows the widget; ticks and equal-aspect ranges depend on the size.
  list_ = figure_.build(size());
  cache_valid_ = false;
}

void PlotCanvas::mousePressEvent(QMouseEvent* event) { deliver(event, false); }

// Qt turns the second press of a double click into this event (and sends no press for it).
void PlotCanvas::mouseDoubleClickEvent(QMouseEvent* event) { deliver(event, true); }

void PlotCanvas::deliver(QMouseEvent* event, bool dblclick) {
  const plot::Transform tf(list_);
  PlotClick click;
  click.in_axes = tf.in_axes(event->position());
  click.data = tf.to_data(event->position());
  click.dblclick = dblclick;
  click.button = event->button();
  Q_EMIT pressed(click);
}

}  // namespace kavrelo
