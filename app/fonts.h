#pragma once

#include <QFont>

namespace kavrelo {

// The interface font family of every sized text.
inline constexpr const char* kInterfaceFamily = "Segoe UI";

// Where the interface family is not installed (Linux, older Windows), maps it to the closest
// installed sans family, with a colour emoji font behind it for the sidebar's symbols.
// Call on the GUI thread, after the QApplication exists and before any widget is built.
void install_font_substitutes();

// The interface family at a point size.
QFont interface_font(int point_size, bool bold = false);

}  // namespace kavrelo
