#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include "views/plot_draw_list.h"

class QPainter;

namespace kavrelo::plot::detail {

// The fonts of the texts of one paint, by size and weight, with their metrics.
//
// Threading: one instance per painting thread.
class Fonts {
 public:
  explicit Fonts(const QFont& base) : base_(base) {}
  struct Entry {
    QFont font;
    QFontMetricsF metrics;
  };
  const Entry& get(double size_pt, bool bold);

 private:
  QFont base_;
  QHash<int, Entry> cache_;
};

// Where a text of the given size goes for an anchor point and alignment.
QRectF text_rect(QPointF anchor, QSizeF size, HAlign h, VAlign v);

// A label's text at its baseline, over its halo when it has one.
void draw_label_text(QPainter& p, const Label& l, const Fonts::Entry& font, QPointF baseline);

}  // namespace kavrelo::plot::detail
