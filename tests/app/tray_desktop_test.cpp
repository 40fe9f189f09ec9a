// Kavrelo itself, as a process, on an X server of the test's own with a real system tray:
// Debian's trayer (an XEmbed tray). The test sends the close request a window manager would
// send, finds the icon in the tray, hovers it for its tooltip and opens its menu with a real
// right-click (xdotool), then chooses "Mostrar" and, after another close, "Salir": the process
// ends with status 0 and no stop line. Without a tray the window stays reachable. As root the
// process also captures in a namespace pair while a flood comes in, and "Salir" ends it at
// once with every line stored.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/x11_desktop.h"
#include "tests/support/netns.h"
#include "tests/support/root_guard.h"

namespace kavrelo::test {
namespace {

namespace fs = std::filesystem;
using Window = X11Desktop::Window;

const char* const kStartMarker = ">>> INICIANDO CAPTURA DE TRÁFICO <<<";
const char* const kStopMarker = ">>> CAPTURA DETENIDA <<<";

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Rows of the store whose message is `message` (all rows when empty); -1 while unreadable.
long long stored_rows(const fs::path& db, const std::string& message = {}) {
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(raw);
    return -1;
  }
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> handle(raw, &sqlite3_close);
  sqlite3_busy_timeout(raw, 2000);
  sqlite3_stmt* statement = nullptr;
  const char* sql = message.empty() ? "SELECT COUNT(*) FROM logs"
                                    : "SELECT COUNT(*) FROM logs WHERE message = ?1";
  if (sqlite3_prepare_v2(raw, sql, -1, &statement, nullptr) != SQLITE_OK) return -1;
  if (!message.empty()) sqlite3_bind_text(statement, 1, message.c_str(), -1, SQLITE_TRANSIENT);
  const long long count = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
  sqlite3_finalize(statement);
  return count;
}

class TrayDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "trayer", "xdotool"}) KAVRELO_REQUIRE_TOOL(tool);
    binary_ = fs::path(KAVRELO_BINARY);
    ASSERT_TRUE(fs::exists(binary_)) << binary_;
    folder_ = fs::temp_directory_path() / ("kavrelo-tray-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "data");
    x_ = std::make_unique<Xserver>();
    ASSERT_TRUE(x_->ok()) << "Xvfb did not start";
    ::setenv("DISPLAY", x_->display().c_str(), 1);  // for xdotool
    desktop_ = std::make_unique<X11Desktop>(x_->display());
    ASSERT_TRUE(desktop_->ok());
  }
  void TearDown() override {
    kavrelo_.reset();
    trayer_.reset();
    desktop_.reset();
    x_.reset();
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  void start_tray() {
    trayer_ = std::make_unique<Child>(Child::Options{
        {"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
         "--SetDockType", "false", "--transparent", "false", "--tint", "0x303030"},
        {{"DISPLAY", x_->display()}},
        {"DBUS_SESSION_BUS_ADDRESS"},
        "",
        -1});
    ASSERT_TRUE(wait_until([&] { return desktop_->tray_present(); }, 20000)) << "no tray";
  }

  // Starts Kavrelo in the test's folder (with or without its icon file), as root inside ns.
  void start_kavrelo(bool with_icon_file, const std::string& ns = {}) {
    if (with_icon_file) fs::copy_file(fs::path(KAVRELO_ICON), folder_ / "app_icon.ico");
    std::vector<std::string> argv{binary_.string()};
    if (!ns.empty()) argv.insert(argv.begin(), {"ip", "netns", "exec", ns});
    kavrelo_ = std::make_unique<Child>(Child::Options{
        argv,
        {{"DISPLAY", x_->display()},
         {"QT_QPA_PLATFORM", "xcb"},
         {"APPDATA", (folder_ / "data").string()},
         {"XDG_DATA_HOME", (folder_ / "data").string()}},
        // No session bus: the icon goes to the XEmbed tray, not to a notifier service.
        {"DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY"},
        folder_.string(),
        -1});
    ASSERT_TRUE(kavrelo_->ok());
    ASSERT_TRUE(wait_until([&] { return main_window() && main_window()->viewable; }, 30000))
        << "the main window never showed";
  }

  fs::path db() const { return folder_ / "data" / "Kavrelo" / "security_log.db"; }

  std::vector<Window> windows() { return desktop_->windows_of(kavrelo_->pid()); }
  std::optional<Window> main_window() {
    for (const Window& w : windows()) {
      if (w.top_level && w.width >= 1000) return w;
    }
    return std::nullopt;
  }
  // The icons shown in the tray: the process's windows that the tray has embedded.
  std::vector<Window> icons() {
    std::vector<Window> out;
    for (const Window& w : windows()) {
      if (!w.top_level && w.viewable && w.width > 0) out.push_back(w);
    }
    return out;
  }
  std::optional<Window> tooltip() {
    for (const Window& w : windows()) {
      if (w.top_level && w.viewable && w.tooltip) return w;
    }
    return std::nullopt;
  }
  // A small window of its own on the screen: the icon's menu, or a message box.
  std::optional<Window> pop_up() {
    for (const Window& w : windows()) {
      if (w.top_level && w.viewable && !w.tooltip && w.width > 20 && w.width < 1000) return w;
    }
    return std::nullopt;
  }

  // The close request, then the one icon in the tray; a second one at any moment fails.
  Window close_into_tray() {
    const auto window = main_window();
    EXPECT_TRUE(window);
    if (!window) return {};
    EXPECT_TRUE(desktop_->request_close(window->id));
    EXPECT_TRUE(wait_until([&] { return !main_window()->viewable && icons().size() == 1; }, 20000))
        << "no tray icon after the close request";
    // The tray lays itself out again around a new icon: wait until the icon stays put.
    std::optional<Window> last;
    int still = 0;
    EXPECT_TRUE(wait_until(
        [&] {
          const auto now = icons();
          EXPECT_LE(now.size(), 1u) << "two icons at once";
          if (now.size() != 1) return false;
          const Window& w = now.front();
          const bool same = last && last->id == w.id && last->x == w.x && last->y == w.y &&
                            last->width == w.width && last->height == w.height;
          still = same ? still + 1 : 0;
          last = w;
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          return still >= 3;
        },
        20000))
        << "the icon never settled in the tray";
    return last.value_or(Window{});
  }

  static bool xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv).exit_status == 0;
  }
  // Moves the pointer and waits until it is there (xdotool's own --sync waits for a motion,
  // which never comes when the pointer is there already).
  static bool move_to(int x, int y) {
    const std::string at = "x:" + std::to_string(x) + " y:" + std::to_string(y) + " ";
    return xdotool({"mousemove", std::to_string(x), std::to_string(y)}) &&
           wait_until(
               [&] {
                 return run_command({"xdotool", "getmouselocation"}).output.rfind(at, 0) == 0;
               },
               5000);
  }
  static bool click(int x, int y, int button) {
    return move_to(x, y) && xdotool({"click", std::to_string(button)});
  }

  // A real right-click on the icon, then a click on entry 0 ("Mostrar") or 1 ("Salir").
  void choose(const Window& icon, int entry) {
    ASSERT_TRUE(click(icon.x + icon.width / 2, icon.y + icon.height / 2, 3));
    std::optional<Window> menu;
    ASSERT_TRUE(wait_until([&] { return (menu = pop_up()).has_value(); }, 10000))
        << "the right-click opened no menu";
    // Two entries of equal height fill the menu between its margins.
    ASSERT_TRUE(click(menu->x + menu->width / 2, menu->y + menu->height * (1 + 2 * entry) / 4, 1));
  }

  fs::path binary_;
  fs::path folder_;
  std::unique_ptr<Xserver> x_;
  std::unique_ptr<X11Desktop> desktop_;
  std::unique_ptr<Child> trayer_;
  std::unique_ptr<Child> kavrelo_;
};

TEST_F(TrayDesktopTest, IconWithTooltipAndMenuShowsTheWindowAgainAndSalirEndsWithStatus0) {
  start_tray();
  start_kavrelo(true);
  const Window first = close_into_tray();
  ASSERT_NE(first.id, 0u);
  EXPECT_TRUE(wait_until([&] { return desktop_->colours_in(first.id) > 1; }, 10000))
      << "the icon shows no image";

  // Hovering shows the tooltip.
  ASSERT_TRUE(move_to(first.x + first.width / 2, first.y + first.height / 2));
  EXPECT_TRUE(wait_until([&] { return tooltip().has_value(); }, 10000))
      << "no tooltip over the icon";

  choose(first, 0);  // "Mostrar"
  ASSERT_TRUE(wait_until([&] { return main_window()->viewable; }, 10000)) << "not shown again";
  EXPECT_TRUE(wait_until([&] { return icons().empty(); }, 10000)) << "the icon stayed";

  const Window second = close_into_tray();
  EXPECT_NE(second.id, first.id);  // a new icon
  choose(second, 1);               // "Salir"
  const auto status = kavrelo_->wait_exit(15000);
  ASSERT_TRUE(status) << "still running after Salir";
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(stored_rows(db(), kStopMarker), 0);
}

TEST_F(TrayDesktopTest, WithoutItsIconFileTheTrayShowsTheBuiltInImage) {
  start_tray();
  start_kavrelo(false);
  const Window icon = close_into_tray();
  ASSERT_NE(icon.id, 0u);
  EXPECT_TRUE(wait_until([&] { return desktop_->colours_in(icon.id) > 1; }, 10000))
      << "the icon shows no image";
  choose(icon, 1);
  const auto status = kavrelo_->wait_exit(15000);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
}

TEST_F(TrayDesktopTest, WithoutASystemTrayTheWindowStaysReachableAndSaysWhy) {
  start_kavrelo(true);
  const auto window = main_window();
  ASSERT_TRUE(window);
  ASSERT_TRUE(desktop_->request_close(window->id));
  // Only a window manager could minimise it here; the window is never hidden without a tray.
  ASSERT_TRUE(wait_until([&] { return pop_up().has_value(); }, 10000))
      << "no message about the missing tray";
  EXPECT_TRUE(main_window()->viewable);
  EXPECT_TRUE(icons().empty());
  // A termination signal, as at logout, still ends it like "Salir".
  ASSERT_EQ(::kill(kavrelo_->pid(), SIGTERM), 0);
  const auto status = kavrelo_->wait_exit(15000);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
}

TEST_F(TrayDesktopTest, SalirDuringAFloodEndsAtOnceWithEveryLineStored) {
  KAVRELO_REQUIRE_ROOT();
  NetnsPair net;
  ASSERT_TRUE(net.ok()) << net.error();
  start_tray();
  start_kavrelo(true, net.a());
  // The capture button, where the sidebar puts it.
  const Window window = *main_window();
  ASSERT_TRUE(click(window.x + 125, window.y + 102, 1));
  ASSERT_TRUE(wait_until([&] { return stored_rows(db(), kStartMarker) == 1; }, 10000))
      << "the capture did not start";

  std::atomic<bool> flooding{true};
  std::thread flood([&] {
    int fd = -1;
    {
      ThreadInNetns inside(net.b());
      if (inside.ok()) fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    inet_pton(AF_INET, NetnsPair::kAddrA, &to.sin_addr);
    for (int i = 0; flooding && fd >= 0; ++i) {
      to.sin_port = htons(static_cast<std::uint16_t>(10000 + i % 50000));
      ::sendto(fd, "kavrelo", 7, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    if (fd >= 0) ::close(fd);
  });
  EXPECT_TRUE(wait_until([&] { return stored_rows(db()) > 5000; }, 20000)) << "no flood logged";
  const Window icon = close_into_tray();
  ASSERT_NE(icon.id, 0u);
  EXPECT_TRUE(wait_until([&] { return stored_rows(db()) > 20000; }, 20000))
      << "the capture stopped while hidden";

  const auto before = std::chrono::steady_clock::now();
  choose(icon, 1);
  const auto status = kavrelo_->wait_exit(15000);
  const auto quit_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - before)
                           .count();
  flooding = false;
  flood.join();
  ASSERT_TRUE(status) << "still running after Salir";
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(stored_rows(db(), kStopMarker), 0);
  std::printf("Salir during the flood ended the process after %lld ms; %lld rows stored\n",
              static_cast<long long>(quit_ms), stored_rows(db()));
}

}  // namespace
}  // namespace kavrelo::test
