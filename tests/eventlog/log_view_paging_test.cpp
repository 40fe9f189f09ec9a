// The log view over an event log whose old lines live only in the store: jumps to the top, page
// by page and anywhere, and the same jumps and the end during a flood, show the right lines; a
// store that cannot be read shows placeholder rows until it can.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTest>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "eventlog/database_manager.h"
#include "eventlog/event_log.h"
#include "tests/store/temp_data_home.h"
#include "views/log_view.h"

namespace kavrelo {
namespace {

using test::RawDb;
using test::TempDataHome;

// Appended piece by piece: GCC 12 at -O3 misreads "literal" + std::to_string(n).
std::string message_of(std::size_t i) {
  std::string text = "linea ";
  text += std::to_string(i);
  text += " del registro";
  return text;
}

// Runs the event loop until done() holds, at most 20 s.
bool wait_until(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > 20000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

class LogViewPagingTest : public ::testing::Test {
 protected:
  static constexpr std::size_t kLines = 300000;
  TempDataHome home;
  DatabaseManager store;
  QObject gui;  // where the drains run
  EventLog log{store, [this] {
                 QMetaObject::invokeMethod(&gui, [this] { log.drain(); }, Qt::QueuedConnection);
               },
               std::size_t{1} << 20};
  LogView view{log};

  LogViewPagingTest() {
    for (std::size_t i = 0; i < kLines; ++i) log.log_alert(message_of(i), LogLevel::Tcp);
    EXPECT_TRUE(log.flush(std::chrono::seconds(60)));
    view.resize(600, 400);
    view.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.lines_appended();
  }

  void key(Qt::Key k) {
    send_key(k);
    QApplication::processEvents();
  }
  // The key alone, without running the event loop (no drain comes between).
  void send_key(Qt::Key k) {
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(&view, &press);
  }
  // Every line on screen is the one logged at its index.
  void expect_visible_lines_right() {
    const auto shown = view.visible_lines();
    ASSERT_FALSE(shown.empty());
    for (std::size_t i : shown) {
      ASSERT_TRUE(view.line_text(i).endsWith(QStringLiteral(" ") + QString::fromStdString(message_of(i))))
          << i << ": " << view.line_text(i).toStdString();
    }
  }
};

TEST_F(LogViewPagingTest, JumpsAndPagesShowTheRightLinesAlsoDuringAFlood) {
  ASSERT_GT(log.lines().resident_from(), kLines / 2) << "the old lines are still in memory";
  key(Qt::Key_Home);
  ASSERT_EQ(view.visible_lines().front(), 0u);
  expect_visible_lines_right();
  for (int page = 0; page < 5; ++page) {
    const std::size_t before = view.visible_lines().front();
    key(Qt::Key_PageDown);
    EXPECT_GT(view.visible_lines().front(), before);
    expect_visible_lines_right();
  }
  std::mt19937 random(3);
  for (int jump = 0; jump < 50; ++jump) {
    view.verticalScrollBar()->setValue(static_cast<int>(random() % kLines));
    QApplication::processEvents();
    expect_visible_lines_right();
  }
  for (int n = 0; n < 500; ++n) {
    const std::size_t i = random() % kLines;
    ASSERT_EQ(view.line_text(i).toStdString().substr(22), message_of(i)) << i;
  }

  // The same jumps while lines keep coming: the top and the pages below it are read back from
  // the store while it is being written, and each drain brings the view back to the end.
  constexpr std::size_t kFlood = 100000;
  std::atomic<std::size_t> logged{kLines};
  std::thread flood([this, &logged] {
    for (std::size_t i = kLines; i < kLines + kFlood; ++i) {
      log.log_alert(message_of(i), LogLevel::Udp);
      logged = i + 1;
      if (i % 500 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    send_key(Qt::Key_Home);
    ASSERT_EQ(view.visible_lines().front(), 0u);
    expect_visible_lines_right();
    const std::size_t top = view.visible_lines().back();
    send_key(Qt::Key_PageDown);
    EXPECT_GT(view.visible_lines().front(), 0u);
    EXPECT_LE(view.visible_lines().front(), top + 1);
    expect_visible_lines_right();
    QApplication::processEvents();  // drains
    send_key(Qt::Key_End);
    EXPECT_TRUE(view.at_end());
    EXPECT_EQ(view.visible_lines().back(), log.size() - 1);
    expect_visible_lines_right();
    QApplication::processEvents();
  }
  flood.join();
  ASSERT_TRUE(wait_until([this] { return log.queued() == 0; }));
  ASSERT_TRUE(log.flush(std::chrono::seconds(60)));
  QApplication::processEvents();
  EXPECT_EQ(logged.load(), kLines + kFlood);
  EXPECT_TRUE(view.at_end());
  EXPECT_EQ(view.visible_lines().back(), kLines + kFlood - 1);
  expect_visible_lines_right();
}

TEST_F(LogViewPagingTest, AnUnreadableStoreShowsPlaceholdersUntilItCanBeRead) {
  key(Qt::Key_Home);
  expect_visible_lines_right();
  {
    RawDb other(home.db_file());
    other.exec("ALTER TABLE logs RENAME TO logs_away");
  }
  // Far from every page read so far.
  view.verticalScrollBar()->setValue(static_cast<int>(kLines / 3));
  QApplication::processEvents();
  const std::size_t first = view.visible_lines().front();
  EXPECT_EQ(view.line_text(first), QStringLiteral("[…] …"));
  EXPECT_TRUE(view.isVisible());
  {
    RawDb other(home.db_file());
    other.exec("ALTER TABLE logs_away RENAME TO logs");
  }
  ASSERT_TRUE(wait_until([&] {
    return view.line_text(first).endsWith(QStringLiteral(" ") + QString::fromStdString(message_of(first)));
  }));
  expect_visible_lines_right();
}

}  // namespace
}  // namespace kavrelo
