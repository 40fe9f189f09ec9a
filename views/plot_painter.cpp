/*
 * Paints one horizontal band of a draw list. run() walks the runs in order: items of an ungrouped
 * run go straight to the image, while a grouped run is painted opaque into a transparent layer
 * that is then blended once, so overlapping shapes of one group do not darken each other.
 * paint_item picks the overload for the item's type. The overloads draw through p_, which on_layer
 * redirects; clipped_ and brush_ mirror that painter's state and must change along with it.
 */
#include "views/plot_painter.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <algorithm>
#include <cmath>
#include <variant>

namespace kavrelo::plot::detail {
namespace {

// Gaps in points: from a tick mark to its label, from the title to the plot area.
constexpr double kTickPadPt = 3.5;
constexpr double kTitlePadPt = 6.0;

}  // namespace

// axes_px_ is computed from tf_, so tf_ must stay declared before it. The list, runs, shapes and
// scratch are held by reference or pointer and must outlive the painter, and p must arrive
// unclipped, because clipped_ starts false.
Painter::Painter(QPainter& p, const DrawList& list, const QFont& font, QRectF rows,
                 const std::vector<Run>& runs, const ArrowShapes& shapes,
                 const BandArrows* band_arrows, const std::vector<const Sprite*>* sprites,
                 PaintScratch& scratch)
    : main_(p),
      p_(&p),
      list_(list),
      tf_(list),
      fonts_(font),
      axes_px_(tf_.left(), tf_.top(), tf_.width(), tf_.height()),
      rows_(rows),
      runs_(runs),
      shapes_(&shapes),
      band_arrows_(band_arrows),
      sprites_(sprites),
      scratch_(scratch) {}

void Painter::run() {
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

void Painter::paint_group(const Run& run) {
  const QImage& target = *static_cast<const QImage*>(main_.device());
  const qreal ratio = target.devicePixelRatio();
  // The layer borrows the scratch pixels without owning them, so that buffer must not be resized
  // while layer_ is in use.
  if (layer_.size() != target.size()) {
    // Over pixels this thread keeps, so that no band or paint allocates its own.
    const auto pixels = static_cast<std::size_t>(target.width()) * target.height();
    if (scratch_.layer_pixels.size() < pixels) scratch_.layer_pixels.resize(pixels);
    layer_ = QImage(reinterpret_cast<uchar*>(scratch_.layer_pixels.data()), target.width(),
                    target.height(), target.width() * 4, QImage::Format_ARGB32_Premultiplied);
    layer_.setDevicePixelRatio(ratio);
  }
  layer_.fill(Qt::transparent);
  if (run.filled) {
    // The index comes from the run's address, so run must be an element of runs_, not a copy.
    const auto r = static_cast<std::size_t>(&run - runs_.data());
    const std::vector<std::size_t> loops =
        fill_arrows(list_, run, (*shapes_)[r], band_arrows_ ? &(*band_arrows_)[r] : nullptr,
                    rows_, axes_px_, ratio, layer_, scratch_.mask);
    // The rare self-loops still go through Qt.
    if (!loops.empty()) {
      on_layer([&] {
        for (std::size_t i : loops) paint_item(i);
      });
    }
  } else if (run.kind == kMarkers && list_.level_of_detail && find_hidden(run)) {
    // A crowded graph's nodes pile up many deep; only those still seen are painted.
    on_layer([&] {
      for (std::size_t i = run.begin; i < run.end; ++i) {
        if (!scratch_.hidden[i - run.begin]) paint_item(i);
      }
    });
  } else {
    on_layer([&] {
      for (std::size_t i = run.begin; i < run.end; ++i) paint_item(i);
    });
  }
  // Without the band's translation, (0, 0) is the image corner and, at an equal pixel ratio, layer
  // pixels land on image pixels. restore() also brings back the clip state that clipped_
  // describes.
  main_.save();
  main_.resetTransform();
  main_.setClipping(false);
  main_.setOpacity(run.alpha);
  main_.drawImage(QPointF(0, 0), layer_);
  main_.restore();
}

bool Painter::find_hidden(const Run& run) {
  // False makes the caller paint the whole run, and marks made so far are ignored.
  if (!sprites_) return false;
  const qreal ratio = main_.device()->devicePixelRatioF();
  const QImage& target = *static_cast<const QImage*>(main_.device());
  // The pixels the layer's clip certainly lets through, a pixel in from each edge.
  const QRect clip(static_cast<int>(std::ceil(axes_px_.left() * ratio)) + 1,
                   static_cast<int>(std::ceil((axes_px_.top() - rows_.top()) * ratio)) + 1,
                   static_cast<int>(std::floor(axes_px_.width() * ratio)) - 3,
                   static_cast<int>(std::floor(axes_px_.height() * ratio)) - 3);
  scratch_.occlusion.reset(target.width(), target.height());
  scratch_.hidden.assign(run.end - run.begin, 0);
  // Later markers lie on top, so the walk goes backwards and each one is tested against what will
  // be painted over it.
  for (std::size_t i = run.end; i-- > run.begin;) {
    const Sprite* s = (*sprites_)[i];
    if (!s || s->rows.empty()) return false;
    const Marker& m = std::get<Marker>(list_.items[i]);
    const QPointF c = tf_.to_pixel(m.center);
    const double r = point_px(std::sqrt(std::max(m.area_pt2, 0.0))) / 2;
    // Must match the row test in paint(Marker), or a marker that is not painted could hide one
    // that is.
    if (!near_rows(c.y(), r + 2)) continue;  // not painted into this band anyway
    // Where paint(Marker) puts the sprite, in device pixels of this band.
    const QPointF at = snap(c + s->offset);
    const int x = static_cast<int>(std::lround(at.x() * ratio));
    const int y = static_cast<int>(std::lround((at.y() - rows_.top()) * ratio));
    // Tested before being marked, or a marker would hide itself. A hidden one need not be marked,
    // since its pixels in the band are covered already.
    if (scratch_.occlusion.covered(x, y, s->rows)) {
      scratch_.hidden[i - run.begin] = 1;
    } else {
      scratch_.occlusion.cover(x, y, s->rows, clip);
    }
  }
  return true;
}

// Items painted here go opaque into the layer, through a painter set up like the main one
// and cut at the plot area; the group's opacity is applied when the layer is laid over.
void Painter::on_layer(const std::function<void()>& paint) {
  QPainter lp(&layer_);
  lp.setRenderHints(main_.renderHints());
  lp.setTransform(main_.transform());
  lp.setClipRect(axes_px_);
  QPainter* saved = p_;
  const bool saved_clip = clipped_;
  p_ = &lp;
  clipped_ = true;
  brush_ = QColor();  // the brush is the new painter's, not yet set
  opaque_ = true;
  paint();
  opaque_ = false;
  // p_ goes back before lp is destroyed, and the clip flag with it, so that later items find the
  // main painter as they left it.
  p_ = saved;
  clipped_ = saved_clip;
  // brush_ held the layer painter's colour; left in place, it could make fill() skip a brush the
  // main painter never got.
  brush_ = QColor();
}

// The members below run for every item and are used only in this file; inline lets the
// compiler fold them into their callers.
inline void Painter::paint_item(std::size_t i) {
  // sprite() looks up by this index, so it must be set before the overload runs.
  current_ = i;
  std::visit([this](const auto& it) { paint(it); }, list_.items[i]);
}

// Whether a shape within this many logical pixels of a point can touch the image.
inline bool Painter::near_rows(double y_px, double reach) const {
  return y_px + reach >= rows_.top() && y_px - reach <= rows_.bottom();
}

inline QColor Painter::ink(QColor c) const { return opaque_ ? opaque(c) : c; }

inline void Painter::clip(bool on) {
  if (on == clipped_) return;
  clipped_ = on;
  if (on) {
    p_->setClipRect(axes_px_);
  } else {
    p_->setClipping(false);
  }
}

inline void Painter::fill(const QColor& wanted) {
  const QColor color = ink(wanted);
  // Set every time because ticks, spines and self-loops leave a pen behind; only the brush is
  // remembered.
  p_->setPen(Qt::NoPen);
  if (color != brush_) {
    p_->setBrush(color);
    brush_ = color;
  }
}

// The outline of an arrow, or false when it cannot touch this image.
inline bool Painter::arrow_polygon(const Arrow& a, QPointF (&poly)[7]) const {
  const QPointF from = tf_.to_pixel(a.tail), to = tf_.to_pixel(a.tip);
  const double reach = point_px(0.2 * a.head_size) + point_px(a.width_pt) / 2;
  if (std::max(from.y(), to.y()) + reach < rows_.top() ||
      std::min(from.y(), to.y()) - reach > rows_.bottom()) {
    return false;
  }
  return arrow_outline(tf_, a, poly);
}

// Blits land on whole device pixels, so that an image is copied rather than resampled.
inline QPointF Painter::snap(QPointF logical) const {
  const qreal ratio = main_.device()->devicePixelRatioF();
  // At ratio 1.5, 10.3 is 15.45 device pixels, rounds to 15 and returns as 10.
  return QPointF(std::round(logical.x() * ratio) / ratio, std::round(logical.y() * ratio) / ratio);
}

inline void Painter::paint(const FigureFace& f) {
  clip(false);
  p_->fillRect(QRectF(QPointF(0, 0), QSizeF(list_.figure_px)), f.color);
}

inline void Painter::paint(const AxesFace& f) {
  clip(false);
  p_->fillRect(axes_px_, f.color);
}

inline void Painter::paint(const Spine& s) {
  clip(false);
  QPen pen(s.color, point_px(s.width_pt));
  // Square caps reach half a width past each end, which closes the corners between edges.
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

inline void Painter::paint(const Tick& t) {
  const double len = point_px(t.length_pt), pad = point_px(kTickPadPt);
  const double reach = len + pad + point_px(t.label_size_pt) * 2;
  // X ticks all hang from the bottom edge, while a y tick sits at its own height.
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
  // drawText takes the baseline, which lies one ascent below the top of the rectangle.
  p_->drawText(QPointF(rect.left(), rect.top() + font.metrics.ascent()), t.label);
}

inline void Painter::paint(const Title& t) {
  const double baseline = axes_px_.top() - point_px(kTitlePadPt);
  if (!near_rows(baseline, point_px(t.size_pt) * 2)) return;
  clip(false);
  const auto& font = fonts_.get(t.size_pt, false);
  const double w = font.metrics.horizontalAdvance(t.text);
  p_->setFont(font.font);
  p_->setPen(t.color);
  p_->drawText(QPointF(axes_px_.center().x() - w / 2, baseline), t.text);
}

inline void Painter::paint(const Marker& m) {
  // The square root of the area is the diameter: 100 square points give 10 points across and a
  // radius of 5. A negative area counts as 0.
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

inline void Painter::paint(const Arrow& a) {
  if (a.tail == a.tip) {
    // A self-loop: a ring touching the node from above.
    const QPointF to = tf_.to_pixel(a.tip);
    const double lw = point_px(a.width_pt);
    // With r = 10 pixels the ring radius is 6 and its centre 13.6 above the node's, so its lowest
    // point is 7.6 above it, just inside r.
    const double r = point_px(a.shrink_tip_pt);
    const double ring = std::max(r * 0.6, 4.0);
    const QPointF c(to.x(), to.y() - r - ring * 0.6);
    if (!near_rows(c.y(), ring + lw)) return;
    clip(true);
    p_->setBrush(Qt::NoBrush);
    // The painter now has no brush, so the next fill() has to set one again.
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

inline void Painter::paint(const Label& l) {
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
  // The reach is a full line height, so the test holds wherever the anchor sits vertically on the
  // text.
  if (!near_rows(anchor.y(), font.metrics.height() + pad + 2)) return;
  const QSizeF size(font.metrics.horizontalAdvance(l.text), font.metrics.height());
  const QRectF rect = text_rect(anchor, size, l.halign, l.valign);
  if (l.box.isValid()) p_->fillRect(rect.adjusted(-pad, -pad, pad, pad), ink(l.box));
  draw_label_text(*p_, l, font, QPointF(rect.left(), rect.top() + font.metrics.ascent()));
}

inline void Painter::paint(const Wedge& w) {
  const QPointF c = tf_.to_pixel(w.center);
  const QPointF corner = tf_.to_pixel(w.center + QPointF(w.radius, w.radius));
  // Each axis is scaled on its own, so a wedge belongs to an ellipse unless the aspect is equal;
  // abs() is needed because pixel y runs downwards.
  const double rx = std::abs(corner.x() - c.x()), ry = std::abs(corner.y() - c.y());
  QPainterPath path(c);
  // arcTo takes degrees counter-clockwise from three o'clock, as theta1 and theta2 are given, and
  // joins the centre to the arc's start.
  path.arcTo(QRectF(c.x() - rx, c.y() - ry, 2 * rx, 2 * ry), w.theta1, w.theta2 - w.theta1);
  path.closeSubpath();
  clip(true);
  fill(w.color);
  p_->drawPath(path);
}

}  // namespace kavrelo::plot::detail
