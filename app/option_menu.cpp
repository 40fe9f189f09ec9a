#include "app/option_menu.h"

#include <QKeyEvent>
#include <QWheelEvent>

namespace kavrelo {

OptionMenu::OptionMenu(const QStringList& values, QWidget* parent) : QComboBox(parent) {
  setEditable(false);
  addItems(values);
  setFocusPolicy(Qt::StrongFocus);
}

void OptionMenu::keyPressEvent(QKeyEvent* event) {
  const QString text = event->text();
  const bool opens_list = event->key() == Qt::Key_Space || event->key() == Qt::Key_F4;
  const bool typed = !text.isEmpty() && text.at(0).isPrint() &&
                     !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
  if (typed && !opens_list) {
    event->ignore();
    return;
  }
  QComboBox::keyPressEvent(event);
}

void OptionMenu::wheelEvent(QWheelEvent* event) { event->ignore(); }

}  // namespace kavrelo
