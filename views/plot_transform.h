#pragma once

#include <QPointF>

#include "views/plot_draw_list.h"

namespace kavrelo::plot {

// The pixel geometry of a draw list: data to widget pixels (y down) and back. A plain value,
// not changed after construction: any thread may use its own or a shared one.
class Transform {
 public:
  explicit Transform(const DrawList& list);
  QPointF to_pixel(QPointF data) const;
  QPointF to_data(QPointF pixel) const;
  double left() const { return left_; }
  double top() const { return top_; }
  double width() const { return width_; }
  double height() const { return height_; }
  bool in_axes(QPointF pixel) const;

 private:
  double left_, top_, width_, height_;
  double x0_, y0_, sx_, sy_;
};

}  // namespace kavrelo::plot
