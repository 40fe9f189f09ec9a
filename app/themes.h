#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/log_level.h"
#include "views/theme_palette.h"

namespace kavrelo {

// A theme's name and its six colours. The tables below are constant: any thread may read them.
struct NamedTheme {
  std::string name;
  ThemePalette palette;
};

// The themes in the order the theme menu lists them; the first is the start-up theme.
const std::vector<NamedTheme>& theme_table();

// The fixed line colours of the protocol levels, the same under every theme, in this order:
// tcp, udp, icmp, arp. "info" and "alert" have none.
const std::vector<std::pair<LogLevel, std::string>>& protocol_color_table();

// The palette of a listed theme name, or nullptr for any other text.
const ThemePalette* find_theme(std::string_view name);

// Only "Apple" uses the light appearance.
bool is_light_theme(std::string_view name);

inline constexpr std::string_view kStartupThemeName = "Equipo Azul";

}  // namespace kavrelo
