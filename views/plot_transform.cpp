/*
 * Converts between data and pixels with an offset and a scale per axis, worked out once in the
 * constructor. Axes fractions and data grow upwards while pixels grow downwards, hence the flips
 * in y.
 */
#include "views/plot_transform.h"

namespace kavrelo::plot {

Transform::Transform(const DrawList& list) {
  const double w = list.figure_px.width(), h = list.figure_px.height();
  left_ = list.axes.left * w;
  top_ = (1.0 - list.axes.top) * h;
  width_ = (list.axes.right - list.axes.left) * w;
  height_ = (list.axes.top - list.axes.bottom) * h;
  x0_ = list.x0;
  y0_ = list.y0;
  // An empty data range gets scale 1 instead of a division by zero.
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

}  // namespace kavrelo::plot
