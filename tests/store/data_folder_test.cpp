/*
 * Drives user_data_home() through combinations of APPDATA, XDG_DATA_HOME and HOME, then opens a
 * real store to see that its file follows the same choice.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "eventlog/data_folder.h"
#include "eventlog/database_manager.h"
#include "tests/store/temp_data_home.h"

namespace kavrelo {
namespace {

using Env = std::optional<std::string>;

TEST(DataFolderTest, PicksTheFolderFromTheEnvironment) {
  struct Case {
    Env appdata, xdg, home;
    std::optional<std::string> expected;  // nothing: no folder can be found
  };
  // The first usable variable wins, in the order APPDATA, XDG_DATA_HOME, HOME. An empty value
  // counts as unset and a relative XDG_DATA_HOME is passed over, so "relative/xdg" with "/home/u"
  // gives "/home/u/.local/share".
  const Case cases[] = {
      {"/srv/appdata", "/srv/xdg", "/home/u", "/srv/appdata"},
      {"/srv/appdata", std::nullopt, std::nullopt, "/srv/appdata"},
      {std::nullopt, "/srv/xdg", "/home/u", "/srv/xdg"},
      {"", "/srv/xdg", "/home/u", "/srv/xdg"},
      {std::nullopt, std::nullopt, "/home/u", "/home/u/.local/share"},
      {std::nullopt, "", "/home/u", "/home/u/.local/share"},
      {std::nullopt, "relative/xdg", "/home/u", "/home/u/.local/share"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"", "", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("APPDATA=" + c.appdata.value_or("(unset)") + " XDG_DATA_HOME=" +
                 c.xdg.value_or("(unset)") + " HOME=" + c.home.value_or("(unset)"));
    // All three are written on every pass, unset ones too, so nothing carries over from the row
    // before.
    test::set_env("APPDATA", c.appdata);
    test::set_env("XDG_DATA_HOME", c.xdg);
    test::set_env("HOME", c.home);
    if (c.expected) {
      EXPECT_EQ(user_data_home(), std::filesystem::path(*c.expected));
    } else {
      EXPECT_THROW(user_data_home(), StoreError);
    }
  }
}

TEST(DataFolderTest, StoreLivesInKavreloUnderTheXdgDataHome) {
  test::TempDataHome home;  // sets APPDATA; clear it to reach the XDG rule
  test::set_env("APPDATA", std::nullopt);
  test::set_env("XDG_DATA_HOME", (home.root() / "xdg").string());
  // Built after the variables are set; declared after home, so it is destroyed first.
  DatabaseManager store;
  EXPECT_EQ(store.db_path(), (home.root() / "xdg" / "Kavrelo" / "security_log.db").string());
  EXPECT_TRUE(std::filesystem::exists(store.db_path()));
}

}  // namespace
}  // namespace kavrelo
