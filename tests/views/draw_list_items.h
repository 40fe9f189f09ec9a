#pragma once

#include <QColor>
#include <string>
#include <variant>
#include <vector>

#include "tests/views/draw_list_query.h"
#include "views/plot_draw_list.h"

namespace kavrelo::test {

// The colour as "#rrggbb" and its opacity, for readable comparisons.
inline std::string hex(const QColor& c) { return c.name().toStdString(); }

}  // namespace kavrelo::test
