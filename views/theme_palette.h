#pragma once

#include <string>

namespace kavrelo {

// The six colours of a theme, each "#" and six hexadecimal digits, letter case as given.
struct ThemePalette {
  std::string bg, fg, accent, alert, node, status_off;
};

}  // namespace kavrelo
