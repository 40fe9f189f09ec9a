#pragma once

#include <QWidget>

namespace kavrelo {

// A container that paints its palette's Window colour as a rounded rectangle (radius 0 gives
// square corners); what lies outside the corners shows the parent.
// Threading: GUI thread only.
class RoundedPanel : public QWidget {
  Q_OBJECT
 public:
  explicit RoundedPanel(int radius, QWidget* parent = nullptr);
  int radius() const noexcept { return radius_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int radius_;
};

}  // namespace kavrelo
