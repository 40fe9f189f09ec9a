/*
 * Turns a store status into a label's text, colour and tool tip. Each call sets all three, so
 * nothing of an earlier state lingers: going from Full to Ok restores the fixed colour and empties
 * the tip.
 */
#include "app/store_indicator.h"

#include <QColor>
#include <QLabel>
#include <QPalette>

namespace kavrelo {

namespace {
const QColor kIndicatorColor("#64FFDA");  // the sidebar indicators' fixed colour
}  // namespace

QString store_indicator_text(StoreState state) {
  switch (state) {
    case StoreState::Ok:
      return QStringLiteral("💾 Base Datos: ON");
    case StoreState::Waiting:
      return QStringLiteral("💾 Base Datos: EN ESPERA");
    case StoreState::Full:
      return QStringLiteral("💾 Base Datos: DISCO LLENO");
    // Failing leaves the switch for the final return, which also covers a value outside the
    // enumeration.
    case StoreState::Failing:
      break;
  }
  return QStringLiteral("💾 Base Datos: ERROR");
}

void show_store_status(QLabel* label, const StoreStatus& status, const ThemePalette& palette) {
  if (label == nullptr) return;
  label->setText(store_indicator_text(status.state));
  QPalette colors;  // only the text colour is the label's own, as for the other indicators
  // The alert colour is copied into the label, so after a theme change a state other than Ok keeps
  // the old one until the next call with the new palette.
  colors.setColor(QPalette::WindowText, status.state == StoreState::Ok
                                            ? kIndicatorColor
                                            : QColor(QString::fromStdString(palette.alert)));
  label->setPalette(colors);
  switch (status.state) {
    case StoreState::Ok:
      label->setToolTip({});
      break;
    case StoreState::Waiting:
      label->setToolTip(QStringLiteral(
          "La base de datos está ocupada por otro programa o va atrasada: las líneas se "
          "muestran y se guardarán en orden en cuanto quede libre."));
      break;
    case StoreState::Full:
    case StoreState::Failing:
      label->setToolTip(
          QString::fromStdString(status.detail) +
          QStringLiteral("\nLas líneas siguen en pantalla y en las exportaciones, sin guardar."));
      break;
  }
}

}  // namespace kavrelo
