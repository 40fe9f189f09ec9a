/*
 * Thins out a draw list in one pass from first item to last, so an earlier item wins over a later
 * one. Labels and arrow heads claim cells in two separate grids and so never compete with each
 * other. A label that fails its claim is flagged and erased after the pass, while an arrow that
 * fails stays in the list with its head size set to 0.
 */
#include "views/plot_detail.h"

#include <QFont>
#include <QFontMetricsF>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <variant>
#include <vector>

#include "views/plot_transform.h"

namespace kavrelo::plot {
namespace {

// Cells of a few pixels over the figure; a box marks every cell it touches, so two boxes
// that share no cell never overlap.
class Occupancy {
 public:
  // Rounding up gives a partly covered last column or row its own cell, and at least one of each
  // keeps the clamp bounds in claim() valid for an empty figure.
  Occupancy(QSize figure_px, double cell) : cell_(cell) {
    columns_ = std::max(1, static_cast<int>(std::ceil(figure_px.width() / cell)));
    rows_ = std::max(1, static_cast<int>(std::ceil(figure_px.height() / cell)));
    taken_.assign(static_cast<std::size_t>(columns_) * rows_, 0);
  }
  // Marks the box's cells and returns true when none was taken; false (marking nothing)
  // otherwise. Cells outside the figure count as free.
  bool claim(const QRectF& box) {
    const int c0 = std::clamp(static_cast<int>(std::floor(box.left() / cell_)), 0, columns_ - 1);
    const int c1 = std::clamp(static_cast<int>(std::floor(box.right() / cell_)), 0, columns_ - 1);
    const int r0 = std::clamp(static_cast<int>(std::floor(box.top() / cell_)), 0, rows_ - 1);
    const int r1 = std::clamp(static_cast<int>(std::floor(box.bottom() / cell_)), 0, rows_ - 1);
    // The whole box is tested before any cell is marked, so a refused box blocks nothing later.
    // Both ends count: with 4 px cells, a box from x = 10 to 21 takes columns 2 to 5.
    for (int r = r0; r <= r1; ++r) {
      for (int c = c0; c <= c1; ++c) {
        if (taken_[static_cast<std::size_t>(r) * columns_ + c]) return false;
      }
    }
    for (int r = r0; r <= r1; ++r) {
      std::fill_n(taken_.begin() + static_cast<std::ptrdiff_t>(r) * columns_ + c0, c1 - c0 + 1, 1);
    }
    return true;
  }

 private:
  double cell_;
  int columns_ = 1, rows_ = 1;
  std::vector<std::uint8_t> taken_;
};

// Advances of the ASCII characters at one size, bold; others as 'M'.
class Widths {
 public:
  // Measures once per size, so that a label then costs only a sum of table entries. The pixel size
  // is held at 1 or more because Qt rejects smaller ones.
  explicit Widths(double size_px) {
    QFont font;
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(size_px))));
    font.setBold(true);
    const QFontMetricsF metrics(font);
    for (int c = 0; c < 128; ++c) advance_[c] = metrics.horizontalAdvance(QChar(c));
    height_ = metrics.height();
  }
  double width(const QString& text) const {
    double w = 0;
    for (QChar ch : text) w += advance_[ch.unicode() < 128 ? ch.unicode() : 'M'];
    return w;
  }
  double height() const { return height_; }

 private:
  std::array<double, 128> advance_{};
  double height_ = 0;
};

// The padding lies outside the text, so aligned text, not its box, meets the anchor. With text 40
// wide, padding 3 and the anchor at 100, the box spans 97 to 143 for Left, 77 to 123 for Center
// and 57 to 103 for Right.
QRectF label_box(const Label& l, QPointF anchor, const Widths& widths) {
  const double pad = l.box.isValid() ? point_px(l.box_pad_pt) : point_px(1.5);
  const double w = widths.width(l.text) + 2 * pad, h = widths.height() + 2 * pad;
  double x = anchor.x() - w / 2, y = anchor.y() - h / 2;
  if (l.halign == HAlign::Left) x = anchor.x() - pad;
  if (l.halign == HAlign::Right) x = anchor.x() - w + pad;
  if (l.valign == VAlign::Bottom) y = anchor.y() - h + pad;
  if (l.valign == VAlign::Top) y = anchor.y() - pad;
  return {x, y, w, h};
}

}  // namespace

void declutter(DrawList& list) {
  const Transform tf(list);
  Occupancy labels(list.figure_px, 4.0), heads(list.figure_px, 6.0);
  std::vector<std::pair<double, Widths>> widths;  // by size in pixels
  auto widths_for = [&widths](double size_px) -> const Widths& {
    for (const auto& [size, w] : widths) {
      if (size == size_px) return w;
    }
    // Growing the vector can move its elements, so a returned reference holds only until the next
    // call.
    widths.emplace_back(size_px, Widths(size_px));
    return widths.back().second;
  };
  std::vector<std::uint8_t> keep(list.items.size(), 1);
  for (std::size_t i = 0; i < list.items.size(); ++i) {
    if (auto* l = std::get_if<Label>(&list.items[i])) {
      const QRectF box = label_box(*l, tf.to_pixel(l->pos), widths_for(point_px(l->size_pt)));
      keep[i] = labels.claim(box);
    } else if (auto* a = std::get_if<Arrow>(&list.items[i])) {
      if (a->head_size <= 0) continue;
      const QPointF from = tf.to_pixel(a->tail), to = tf.to_pixel(a->tip);
      const double lw = point_px(a->width_pt);
      const double head_length = point_px(0.4 * a->head_size) + lw / 2;
      const double body = std::hypot(to.x() - from.x(), to.y() - from.y()) -
                          point_px(a->shrink_tail_pt) - point_px(a->shrink_tip_pt);
      // Head size 10 and width 1 pt give a head of 5.56 + 0.69 = 6.25 px, so the shaft needs 18.75
      // px. Shrinks longer than the arrow make body negative, which fails here too.
      bool room = body >= 3 * head_length;
      if (room) {
        // Where the head's tip sits, a head's length around it.
        const QPointF d = (to - from) / std::max(1e-9, body);
        const QPointF tip = to - d * point_px(a->shrink_tip_pt);
        room = heads.claim(QRectF(tip.x() - head_length / 2, tip.y() - head_length / 2,
                                  head_length, head_length));
      }
      if (!room) a->head_size = 0;
    }
  }
  std::size_t i = 0;
  // The counter pairs each item with its flag, which relies on items being visited once each, in
  // order.
  std::erase_if(list.items, [&](const Primitive&) { return !keep[i++]; });
}

}  // namespace kavrelo::plot
