// The window's event log wiring: stored history ahead of the run's lines, and lines from
// several threads reaching the view in each thread's order.

#include <QElapsedTimer>
#include <QTimer>
#include <QScrollBar>
#include <QThread>
#include <QtTest>

#include <sqlite3.h>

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
  void locked_store_leaves_lines_shown_and_the_window_responsive();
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
  // Every line was stored too.
  QCOMPARE(gui.database().get_logs(5000).size(), total);
}

void EventLogWiringTest::locked_store_leaves_lines_shown_and_the_window_responsive() {
  test::TempDataHome home;
  ApplicationGUI gui;
  gui.show();
  QVERIFY(QTest::qWaitForWindowExposed(&gui));

  // Another program holds the write lock on the store file.
  sqlite3* other = nullptr;
  QCOMPARE(sqlite3_open(gui.database().db_path().c_str(), &other), SQLITE_OK);
  QCOMPARE(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  // The event loop keeps turning while lines are inserted: a 10 ms timer measures its gaps.
  QElapsedTimer clock;
  qint64 last = 0, longest_gap = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    longest_gap = std::max(longest_gap, now - last);
    last = now;
  });
  clock.start();
  ticker.start(10);
  std::thread feeder([&gui] {
    for (int i = 0; i < 2000; ++i) gui.log_alert("bloqueada " + std::to_string(i), LogLevel::Tcp);
  });
  feeder.join();
  test::drain_events(gui);
  QTest::qWait(50);
  ticker.stop();

  QCOMPARE(gui.event_log().log_data_size(), std::size_t{2000});
  QCOMPARE(gui.event_log().lines().size(), std::size_t{2000});
  QCOMPARE(gui.log_text->line_text(1999).endsWith(QStringLiteral("bloqueada 1999")), true);
  // Each failed drain waited for the lock no longer than the store's short busy timeout.
  QVERIFY2(longest_gap < 1000, qPrintable(QString::number(longest_gap)));

  // Once the other program lets go, new lines are stored again; the blocked ones stay unstored.
  QCOMPARE(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  gui.log_alert("de nuevo guardada", LogLevel::Info);
  test::drain_events(gui);
  const auto stored = gui.database().get_logs(5000);
  QCOMPARE(stored.size(), std::size_t{1});
  QCOMPARE(stored[0].message, std::string("de nuevo guardada"));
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
