#pragma once

#include <QComboBox>

namespace kavrelo {

// A combo box that changes only by a choice from its list: typed letters do not jump to a
// matching entry and the mouse wheel does not step through the entries (a wheel over the
// sidebar must not start an export or switch the theme). The list opens on a click or with
// Space, F4 or Alt+Down; the arrow keys still step through it.
// Threading: GUI thread only, like every widget.
class OptionMenu : public QComboBox {
  Q_OBJECT
 public:
  explicit OptionMenu(const QStringList& values, QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
};

}  // namespace kavrelo
