#pragma once

#include <QColor>
#include <QPalette>

namespace kavrelo {

// The light or dark look of every control whose colours a theme does not set: a palette for
// the Fusion style with blue highlights and buttons, plus the panel colour of the sidebar and
// the settings header, and the card colour of the settings view.
struct Appearance {
  QPalette palette;
  QColor panel;
  QColor card;
  QColor text;  // default text, also of the traffic log
};

Appearance dark_appearance();
Appearance light_appearance();

// Switches the application to the Fusion style, whose drawing follows the palette on every
// platform. Call once, after the QApplication exists.
void use_fusion_style();

}  // namespace kavrelo
