/*
 * Keeps the colour tables in function-local statics, built on first use and kept until the program
 * exits, so references and pointers into them can be held.
 */
#include "app/themes.h"

namespace kavrelo {

const std::vector<NamedTheme>& theme_table() {
  // Letter case is kept as written: the HTML export copies these texts verbatim.
  static const std::vector<NamedTheme> table = {
      {"Equipo Azul", {"#202020", "#2b2b2b", "#61dafb", "#ff6b6b", "#f9f9f9", "#ffffff"}},
      {"Hacker", {"#000000", "#0D0D0D", "#00FF00", "#FF0000", "#00FFFF", "#FFA500"}},
      {"Apple", {"#f3f3f3", "#ffffff", "#007AFF", "#FF3B30", "#34C759", "#1d1d1f"}},
  };
  return table;
}

const std::vector<std::pair<LogLevel, std::string>>& protocol_color_table() {
  static const std::vector<std::pair<LogLevel, std::string>> table = {
      {LogLevel::Tcp, "#61dafb"},
      {LogLevel::Udp, "#ffca28"},
      {LogLevel::Icmp, "#d488ea"},
      {LogLevel::Arp, "#90caf9"},
  };
  return table;
}

// The match is exact, letter case included: "apple" gives nullptr. The result points into the
// static table and is not the caller's to free.
const ThemePalette* find_theme(std::string_view name) {
  for (const auto& theme : theme_table()) {
    if (theme.name == name) return &theme.palette;
  }
  return nullptr;
}

bool is_light_theme(std::string_view name) { return name == "Apple"; }

}  // namespace kavrelo
