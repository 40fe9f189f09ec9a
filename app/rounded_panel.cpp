/*
 * Fills the widget's rectangle as one path at every paint, taking the colour from the palette at
 * that moment.
 */
#include "app/rounded_panel.h"

#include <QPainter>
#include <QPainterPath>

namespace kavrelo {

RoundedPanel::RoundedPanel(int radius, QWidget* parent) : QWidget(parent), radius_(radius) {}

void RoundedPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Only curved corners need smoothing.
  painter.setRenderHint(QPainter::Antialiasing, radius_ > 0);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), radius_, radius_);
  painter.fillPath(shape, palette().color(QPalette::Window));
}

}  // namespace kavrelo
