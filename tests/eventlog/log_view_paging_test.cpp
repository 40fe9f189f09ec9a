// The log view over an event log whose old lines live only in the store: jumps to the top, page
// by page, anywhere, and to the end during a flood show the right lines; a store that cannot be
// read shows placeholder rows until it can.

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
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(&view, &press);
    QApplication::processEvents();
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

  // The end, while lines keep coming.
  std::thread flood([this] {
    for (std::size_t i = kLines; i < kLines + 100000; ++i) log.log_alert(message_of(i), LogLevel::Udp);
  });
  key(Qt::Key_End);
  flood.join();
  ASSERT_TRUE(wait_until([this] { return log.queued() == 0; }));
  ASSERT_TRUE(log.flush(std::chrono::seconds(60)));
  QApplication::processEvents();
  EXPECT_TRUE(view.at_end());
  EXPECT_EQ(view.visible_lines().back(), kLines + 100000 - 1);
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
