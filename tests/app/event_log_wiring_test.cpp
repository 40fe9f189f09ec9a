// The window's event log wiring: stored history ahead of the run's lines, and lines from
// several threads reaching the view in each thread's order, a locked store that holds up neither
// the window nor the lines, and the store indicator.

#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <QScrollBar>
#include <QThread>
#include <QtTest>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/application_gui.h"
#include "eventlog/database_manager.h"
#include "eventlog/event_log.h"
#include "tests/app/app_test_support.h"
#include "views/log_view.h"

using namespace kavrelo;

class EventLogWiringTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void history_stands_before_the_run_lines();
  void empty_store_starts_with_an_empty_view();
  void lines_from_several_threads_arrive_in_order();
  void locked_store_keeps_the_loop_turning_and_catches_up_in_order();
  void posted_callbacks_run_on_the_gui_thread_in_order_data();
  void posted_callbacks_run_on_the_gui_thread_in_order();
};

void EventLogWiringTest::history_stands_before_the_run_lines() {
  test::TempDataHome home;
  {
    DatabaseManager store;
    for (int i = 0; i < 60; ++i) {
      store.add_log("2024-01-02 03:04:05", i % 2 ? "alert" : "tcp",
                    "historia " + std::to_string(i));
    }
  }
  ApplicationGUI gui;
  // Before the event loop ran: the newest 50, oldest first.
  const LogLines& lines = gui.event_log().lines();
  QCOMPARE(lines.size(), std::size_t{50});
  QCOMPARE(std::string(lines[0].message), std::string("historia 10"));
  QCOMPARE(std::string(lines[49].message), std::string("historia 59"));
  QCOMPARE(gui.log_text->line_text(0), QStringLiteral("[2024-01-02 03:04:05] historia 10"));

  gui.log_alert("primera línea de esta ejecución", LogLevel::Info);
  test::drain_events(gui);
  QCOMPARE(lines.size(), std::size_t{51});
  QCOMPARE(std::string(lines[50].message), std::string("primera línea de esta ejecución"));
  QCOMPARE(gui.event_log().log_data_size(), std::size_t{1});  // history is not in log_data
  // History lines carry their stored level's colour, under the theme in force.
  QCOMPARE(gui.log_text->line_color(1).name(), QStringLiteral("#ff6b6b"));
  QCOMPARE(gui.log_text->line_color(0).name(), QStringLiteral("#61dafb"));
  gui.apply_theme("Hacker");
  QCOMPARE(gui.log_text->line_color(1).name(), QStringLiteral("#ff0000"));
}

void EventLogWiringTest::empty_store_starts_with_an_empty_view() {
  test::TempDataHome home;
  ApplicationGUI gui;
  QVERIFY(gui.event_log().lines().empty());
  QCOMPARE(gui.log_text->line_at(QPoint(5, 5)), std::optional<std::size_t>());
}

void EventLogWiringTest::lines_from_several_threads_arrive_in_order() {
  test::TempDataHome home;
  ApplicationGUI gui;
  gui.resize(900, 500);
  gui.show();
  QVERIFY(QTest::qWaitForWindowExposed(&gui));
  constexpr int kThreads = 4;
  constexpr int kLinesEach = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&gui, t] {
      for (int i = 0; i < kLinesEach; ++i) {
        gui.log_alert(std::to_string(t) + " " + std::to_string(i), LogLevel::Udp);
      }
    });
  }
  gui.log_alert("desde la interfaz", LogLevel::Info);
  for (auto& thread : threads) thread.join();
  test::drain_events(gui);

  const std::size_t total = kThreads * kLinesEach + 1;
  QCOMPARE(gui.event_log().log_data_size(), total);
  std::vector<int> next(kThreads, 0);
  for (std::size_t i = 0; i < total; ++i) {
    const LogEntry entry = gui.event_log().log_data(i);
    if (entry.level == LogLevel::Info) continue;
    const auto space = entry.message.find(' ');
    const int t = std::stoi(entry.message.substr(0, space));
    const int n = std::stoi(entry.message.substr(space + 1));
    QCOMPARE(n, next[static_cast<std::size_t>(t)]);
    ++next[static_cast<std::size_t>(t)];
  }
  for (int t = 0; t < kThreads; ++t) QCOMPARE(next[static_cast<std::size_t>(t)], kLinesEach);
  // The view was told: it scrolled to the end of the new lines.
  QVERIFY(gui.log_text->verticalScrollBar()->maximum() > 0);
  QVERIFY(gui.log_text->at_end());
  // Every line is written too, by the store thread.
  QVERIFY(gui.event_log().flush(std::chrono::seconds(60)));
  QCOMPARE(gui.database().get_logs(5000).size(), total);
}

namespace {

// Counts the turns of a 10 ms timer on the GUI thread while the loop runs for `ms`.
int ticks_while_running(int ms) {
  int ticks = 0;
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
  ticker.start(10);
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  return ticks;
}

// Logs about 20,000 lines a second from its own thread, numbered from `first`, until stopped.
class Flood {
 public:
  Flood(ApplicationGUI& gui, int first) : next_(first) {
    thread_ = std::thread([this, &gui] {
      while (!stop_) {
        for (int i = 0; i < 200; ++i) {
          gui.log_alert("flood " + std::to_string(next_++), LogLevel::Udp);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
  }
  ~Flood() { stop(); }
  int stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return next_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> next_;
  std::thread thread_;
};

}  // namespace

void EventLogWiringTest::locked_store_keeps_the_loop_turning_and_catches_up_in_order() {
  test::TempDataHome home;
  ApplicationGUI gui;
  gui.show();
  QVERIFY(QTest::qWaitForWindowExposed(&gui));
  constexpr int kPhaseMs = 4000;  // longer than the store's few seconds of grace

  // The same flood against a free store, then against one another program has locked.
  Flood free_flood(gui, 0);
  const int free_ticks = ticks_while_running(kPhaseMs);
  const int free_lines = free_flood.stop();
  QVERIFY(gui.event_log().flush(std::chrono::seconds(60)));
  QCOMPARE(gui.db_status_label->text(), QStringLiteral("💾 Base Datos: ON"));

  sqlite3* other = nullptr;
  QCOMPARE(sqlite3_open(gui.database().db_path().c_str(), &other), SQLITE_OK);
  QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  Flood locked_flood(gui, free_lines);
  const int locked_ticks = ticks_while_running(kPhaseMs);
  const int total = locked_flood.stop();
  test::drain_queue(gui);

  // The drains hand their batches over instead of waiting for the lock (which let the timer
  // turn 14 times in 300). A loose bound: a loaded machine slows both phases alike.
  QVERIFY2(locked_ticks * 2 >= free_ticks,
           qPrintable(QStringLiteral("%1 ticks locked, %2 free").arg(locked_ticks).arg(free_ticks)));
  // Every line shown at once, none written yet, and the indicator says so in the warning
  // colour of the theme.
  QCOMPARE(gui.event_log().log_data_size(), std::size_t(total));
  QVERIFY(gui.log_text->line_text(std::size_t(total) - 1).endsWith(
      QStringLiteral("flood %1").arg(total - 1)));
  QCOMPARE(gui.database().get_logs(1).at(0).message, "flood " + std::to_string(free_lines - 1));
  QTRY_COMPARE_WITH_TIMEOUT(gui.db_status_label->text(), QStringLiteral("💾 Base Datos: EN ESPERA"),
                            20000);
  QCOMPARE(test::hex(gui.db_status_label->palette().color(QPalette::WindowText)),
           QStringLiteral("#ff6b6b"));
  gui.apply_theme("Apple");
  QCOMPARE(test::hex(gui.db_status_label->palette().color(QPalette::WindowText)),
           QStringLiteral("#ff3b30"));

  // Once the other program lets go, every line is written, in order, and the indicator
  // returns.
  QCOMPARE(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  QVERIFY(gui.event_log().flush(std::chrono::seconds(60)));
  test::drain_events(gui);
  const auto stored = gui.database().get_logs(total + 10);
  QCOMPARE(stored.size(), std::size_t(total));
  for (int i = 0; i < total; ++i) {
    QCOMPARE(stored[std::size_t(total - 1 - i)].message, "flood " + std::to_string(i));
  }
  QCOMPARE(gui.db_status_label->text(), QStringLiteral("💾 Base Datos: ON"));
  QCOMPARE(test::hex(gui.db_status_label->palette().color(QPalette::WindowText)),
           QStringLiteral("#64ffda"));
}

void EventLogWiringTest::posted_callbacks_run_on_the_gui_thread_in_order_data() {
  QTest::addColumn<int>("delay_ms");
  QTest::newRow("next turn") << 0;
  QTest::newRow("after 40 ms") << 40;
}

void EventLogWiringTest::posted_callbacks_run_on_the_gui_thread_in_order() {
  QFETCH(int, delay_ms);
  test::TempDataHome home;
  ApplicationGUI gui;
  constexpr int kPosts = 200;
  std::vector<int> ran;
  bool all_on_gui_thread = true;
  QElapsedTimer clock;
  qint64 first_run_ms = -1;
  clock.start();
  std::thread poster([&] {
    for (int i = 0; i < kPosts; ++i) {
      gui.post(delay_ms, [&, i] {
        if (first_run_ms < 0) first_run_ms = clock.elapsed();
        all_on_gui_thread = all_on_gui_thread && QThread::currentThread() == gui.thread();
        ran.push_back(i);
      });
    }
  });
  poster.join();
  QVERIFY(ran.empty());  // never on the posting thread, never before the loop turns
  QTRY_COMPARE(ran.size(), std::size_t{kPosts});
  QVERIFY(all_on_gui_thread);
  QVERIFY(first_run_ms >= delay_ms);
  for (int i = 0; i < kPosts; ++i) QCOMPARE(ran[static_cast<std::size_t>(i)], i);
}

KAVRELO_APP_TEST_MAIN(EventLogWiringTest)
#include "event_log_wiring_test.moc"
