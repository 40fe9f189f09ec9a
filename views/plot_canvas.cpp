/*
 * Builds a figure into a draw list, paints that list into an image at device resolution, and
 * copies the image to the screen on later exposes. draw() and resizeEvent() rebuild the list and
 * mark the image stale; paintEvent() then paints it afresh. Mouse presses are mapped through the
 * same list, so a click is read against the ranges last built.
 */
#include "views/plot_canvas.h"

#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "views/plot_transform.h"

namespace kavrelo {

PlotCanvas::PlotCanvas(QSizeF figure_inches, QWidget* parent)
    : QWidget(parent),
      hint_(static_cast<int>(std::lround(figure_inches.width() * plot::kDpi)),
            static_cast<int>(std::lround(figure_inches.height() * plot::kDpi))) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // Comes before the build, which lays the list out for size(): 6.4 x 4.8 inches gives 640 x 480.
  resize(hint_);
  list_ = figure_.build(size());
}

void PlotCanvas::draw() {
  figure_.build_into(size(), list_);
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
    figure_.build_into(size(), list_);
    cache_valid_ = false;
  }
  const qreal ratio = devicePixelRatioF();
  const QSize device = (QSizeF(list_.figure_px) * ratio).toSize();
  // The size test also catches a changed pixel ratio: 640 x 480 at 1.5 needs 960 x 720 device
  // pixels.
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
  figure_.build_into(size(), list_);
  cache_valid_ = false;
}

void PlotCanvas::mousePressEvent(QMouseEvent* event) { deliver(event, false); }

// Qt turns the second press of a double click into this event (and sends no press for it).
void PlotCanvas::mouseDoubleClickEvent(QMouseEvent* event) { deliver(event, true); }

void PlotCanvas::deliver(QMouseEvent* event, bool dblclick) {
  const plot::Transform tf(list_);
  PlotClick click;
  click.in_axes = tf.in_axes(event->position());
  // Filled in for presses outside the plot area too; in_axes tells them apart.
  click.data = tf.to_data(event->position());
  click.dblclick = dblclick;
  click.button = event->button();
  Q_EMIT pressed(click);
}

}  // namespace kavrelo
