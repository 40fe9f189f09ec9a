#pragma once

#include <QComboBox>

namespace kavrelo {

// A combo box that changes only by a choice from its list: typed letters do not jump to a
// matching entry and the mouse wheel does not step through the entries (a wheel over the
// sidebar must not start an export or switch the theme), and neither do the arrow, page, Home
// and End keys: they open the list, like a click, Space, F4 or Alt+Down. Only a choice in the
// open list runs the handler.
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
