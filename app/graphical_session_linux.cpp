/*
 * Judges from environment variables alone whether a window can be opened, and words the line to
 * print when it cannot. Both functions read through env, which turns an unset variable into an
 * empty view, so unset and empty count the same and no display is contacted here.
 */
#include "app/graphical_session.h"

#include <cstdlib>
#include <string_view>

namespace kavrelo {
namespace {

std::string_view env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string_view(value) : std::string_view();
}

}  // namespace

std::optional<std::string> missing_graphical_session() {
  // An explicit platform other than X11 or Wayland (offscreen, vnc, eglfs...) needs no session.
  const std::string_view platform = env("QT_QPA_PLATFORM");
  // Matched as prefixes: "wayland-egl" still goes on to the display check below, while "offscreen"
  // returns here.
  if (!platform.empty() && !platform.starts_with("xcb") && !platform.starts_with("wayland")) {
    return std::nullopt;
  }
  if (!env("DISPLAY").empty() || !env("WAYLAND_DISPLAY").empty()) return std::nullopt;
  return std::string(
      "Kavrelo necesita una sesión gráfica: no hay pantalla (DISPLAY y WAYLAND_DISPLAY están "
      "vacías).");
}

std::string unreachable_graphical_session() {
  std::string line = "Kavrelo necesita una sesión gráfica: no se pudo abrir la pantalla";
  if (!env("WAYLAND_DISPLAY").empty()) line += " WAYLAND_DISPLAY=" + std::string(env("WAYLAND_DISPLAY"));
  if (!env("DISPLAY").empty()) line += " DISPLAY=" + std::string(env("DISPLAY"));
  return line + ".";
}

}  // namespace kavrelo
