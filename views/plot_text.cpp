/*
 * Measures and places label texts: Fonts turns a point size into a font with metrics, text_rect
 * aligns the measured box to its anchor, and draw_label_text paints from the baseline.
 */
#include "views/plot_text.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <algorithm>
#include <cmath>

namespace kavrelo::plot::detail {

const Fonts::Entry& Fonts::get(double size_pt, bool bold) {
  // Sizes that round to the same pixel share an entry, with the weight in the lowest bit: 12 px
  // bold has key 25.
  const int px = std::max(1, static_cast<int>(std::lround(size_pt * kPixelsPerPoint)));
  const int key = px * 2 + (bold ? 1 : 0);
  auto it = cache_.find(key);
  if (it == cache_.end()) {
    QFont f(base_);
    f.setPixelSize(px);
    f.setBold(bold);
    it = cache_.insert(key, Entry{f, QFontMetricsF(f)});
  }
  // The reference holds only until the next insertion, when QHash may move its entries.
  return *it;
}

QRectF text_rect(QPointF anchor, QSizeF size, HAlign h, VAlign v) {
  double x = anchor.x(), y = anchor.y();
  if (h == HAlign::Center) x -= size.width() / 2;
  if (h == HAlign::Right) x -= size.width();
  if (v == VAlign::Center) y -= size.height() / 2;
  if (v == VAlign::Bottom) y -= size.height();
  return {x, y, size.width(), size.height()};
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

}  // namespace kavrelo::plot::detail
