#include "views/plot_arrow_fill.h"

#include "views/plot_threads.h"

#include <QRect>
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>
#include <variant>

namespace kavrelo::plot::detail {
namespace {

// ceil for the coordinates of an image (well within the range of int).
inline int ceil_int(double v) {
  const int i = static_cast<int>(v);
  return i + (static_cast<double>(i) < v ? 1 : 0);
}

// Walks the rows of a convex polygon (device pixels) and hands each row's run of pixels
// whose centres lie inside, within clip, to sink(y, x0, x1). Each edge is walked once,
// narrowing the rows' runs.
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

// The shaft of an outline (corners 0, 1, 5, 6) as two slabs.
Shaft make_shaft(const QPointF (&poly)[7]) {
  const QPointF corners[4] = {poly[0], poly[1], poly[5], poly[6]};
  const QPointF along = corners[1] - corners[0], across = corners[0] - corners[3];
  const double length = std::hypot(along.x(), along.y());
  const double width = std::hypot(across.x(), across.y());
  Shaft shaft{};
  shaft.top = shaft.bottom = corners[0].y();
  for (const QPointF& p : corners) {
    shaft.top = std::min(shaft.top, p.y());
    shaft.bottom = std::max(shaft.bottom, p.y());
  }
  shaft.rectangle = length >= 1e-6 && width >= 1e-6;
  if (!shaft.rectangle) return shaft;
  const QPointF centre = (corners[0] + corners[1] + corners[2] + corners[3]) / 4;
  shaft.cy = centre.y();
  auto slab_of = [&](double mx, double my, double half) {
    ShaftSlab slab{std::abs(mx) >= 1e-12, 0, 0, 0, my, half};
    if (slab.across_rows) {
      slab.a = centre.x() - half / mx;
      slab.b = centre.x() + half / mx;
      if (slab.a > slab.b) std::swap(slab.a, slab.b);
      slab.k = -my / mx;
    }
    return slab;
  };
  shaft.slabs[0] = slab_of(along.x() / length, along.y() / length, length / 2);
  shaft.slabs[1] = slab_of(across.x() / width, across.y() / width, width / 2);
  return shaft;
}

// The rows of a shaft in a layer whose row 0 is logical row `top`, at `ratio` device pixels
// per logical one: like scan_convex on its rectangle, without per-row arrays and with the
// geometry made once for all bands. Thin shafts spanning many rows are most of the painting
// of a crowded graph.
template <class Sink>
void scan_shaft(const QRect& clip, const Shaft& shaft, double top, double ratio, Sink&& sink) {
  const double ymin = (shaft.top - top) * ratio, ymax = (shaft.bottom - top) * ratio;
  if (ymax <= clip.top() || ymin >= clip.bottom() + 1.0) return;
  const int y0 = std::max(clip.top(), ceil_int(ymin - 0.5));
  const int y1 = std::min(clip.bottom(), ceil_int(ymax - 0.5) - 1);
  if (y0 > y1) return;
  const double lo_clip = clip.left(), hi_clip = clip.right() + 1.0;
  const double step = 1.0 / ratio;
  const double dy0 = top + (y0 + 0.5) * step - shaft.cy;
  const ShaftSlab& s0 = shaft.slabs[0];
  const ShaftSlab& s1 = shaft.slabs[1];
  if (s0.across_rows && s1.across_rows) {
    // The usual case: both slabs cross the rows, so each run's ends move by a fixed step;
    // in device pixels, less the half pixel of the centre rule.
    double l0 = ratio * (s0.a + s0.k * dy0) - 0.5, r0 = ratio * (s0.b + s0.k * dy0) - 0.5;
    double l1 = ratio * (s1.a + s1.k * dy0) - 0.5, r1 = ratio * (s1.b + s1.k * dy0) - 0.5;
    const double k0 = s0.k, k1 = s1.k;
    const double lo = lo_clip, hi = hi_clip;
    for (int y = y0; y <= y1; ++y, l0 += k0, r0 += k0, l1 += k1, r1 += k1) {
      const int x0 = ceil_int(std::max(std::max(l0, l1), lo));
      const int x1 = ceil_int(std::min(std::min(r0, r1), hi)) - 1;
      if (x0 <= x1) sink(y, x0, x1);
    }
    return;
  }
  constexpr double kInf = std::numeric_limits<double>::infinity();
  double dy = dy0;
  for (int y = y0; y <= y1; ++y, dy += step) {
    double left = -kInf, right = kInf;
    for (const ShaftSlab& slab : shaft.slabs) {
      if (!slab.across_rows) {
        if (std::abs(slab.t * dy) > slab.half) left = kInf;  // the row misses this slab
        continue;
      }
      left = std::max(left, slab.a + slab.k * dy);
      right = std::min(right, slab.b + slab.k * dy);
    }
    if (!(left <= right)) continue;
    const int x0 = ceil_int(std::max(left * ratio - 0.5, lo_clip));
    const int x1 = ceil_int(std::min(right * ratio - 0.5, hi_clip)) - 1;
    if (x0 <= x1) sink(y, x0, x1);
  }
}

// The shapes of a run's items [from, to).
void fill_shapes(const DrawList& list, const Transform& tf, const Run& run, std::size_t from,
                 std::size_t to, std::vector<ArrowShape>& shapes) {
  for (std::size_t i = from; i < to; ++i) {
    const Arrow& a = std::get<Arrow>(list.items[i]);
    ArrowShape& s = shapes[i - run.begin];
    s.valid = a.tail != a.tip && arrow_outline(tf, a, s.poly);
    if (!s.valid) continue;
    s.head = a.head_size > 0;
    s.shaft = make_shaft(s.poly);
    s.top = s.bottom = s.poly[0].y();
    for (const QPointF& p : s.poly) {
      s.top = std::min(s.top, p.y());
      s.bottom = std::max(s.bottom, p.y());
    }
  }
}

// scan_shaft for the usual shaft (both slabs cross the rows), its run ends stepped in 32.32
// fixed point: integer adds, compares and shifts instead of two conversions per row. An end
// differs from scan_shaft's only where a pixel centre lies within about 2^-32 pixel of the
// shaft's edge. False, doing nothing, for any other shaft or when its numbers do not fit.
template <class Sink>
bool scan_shaft_fixed(const QRect& clip, const Shaft& shaft, double top, double ratio, Sink&& sink) {
  const ShaftSlab& s0 = shaft.slabs[0];
  const ShaftSlab& s1 = shaft.slabs[1];
  if (!s0.across_rows || !s1.across_rows) return false;
  const double ymin = (shaft.top - top) * ratio, ymax = (shaft.bottom - top) * ratio;
  if (ymax <= clip.top() || ymin >= clip.bottom() + 1.0) return true;
  const int y0 = std::max(clip.top(), ceil_int(ymin - 0.5));
  const int y1 = std::min(clip.bottom(), ceil_int(ymax - 0.5) - 1);
  if (y0 > y1) return true;
  const double dy0 = top + (y0 + 0.5) / ratio - shaft.cy;
  const double ends[4] = {ratio * (s0.a + s0.k * dy0) - 0.5, ratio * (s0.b + s0.k * dy0) - 0.5,
                          ratio * (s1.a + s1.k * dy0) - 0.5, ratio * (s1.b + s1.k * dy0) - 0.5};
  const double steps[4] = {s0.k, s0.k, s1.k, s1.k};
  // Every end stays well inside the range of the fixed point over all rows.
  constexpr double kLimit = 1 << 28;
  const double rows = y1 - y0 + 1;
  for (int i = 0; i < 4; ++i) {
    if (!(std::abs(ends[i]) + rows * std::abs(steps[i]) < kLimit)) return false;
  }
  constexpr double kOne = 4294967296.0;  // 2^32
  auto fixed = [](double v) { return static_cast<std::int64_t>(std::llround(v * kOne)); };
  // ceil(v / 2^32): the shift rounds towards minus infinity.
  auto ceil_of = [](std::int64_t v) {
    return static_cast<int>((v + (std::int64_t{1} << 32) - 1) >> 32);
  };
  std::int64_t l0 = fixed(ends[0]), r0 = fixed(ends[1]), l1 = fixed(ends[2]), r1 = fixed(ends[3]);
  const std::int64_t k0 = fixed(steps[0]), k1 = fixed(steps[2]);
  const std::int64_t lo = static_cast<std::int64_t>(clip.left()) << 32;
  const std::int64_t hi = static_cast<std::int64_t>(clip.right() + 1) << 32;
  for (int y = y0; y <= y1; ++y, l0 += k0, r0 += k0, l1 += k1, r1 += k1) {
    const int x0 = ceil_of(std::max(std::max(l0, l1), lo));
    const int x1 = ceil_of(std::min(std::min(r0, r1), hi)) - 1;
    if (x0 <= x1) sink(y, x0, x1);
  }
  return true;
}

}  // namespace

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

ArrowShapes arrow_shapes(const DrawList& list, const std::vector<Run>& runs) {
  ArrowShapes shapes;
  arrow_shapes(list, runs, 1, shapes);
  return shapes;
}

void arrow_shapes(const DrawList& list, const std::vector<Run>& runs, unsigned threads,
                  ArrowShapes& shapes) {
  threads = std::max(1u, threads);
  shapes.resize(runs.size());
  for (std::size_t r = 0; r < runs.size(); ++r) {
    if (runs[r].filled) {
      shapes[r].resize(runs[r].end - runs[r].begin);
    } else {
      shapes[r].clear();
    }
  }
  on_threads(threads, [&](unsigned t) {
    const Transform tf(list);
    for (std::size_t r = 0; r < runs.size(); ++r) {
      if (!runs[r].filled) continue;
      const std::size_t count = runs[r].end - runs[r].begin;
      const std::size_t from = runs[r].begin + count * t / threads;
      const std::size_t to = runs[r].begin + count * (t + 1) / threads;
      fill_shapes(list, tf, runs[r], from, to, shapes[r]);
    }
  });
}

std::vector<BandArrows> arrows_by_band(const std::vector<Run>& runs, const ArrowShapes& shapes,
                                       const DrawList& list, const std::vector<QRectF>& bands) {
  std::vector<BandArrows> out(bands.size(), BandArrows(runs.size()));
  // Bands lie top to bottom; an arrow reaches a contiguous stretch of them.
  std::vector<double> tops(bands.size());
  for (std::size_t b = 0; b < bands.size(); ++b) tops[b] = bands[b].top();
  for (std::size_t r = 0; r < runs.size(); ++r) {
    if (!runs[r].filled) continue;
    for (std::size_t k = 0; k < shapes[r].size(); ++k) {
      const ArrowShape& shape = shapes[r][k];
      const auto offset = static_cast<std::uint32_t>(k);
      if (!shape.valid) {
        const Arrow& a = std::get<Arrow>(list.items[runs[r].begin + k]);
        if (a.tail == a.tip) {
          for (BandArrows& band : out) band[r].push_back(offset);
        }
        continue;
      }
      // The first band whose top lies past the shape's top, less one, is where it may start.
      std::size_t b = static_cast<std::size_t>(
          std::upper_bound(tops.begin(), tops.end(), shape.top) - tops.begin());
      b = b > 1 ? b - 2 : 0;  // one more back: the test below decides at the edges
      for (; b < bands.size() && !(shape.bottom < bands[b].top()); ++b) {
        if (shape.top > bands[b].bottom()) continue;
        out[b][r].push_back(offset);
      }
    }
  }
  return out;
}

void CoverageMask::reset(int width, int height) {
  words_ = static_cast<std::size_t>(width + 63) / 64;
  bits_.assign(words_ * static_cast<std::size_t>(std::max(height, 0)), 0);
}

void CoverageMask::add(int y, int x0, int x1) {
  add(bits_.data() + static_cast<std::size_t>(y) * words_, x0, x1);
}

// Called for every row of every arrow, only in this file: inline lets it fold into the filler.
inline void CoverageMask::add(std::uint64_t* row, int x0, int x1) {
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

void CoverageMask::paint(QImage& image, QRgb color) const {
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

std::vector<std::size_t> fill_arrows(const DrawList& list, const Run& run,
                                     const std::vector<ArrowShape>& shapes,
                                     const std::vector<std::uint32_t>* arrows, const QRectF& rows,
                                     const QRectF& axes_px, qreal ratio, QImage& layer,
                                     CoverageMask& mask) {
  const QRect bounds(QPoint(0, 0), layer.size());
  const QRectF clip_px(axes_px.left() * ratio, (axes_px.top() - rows.top()) * ratio,
                       axes_px.width() * ratio, axes_px.height() * ratio);
  const QRect clip = clip_px.toAlignedRect().intersected(bounds);
  const double top = rows.top();
  auto device = [&](QPointF p) { return QPointF(p.x() * ratio, (p.y() - top) * ratio); };
  const QRgb first = opaque(std::get<Arrow>(list.items[run.begin]).color).rgba();
  if (run.one_colour) mask.reset(layer.width(), layer.height());
  uchar* bits = layer.bits();
  const qsizetype stride = layer.bytesPerLine();
  std::vector<std::size_t> loops;
  const std::size_t count = arrows ? arrows->size() : run.end - run.begin;
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t i = run.begin + (arrows ? (*arrows)[k] : k);
    const ArrowShape& shape = shapes[i - run.begin];
    if (!shape.valid) {
      if (const Arrow& a = std::get<Arrow>(list.items[i]); a.tail == a.tip) loops.push_back(i);
      continue;
    }
    if (shape.bottom < rows.top() || shape.top > rows.bottom()) continue;
    const QPointF* poly = shape.poly;
    // A head cut to nothing (see declutter) leaves only the shaft.
    const bool has_head = shape.head;
    auto paint = [&](auto& sink) {
      if (shape.shaft.rectangle) {
        if (!list.level_of_detail || !scan_shaft_fixed(clip, shape.shaft, top, ratio, sink)) {
          scan_shaft(clip, shape.shaft, top, ratio, sink);
        }
      } else {
        const QPointF shaft[4] = {device(poly[0]), device(poly[1]), device(poly[5]),
                                  device(poly[6])};
        scan_convex(clip, shaft, 4, sink);
      }
      if (has_head) {
        const QPointF head[3] = {device(poly[2]), device(poly[3]), device(poly[4])};
        scan_convex(clip, head, 3, sink);
      }
    };
    if (run.one_colour) {
      auto sink = [bits = mask.bits_.data(), words = mask.words_](int y, int x0, int x1) {
        CoverageMask::add(bits + static_cast<std::size_t>(y) * words, x0, x1);
      };
      paint(sink);
    } else {
      const QRgb color = opaque(std::get<Arrow>(list.items[i]).color).rgba();
      auto sink = [&](int y, int x0, int x1) {
        auto* row = reinterpret_cast<QRgb*>(bits + y * stride);
        std::fill(row + x0, row + x1 + 1, color);
      };
      paint(sink);
    }
  }
  if (run.one_colour) mask.paint(layer, first);
  return loops;
}

}  // namespace kavrelo::plot::detail
