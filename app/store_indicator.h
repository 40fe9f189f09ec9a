#pragma once

#include <QString>

#include "eventlog/store_status.h"
#include "views/theme_palette.h"

class QLabel;

namespace kavrelo {

// The sidebar's store indicator: "💾 Base Datos: ON" in the indicators' colour while writes
// work; while they wait (another program's lock, a backlog) or fail, a word for it in the
// theme's warning colour (ALERT), with the detail as tool tip. GUI thread only.
QString store_indicator_text(StoreState state);
void show_store_status(QLabel* label, const StoreStatus& status, const ThemePalette& palette);

}  // namespace kavrelo
