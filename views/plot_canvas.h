#pragma once

#include <QImage>
#include <QPointF>
#include <QSize>
#include <QSizeF>
#include <QWidget>

#include "views/plot_draw_list.h"
#include "views/plot_figure.h"
#include "views/plot_render.h"

namespace kavrelo {

// A mouse-button press on a canvas: whether it fell inside the plot area, where in data
// coordinates, and whether it was the second press of a double click.
struct PlotClick {
  bool in_axes = false;
  QPointF data;
  bool dblclick = false;
  Qt::MouseButton button = Qt::NoButton;
};

// The widget that shows a figure. The figure follows the widget's size; draw() rebuilds the
// draw list and repaints; nothing else repaints the figure (an expose reuses the last image).
//
// Threading: GUI thread only.
class PlotCanvas : public QWidget {
  Q_OBJECT

 public:
  explicit PlotCanvas(QSizeF figure_inches, QWidget* parent = nullptr);

  plot::Figure& figure() { return figure_; }
  plot::Axes& axes() { return figure_.axes(); }

  // Rebuilds the draw list from the figure for the current size and schedules a repaint.
  void draw();
  const plot::DrawList& draw_list() const { return list_; }
  // The last draw list painted into an image of the widget's size.
  QImage render_image() const;

  QSize sizeHint() const override { return hint_; }

 Q_SIGNALS:
  void pressed(const kavrelo::PlotClick& click);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void deliver(QMouseEvent* event, bool dblclick);

  plot::Figure figure_;
  plot::DrawList list_;
  QSize hint_;
  QImage cache_;
  bool cache_valid_ = false;
  mutable plot::RenderCache render_cache_;
};

}  // namespace kavrelo
