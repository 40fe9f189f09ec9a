/*
 * Resolves the per-user data home from environment variables alone, taking the first usable one;
 * it neither creates the folder nor checks that it exists.
 */
#include <cstdlib>
#include <string_view>

#include "eventlog/data_folder.h"
#include "eventlog/database_manager.h"

namespace kavrelo {

namespace {
// Unset and empty variables both give an empty view; building a string_view from a null pointer
// would be undefined.
std::string_view env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string_view(value) : std::string_view();
}
}  // namespace

std::filesystem::path user_data_home() {
  if (const auto appdata = env("APPDATA"); !appdata.empty()) return std::filesystem::path(appdata);
  // The XDG rules ignore a relative XDG_DATA_HOME.
  if (const auto xdg = env("XDG_DATA_HOME"); !xdg.empty()) {
    std::filesystem::path path(xdg);
    if (path.is_absolute()) return path;
  }
  if (const auto home = env("HOME"); !home.empty()) {
    return std::filesystem::path(home) / ".local" / "share";
  }
  throw StoreError("No se encuentra la carpeta de datos: ni APPDATA, ni XDG_DATA_HOME, ni HOME");
}

}  // namespace kavrelo
