/*
 * Tries the environment first, then the shell's known-folder lookup, whose result is copied into a
 * path before its buffer is released.
 */
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdlib>

#include "eventlog/data_folder.h"
#include "eventlog/database_manager.h"

namespace kavrelo {

std::filesystem::path user_data_home() {
  // Wide API: the user's folder name may hold any characters.
  if (const wchar_t* appdata = _wgetenv(L"APPDATA"); appdata != nullptr && *appdata != L'\0') {
    return std::filesystem::path(appdata);
  }
  PWSTR roaming = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &roaming);
  if (SUCCEEDED(hr) && roaming != nullptr) {
    std::filesystem::path path(roaming);
    CoTaskMemFree(roaming);
    return path;
  }
  // The caller must free the shell's buffer even when the lookup fails; CoTaskMemFree ignores a
  // null pointer.
  CoTaskMemFree(roaming);
  throw StoreError("No se encuentra la carpeta de datos: APPDATA no está definida");
}

}  // namespace kavrelo
