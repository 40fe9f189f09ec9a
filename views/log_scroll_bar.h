#pragma once

#include <QRect>
#include <QScrollBar>

namespace kavrelo {

// The log view's vertical scroll bar: repainted only when its look changes (the handle moves or
// resizes by a pixel, or an end is reached or left), not on every change of its range. While
// lines pour in, the range grows on every drain but the handle of a long log stays where it is;
// repainting it anyway costs a styled paint per drain, and the style's gradient fills wait for
// the toolkit's paint helper threads, which on a busy machine keeps the event loop waiting.
// set_state changes range, page step and value as one: the steps between (a longer range with
// the old value, off the end) are never painted.
//
// Threading: GUI thread only, like every widget.
class LogScrollBar : public QScrollBar {
  Q_OBJECT

 public:
  explicit LogScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

  void set_state(int minimum, int maximum, int page_step, int value);

  // How many times a change of range, value or steps asked for a repaint (for the tests).
  int repaints_asked() const noexcept { return repaints_asked_; }

 protected:
  void sliderChange(SliderChange change) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Look {
    QRect handle;
    bool at_minimum = false;
    bool at_maximum = false;
    bool empty = false;
    bool operator==(const Look&) const = default;
  };
  Look current_look() const;

  // Asks for a repaint when the look differs from the one last asked for.
  void repaint_if_changed(SliderChange change);

  Look painted_;
  bool known_ = false;     // painted_ holds what was last asked to be painted
  bool settling_ = false;  // inside set_state
  int repaints_asked_ = 0;
};

}  // namespace kavrelo
