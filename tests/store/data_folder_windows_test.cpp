/*
 * Checks on Windows that user_data_home() returns APPDATA unchanged, falls back to an existing
 * folder when it is empty, and keeps names that no single ANSI code page can hold. Each test
 * changes APPDATA through a scoped object, so the next one starts from the original environment.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "eventlog/data_folder.h"

namespace kavrelo {
namespace {

// Sets APPDATA through the wide API (an empty value removes it); restores it at the end.
class AppData {
 public:
  explicit AppData(const std::wstring& value) {
    // Copied before the write below, which may invalidate the pointer from _wgetenv. An unset
    // variable leaves previous_ empty, and writing that back removes APPDATA again.
    if (const wchar_t* old = _wgetenv(L"APPDATA")) previous_ = old;
    _wputenv_s(L"APPDATA", value.c_str());
  }
  ~AppData() { _wputenv_s(L"APPDATA", previous_.c_str()); }
  AppData(const AppData&) = delete;
  AppData& operator=(const AppData&) = delete;

 private:
  std::wstring previous_;
};

// "José Ñúñez", "Данные", "数据": names outside every ANSI code page at once.
const std::wstring kNonAscii =
    L"Jos\u00e9 \u00d1\u00fa\u00f1ez \u0414\u0430\u043d\u043d\u044b\u0435 \u6570\u636e";

TEST(DataFolderWindowsTest, AppDataWinsWhenSet) {
  const std::wstring cases[] = {
      L"C:\\Users\\ana\\AppData\\Roaming",
      L"D:\\Perfiles\\" + kNonAscii + L"\\AppData\\Roaming",
      L"\\\\servidor\\perfiles\\ana",
  };
  for (const std::wstring& appdata : cases) {
    AppData env(appdata);
    EXPECT_EQ(user_data_home().wstring(), appdata);
  }
}

TEST(DataFolderWindowsTest, UnsetOrEmptyAppDataFallsBackToTheRoamingFolder) {
  AppData env(L"");  // removes it
  const std::filesystem::path home = user_data_home();
  EXPECT_TRUE(home.is_absolute()) << home;
  EXPECT_TRUE(std::filesystem::is_directory(home)) << home;
  EXPECT_NE(home, std::filesystem::current_path());
}

TEST(DataFolderWindowsTest, NonAsciiFolderIsCreatedUnderItsOwnName) {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() /
      (L"kavrelo-" + std::to_wstring(std::chrono::steady_clock::now().time_since_epoch().count()) +
       L"-" + kNonAscii);
  AppData env(root.wstring());
  const std::filesystem::path folder = user_data_home() / L"Kavrelo";
  std::filesystem::create_directories(folder);
  // root comes from the wide string itself, so a name altered inside user_data_home() would put
  // the folder elsewhere and fail here.
  EXPECT_TRUE(std::filesystem::is_directory(root / L"Kavrelo")) << "not mangled on the way";
  // With an error code, a failed cleanup is not reported by throwing.
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

}  // namespace
}  // namespace kavrelo
