#pragma once

#include <filesystem>

namespace kavrelo {

// The per-user folder under which the application keeps its data folder. APPDATA wins on every
// platform when it is set and not empty. Otherwise, on Windows the roaming application-data
// folder; elsewhere $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share.
// Throws StoreError when none of these can be found. Implemented once per platform.
std::filesystem::path user_data_home();

}  // namespace kavrelo
