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
  // A closed combo box steps to the next value on an arrow key and reports it as a choice,
  // which would run the handler (an export, a theme). Here those keys open the list instead;
  // inside the open list they move the highlight, and Enter chooses.
  switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
      if (!(event->modifiers() & Qt::AltModifier)) {
        showPopup();
        event->accept();
        return;
      }
      break;
    default:
      break;
  }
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
