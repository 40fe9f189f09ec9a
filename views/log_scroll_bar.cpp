#include "views/log_scroll_bar.h"

#include <QStyle>
#include <QStyleOptionSlider>

namespace kavrelo {

LogScrollBar::LogScrollBar(Qt::Orientation orientation, QWidget* parent)
    : QScrollBar(orientation, parent) {}

LogScrollBar::Look LogScrollBar::current_look() const {
  QStyleOptionSlider option;
  initStyleOption(&option);
  Look look;
  look.handle = style()->subControlRect(QStyle::CC_ScrollBar, &option,
                                        QStyle::SC_ScrollBarSlider, this);
  look.at_minimum = value() <= minimum();
  look.at_maximum = value() >= maximum();
  look.empty = minimum() >= maximum();
  // At an end the handle sits against it; the style's rounding moves it by a pixel to and fro
  // as a long range grows, which is no change worth a repaint.
  if (look.at_minimum || look.at_maximum) {
    look.handle.moveTo(0, 0);
  }
  return look;
}

void LogScrollBar::set_state(int minimum, int maximum, int page_step, int value) {
  settling_ = true;
  setRange(minimum, maximum);
  setPageStep(page_step);
  setValue(value);
  settling_ = false;
  repaint_if_changed(SliderValueChange);
}

void LogScrollBar::sliderChange(SliderChange change) {
  if (!settling_) repaint_if_changed(change);
}

void LogScrollBar::repaint_if_changed(SliderChange change) {
  const Look look = current_look();
  if (known_ && look == painted_) return;
  painted_ = look;
  known_ = true;
  ++repaints_asked_;
  QScrollBar::sliderChange(change);
}

void LogScrollBar::resizeEvent(QResizeEvent* event) {
  known_ = false;  // a resize repaints it anyway
  QScrollBar::resizeEvent(event);
}

}  // namespace kavrelo
