#pragma once

#include <optional>
#include <string>

namespace kavrelo {

// Whether the process can open a window, asked before the toolkit starts (which would abort
// with its own generic text). Returns the one line to print when it cannot; nothing when a
// graphical session is there or the toolkit was told to use a platform that needs none.
// Linux reads DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM; Windows always has a desktop.
std::optional<std::string> missing_graphical_session();

// The same line for a display that is named but cannot be opened (the toolkit's start failed).
std::string unreachable_graphical_session();

}  // namespace kavrelo
