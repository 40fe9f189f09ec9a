// Logs a million packet-like lines from a worker thread through the event log into a shown
// LogView and the real store, the way the main window drains them, then shows the same lines
// in a QPlainTextEdit for comparison. Prints lines per second, the longest event-loop stall
// and the resident memory per line of both. Then the same flood at 20,000 lines/s against a
// free store and against one another program has locked, with the event loop's 10 ms timer.
#include <sqlite3.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <random>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <unistd.h>
#endif

#include "eventlog/database_manager.h"
#include "eventlog/event_log.h"
#include "stall_probe.h"
#include "views/log_view.h"
#include "stall_meter.h"

using kavrelo::bench::StallMeter;

namespace {

// Shared by the event log run and the QPlainTextEdit run, so that their speeds and memory per line
// can be divided by each other.
constexpr std::size_t kLines = 1000000;

// The machine's state, for reading the figures: the load average and the CPU time counters
// (all, and stolen by the hypervisor), or nothing where unknown.
struct MachineLoad {
  std::string load_average;
  unsigned long long total = 0, steal = 0;
};
MachineLoad machine_load() {
  MachineLoad load;
#if defined(__linux__)
  std::ifstream loadavg("/proc/loadavg");
  std::string one, five, fifteen;
  loadavg >> one >> five >> fifteen;
  load.load_average = one + " " + five + " " + fifteen;
  std::ifstream stat("/proc/stat");
  std::string cpu;
  // The first line of /proc/stat sums all processors: the label is read away, then ten counters
  // follow, of which the eighth (index 7) is stolen time.
  stat >> cpu;
  for (int field = 0; field < 10; ++field) {
    unsigned long long ticks = 0;
    stat >> ticks;
    load.total += ticks;
    if (field == 7) load.steal = ticks;
  }
#endif
  return load;
}
void print_load_between(const MachineLoad& before, const MachineLoad& after) {
  // The counters run since boot, so only differences mean anything: 100 stolen ticks out of 4000
  // print as 2.5 %. Where they are unknown both totals are 0, and this return also avoids dividing
  // by zero.
  if (after.total <= before.total) return;
  std::printf("  machine: load average %s before, %s after; %.1f %% of CPU time stolen by the"
              " hypervisor meanwhile\n",
              before.load_average.c_str(), after.load_average.c_str(),
              100.0 * double(after.steal - before.steal) / double(after.total - before.total));
}

// Resident set size in bytes, after handing freed memory back unless told not to (trimming a
// large heap takes long enough to show as a stall), or 0 where unknown.
std::size_t resident_bytes(bool trim = true) {
#if defined(__GLIBC__)
  if (trim) malloc_trim(0);
#else
  (void)trim;
#endif
#if defined(__linux__)
  // statm counts in pages, the second number being the resident ones, hence the multiplication by
  // the page size.
  std::ifstream statm("/proc/self/statm");
  std::size_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#else
  return 0;
#endif
}

std::string packet_line(std::size_t i) {
  return "192.168.1." + std::to_string(100 + i % 150) + " -> 192.0.2.53 | Puerto UDP: " +
         std::to_string(50000 + i % 15000) + "->53 Len=128";
}

// Counts the paints of a widget.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    // False passes the event on, so the widget still paints.
    return false;
  }
};

struct Figures {
  double lines_per_second = 0;
  double stall_ms = 0;
  double bytes_per_line = 0;
};

// Passes the log's notice on to the view. `view` is used without a null check, so it has to be set
// before the listener is given to the log.
struct ViewListener : kavrelo::EventLogListener {
  kavrelo::LogView* view = nullptr;
  void on_lines_appended() override { view->lines_appended(); }
  void on_alert_stored(std::string_view) override {}
};

// Counts through a read-only connection of its own, so it sees what is committed and not what the
// log believes it wrote. A failed open, prepare or step gives 0.
std::size_t stored_rows(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  std::size_t rows = 0;
  if (sqlite3_prepare_v2(db, "SELECT count(*) FROM logs", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    rows = static_cast<std::size_t>(sqlite3_column_int64(stmt, 0));
  }
  sqlite3_finalize(stmt);
  sqlite3_close_v2(db);
  return rows;
}

// Floods the log from a worker thread while this thread runs the event loop. The callback given to
// the log only posts a call to `gui`, so drain() runs on the GUI thread whichever thread the
// callback comes from. The drain that finds all kLines shown and none waiting for the store ends
// the loop.
Figures run_event_log(QApplication& app, std::size_t& store_bytes_per_line) {
  kavrelo::DatabaseManager store;
  QObject gui;  // lives on the GUI thread: the target of the posted drains
  // The callback is needed to construct the log, so it reaches the log through this pointer.
  // Posted calls run only once the event loop turns, which is after the pointer is set.
  kavrelo::EventLog* log_ptr = nullptr;
  bool finished = false;
  QElapsedTimer clock;
  qint64 elapsed_ns = 0;
  int drains = 0;
  qint64 longest_drain_ns = 0;

  kavrelo::EventLog log(store, [&] {
    QMetaObject::invokeMethod(
        &gui,
        [&] {
          ++drains;
          QElapsedTimer d;
          d.start();
          const bool more = log_ptr->drain();
          longest_drain_ns = std::max(longest_drain_ns, d.nsecsElapsed());
          // Done when every line is shown and written (the store thread's last outcome asks
          // for one more drain).
          if (!more && log_ptr->log_data_size() == kLines &&
              log_ptr->pending_store_lines() == 0 && !finished) {
            // Further drains may still be posted; the flag keeps them from arming a second timer
            // and quitting again.
            finished = true;
            // One more turn so that the last lines are painted, then stop.
            QTimer::singleShot(0, &app, [&] {
              elapsed_ns = clock.nsecsElapsed();
              app.quit();
            });
          }
        },
        Qt::QueuedConnection);
  });
  log_ptr = &log;

  kavrelo::LogView view(log.lines());
  view.resize(1100, 750);
  view.show();
  ViewListener listener;
  listener.view = &view;
  log.set_listener(&listener);
  // Lets the empty view show and paint now, so that its first layout counts neither as a stall nor
  // as memory growth.
  QApplication::processEvents();

  const std::size_t before = resident_bytes();
  StallMeter stalls;
  stalls.start();
  clock.start();
  std::thread worker([&] {
    for (std::size_t i = 0; i < kLines; ++i) log.log_alert(packet_line(i), kavrelo::LogLevel::Udp);
  });
  // Returns once the line count is complete, so by then the worker has logged its last line and
  // the join below hardly waits.
  app.exec();
  stalls.stop();
  worker.join();
  const std::size_t after = resident_bytes();
  const std::size_t rows = stored_rows(store.db_path());
  // Checks both ends, the lines shown and the rows in the database file. A speed measured with
  // lines missing would mean nothing, so the program stops here.
  if (rows != kLines || log.log_data_size() != kLines) {
    std::fprintf(stderr, "lost lines: %zu shown, %zu stored of %zu\n", log.log_data_size(), rows,
                 kLines);
    std::exit(1);
  }
  store_bytes_per_line = log.lines().memory_bytes() / kLines;
  std::printf("  %d drains, %.0f lines per drain, longest drain %.1f ms\n", drains,
              double(kLines) / drains, double(longest_drain_ns) / 1e6);
  // Lines over seconds: a million lines in 2.5e9 ns give 400000 lines/s.
  return Figures{double(kLines) / (double(elapsed_ns) / 1e9), stalls.longest_ms(),
                 double(after - before) / kLines};
}

// Another program holds the store's write lock while lines arrive at 20,000 a second: the
// 10 ms timer of the window's loop, the lines shown meanwhile, and the catch-up once the lock
// goes, against the same flood with a free store.
struct LockFigures {
  // Timer turns counted over equally long phases, so their ratio tells how much the lock slows the
  // loop.
  int free_ticks = 0;
  int locked_ticks = 0;
  std::size_t lines = 0;
  // Equal to `lines` when the view kept up although nothing could be written.
  std::size_t shown_before_unlock = 0;
  std::size_t stored_before_unlock = 0;
  double catch_up_ms = 0;
  bool in_order = false;
};

// Logs 200 numbered lines every 10 ms from its own thread until stopped.
class Flood {
 public:
  // The thread starts in the body, after both atomics are initialized. stop() has to be called
  // before the object goes, because destroying a joinable std::thread terminates the program.
  Flood(kavrelo::EventLog& log, std::size_t first) : next_(first) {
    thread_ = std::thread([this, &log] {
      auto due = std::chrono::steady_clock::now();
      while (!stop_) {
        for (int i = 0; i < 200; ++i) log.log_alert(packet_line(next_++), kavrelo::LogLevel::Udp);
        // The deadline moves by fixed steps and not from the current time. After a late wake-up
        // sleep_until returns at once until the lost batches are made up, which holds the average
        // at 20000 lines a second.
        due += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(due);
      }
    });
  }
  // Returns the number after the last line logged, which the next flood takes as its first so that
  // the numbering has no gap. A batch under way is finished before the thread ends.
  std::size_t stop() {
    stop_ = true;
    thread_.join();
    return next_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> next_;
  std::thread thread_;
};

// Runs the event loop for the given time and counts its 10 ms turns, ideally about 3000 in 30
// seconds. Qt does not make up for missed timeouts, so a blocked loop shows as a lower count.
int ticks_during(QApplication& app, int seconds) {
  int ticks = 0;
  QTimer ticker;
  // The default coarse timer may be off by 5 %, too much for a ratio held against 0.90.
  ticker.setTimerType(Qt::PreciseTimer);
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(10);
  QTimer::singleShot(seconds * 1000, &app, [&] { app.quit(); });
  app.exec();
  return ticks;
}

// Rows of the logs table are the flood's lines 0..n-1 in id order.
bool stored_in_order(const std::string& path, std::size_t n) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  std::size_t i = 0;
  bool ok = sqlite3_prepare_v2(db, "SELECT message FROM logs ORDER BY id", -1, &stmt, nullptr) ==
            SQLITE_OK;
  while (ok && sqlite3_step(stmt) == SQLITE_ROW) {
    // SQLite keeps this text only until the next step, so it is compared right away. A null or a
    // differing message ends the loop.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    ok = text != nullptr && packet_line(i++) == text;
  }
  sqlite3_finalize(stmt);
  sqlite3_close_v2(db);
  // The count catches what the comparison cannot: with n = 400, a table that ends after 399
  // correct rows leaves i at 399 and fails.
  return ok && i == n;
}

// Two floods of equal length, first with the store free, then with its write lock held by a second
// connection, followed by the timed catch-up. The checks look at the whole logs table, so the file
// must hold no lines from another run.
LockFigures run_locked_store(QApplication& app, int seconds) {
  kavrelo::DatabaseManager store("locked_store_bench.db");
  QObject gui;
  kavrelo::EventLog* log_ptr = nullptr;
  kavrelo::EventLog log(store, [&] {
    QMetaObject::invokeMethod(&gui, [&] { log_ptr->drain(); }, Qt::QueuedConnection);
  });
  log_ptr = &log;
  kavrelo::LogView view(log.lines());
  view.resize(1100, 750);
  view.show();
  ViewListener listener;
  listener.view = &view;
  log.set_listener(&listener);
  QApplication::processEvents();

  LockFigures figures;
  Flood free_flood(log, 0);
  figures.free_ticks = ticks_during(app, seconds);
  const std::size_t first_locked = free_flood.stop();
  // The first phase's lines should be in the store before the lock is taken, or the count made
  // under the lock would mix the two phases.
  log.flush(std::chrono::seconds(60));

  sqlite3* other = nullptr;
  sqlite3_open(store.db_path().c_str(), &other);
  // EXCLUSIVE takes the write lock at once; a plain BEGIN would wait for the first write and block
  // nobody.
  sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
  Flood locked_flood(log, first_locked);
  figures.locked_ticks = ticks_during(app, seconds);
  // A total over both phases, since the second flood went on counting from first_locked: at the
  // nominal rate, 30 seconds each give 1200000.
  figures.lines = locked_flood.stop();
  while (log.queued() > 0) QApplication::processEvents();
  // The timer may have ended the loop with lines still queued; the turns above let the posted
  // drains show them while the lock is still held.
  figures.shown_before_unlock = log.log_data_size();
  // Reading under another connection's exclusive transaction works in SQLite's WAL mode; on an
  // error the count is 0.
  figures.stored_before_unlock = stored_rows(store.db_path());

  QElapsedTimer catch_up;
  // Started before the rollback, so the figure covers the release of the lock as well as the
  // writing of the backlog.
  catch_up.start();
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close_v2(other);
  log.flush(std::chrono::seconds(120));
  figures.catch_up_ms = double(catch_up.nsecsElapsed()) / 1e6;
  figures.in_order = stored_in_order(store.db_path(), figures.lines);
  // View and listener are declared after the log and destroyed before it, so they are detached
  // while they still exist.
  log.set_listener(nullptr);
  return figures;
}

// A long run through the real pipeline (worker thread, drains, LogView, store thread) with the
// default window: resident memory as the run goes, lines per second, the longest event-loop
// stall, then reads of old lines that only the store holds.
struct LongRunFigures {
  double lines_per_second = 0;
  double stall_ms = 0;
  std::size_t peak_rss = 0;
  double random_line_median_ms = 0;
  double page_median_ms = 0;
};

// Works like run_event_log, with three differences: the worker is held back when the store lags,
// memory is sampled on the way, and old lines are read back at the end. A positive `probe_ms` also
// attaches a stall probe to the meter's turns.
LongRunFigures run_long(QApplication& app, std::size_t lines, int probe_ms) {
  kavrelo::DatabaseManager store("long_run_bench.db");
  QObject gui;
  kavrelo::EventLog* log_ptr = nullptr;
  bool finished = false;
  QElapsedTimer clock;
  qint64 elapsed_ns = 0;
  std::atomic<std::size_t> inserted{0};  // shown and written
  qint64 longest_drain_ns = 0;
  kavrelo::EventLog log(store, [&] {
    QMetaObject::invokeMethod(
        &gui,
        [&] {
          QElapsedTimer d;
          d.start();
          const bool more = log_ptr->drain();
          longest_drain_ns = std::max(longest_drain_ns, d.nsecsElapsed());
          // Written here on the GUI thread and read by the worker, hence atomic. It is the
          // worker's only sign of progress, so the worker depends on the event loop turning while
          // it waits.
          inserted = log_ptr->log_data_size() - log_ptr->pending_store_lines();
          if (!more && log_ptr->log_data_size() == lines && log_ptr->pending_store_lines() == 0 &&
              !finished) {
            finished = true;
            QTimer::singleShot(0, &app, [&] {
              elapsed_ns = clock.nsecsElapsed();
              app.quit();
            });
          }
        },
        Qt::QueuedConnection);
  });
  log_ptr = &log;
  kavrelo::LogView view(log);
  view.resize(1100, 750);
  view.show();
  ViewListener listener;
  listener.view = &view;
  log.set_listener(&listener);
  QApplication::processEvents();
  // A scroll area paints its content on the viewport, so the filter goes there; the scroll bar is
  // a widget of its own and is counted apart.
  PaintCounter view_paints(view.viewport());
  PaintCounter bar_paints(view.verticalScrollBar());

  LongRunFigures figures;
  const MachineLoad load_before = machine_load();
  std::printf("  resident memory as the run goes (lines: MiB), %zu MiB before:", resident_bytes() >> 20);
  QTimer sampler;
  // About twenty samples a run: 10000000 lines are sampled every 500000. The minimum of 1 keeps
  // the threshold moving in very short runs.
  const std::size_t step = std::max<std::size_t>(1, lines / 20);
  std::size_t next_sample = 0;
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    // The timer polls every 200 ms but prints only when the next threshold is reached. If several
    // are passed between two polls, the following polls catch up one step at a time.
    if (log.log_data_size() < next_sample) return;
    const std::size_t rss = resident_bytes(false);
    figures.peak_rss = std::max(figures.peak_rss, rss);
    std::printf(" %zuM:%zu", log.log_data_size() / 1000000, rss >> 20);
    std::fflush(stdout);
    next_sample += step;
  });
  sampler.start(200);
  StallMeter stalls;
  std::unique_ptr<StallProbe> probe;
  if (probe_ms > 0) probe = std::make_unique<StallProbe>(std::chrono::milliseconds(probe_ms));
  if (probe) stalls.on_turn = [p = probe.get()] { p->tick(); };
  stalls.start();
  clock.start();
  // A capture delivers lines at the link's pace; this worker keeps at most a second's worth
  // not yet written, so that the figure is what the whole pipeline (view and store) sustains
  // and memory is the window's, not a backlog's.
  std::thread worker([&] {
    for (std::size_t i = 0; i < lines; ++i) {
      // Looked at only every 1000 lines to keep the check cheap, so the backlog can pass 500000 by
      // up to 999. At i = 600000 the worker sleeps until 100000 lines are shown and written.
      if (i % 1000 == 0) {
        while (i - inserted.load() > 500000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      log.log_alert(packet_line(i), kavrelo::LogLevel::Udp);
    }
  });
  app.exec();
  stalls.stop();
  sampler.stop();
  worker.join();
  // One last reading for growth after the final sample, taken once the worker is done and a trim
  // can no longer disturb the stall figure.
  figures.peak_rss = std::max(figures.peak_rss, resident_bytes());
  std::printf("\n");
  print_load_between(load_before, machine_load());
  if (probe) {
    probe->stop();
    probe->report(stdout, 6);
  }
  figures.lines_per_second = double(lines) / (double(elapsed_ns) / 1e9);
  figures.stall_ms = stalls.longest_ms();
  std::printf("  longest drain %.1f ms; the view painted %d times, its scroll bar %d times\n",
              double(longest_drain_ns) / 1e6, view_paints.paints, bar_paints.paints);

  // Old lines, outside the window: one at random (a page read when not cached), and a page of
  // 100 from a random place.
  std::mt19937_64 random(11);
  // Indexes below this have left the window, so reading them has to go through the store.
  const std::size_t old_end = log.lines().resident_from();
  std::vector<double> single, page;
  bool right = old_end > 0;
  for (int n = 0; n < 200 && old_end > 0; ++n) {
    const std::size_t i = random() % old_end;
    QElapsedTimer t;
    t.start();
    const auto line = log.line(i);
    // The time is taken before the text is compared, so building the expected line does not count.
    single.push_back(double(t.nsecsElapsed()) / 1e6);
    right = right && line && line->message == packet_line(i);
    // Leaves room for a whole page: with 5000 old lines `first` is at most 4899 and the last line
    // read is 4998.
    const std::size_t first = random() % std::max<std::size_t>(1, old_end - 100);
    t.start();
    for (std::size_t k = first; k < first + 100; ++k) right = right && log.line(k).has_value();
    page.push_back(double(t.nsecsElapsed()) / 1e6);
  }
  const auto median = [](std::vector<double>& v) {
    if (v.empty()) return 0.0;
    // Puts only the middle element in place, which is cheaper than a sort but reorders the vector.
    // With 200 samples it picks index 100, the upper of the two middle values.
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  figures.random_line_median_ms = median(single);
  figures.page_median_ms = median(page);
  if (!right) std::printf("  OLD LINES READ BACK WRONG\n");
  std::printf("  window %zu MiB of lines in memory, %zu lines released to the store, event log"
              " holds %zu MiB\n",
              log.lines().memory_bytes() >> 20, old_end, log.memory_bytes() >> 20);
  {
    std::ifstream status("/proc/self/status");
    for (std::string l; std::getline(status, l);) {
      // On Linux these entries split resident memory by kind, such as anonymous and file-backed,
      // which tells heap growth from mapped files.
      if (l.rfind("Rss", 0) == 0) std::printf("  %s\n", l.c_str());
    }
  }
  log.set_listener(nullptr);
  return figures;
}

// The yardstick for run_event_log: the same lines and window size, but the text is built on the
// GUI thread, with no worker and no store.
Figures run_plain_text_edit(QApplication& app) {
  constexpr std::size_t kBatch = 1000;
  QPlainTextEdit edit;
  edit.setReadOnly(true);
  edit.setLineWrapMode(QPlainTextEdit::WidgetWidth);
  edit.resize(1100, 750);
  edit.show();
  QApplication::processEvents();

  const std::size_t before = resident_bytes();
  StallMeter stalls;
  QElapsedTimer clock;
  qint64 elapsed_ns = 0;
  std::size_t next = 0;
  // A std::function, so that the lambda can name itself and post its next batch. It captures
  // locals by reference, which holds because exec() below returns only after the last batch.
  std::function<void()> step = [&] {
    QString batch;
    const std::size_t end = std::min(kLines, next + kBatch);
    for (std::size_t i = next; i < end; ++i) {
      // Newlines go between lines only. appendPlainText starts a new paragraph itself, so a
      // trailing one would add an empty block per batch.
      if (i != next) batch += QLatin1Char('\n');
      batch += QLatin1String("[2024-05-01 10:00:00] ") + QString::fromStdString(packet_line(i));
    }
    edit.appendPlainText(batch);
    next = end;
    if (next < kLines) {
      // Posted instead of looped, so the event loop can paint and run the stall meter's timer
      // between batches.
      QMetaObject::invokeMethod(&edit, step, Qt::QueuedConnection);
    } else {
      QTimer::singleShot(0, &app, [&] {
        elapsed_ns = clock.nsecsElapsed();
        app.quit();
      });
    }
  };
  stalls.start();
  clock.start();
  QMetaObject::invokeMethod(&edit, step, Qt::QueuedConnection);
  app.exec();
  stalls.stop();
  const std::size_t after = resident_bytes();
  // Each line makes one block, so fewer blocks mean lost text. It is reported, but the run goes
  // on.
  if (edit.blockCount() < static_cast<int>(kLines)) {
    std::fprintf(stderr, "QPlainTextEdit holds %d blocks\n", edit.blockCount());
  }
  return Figures{double(kLines) / (double(elapsed_ns) / 1e9), stalls.longest_ms(),
                 double(after - before) / kLines};
}

}  // namespace

int main(int argc, char** argv) {
  // Qt reads this when the QApplication is built, so it has to be set before. A platform chosen by
  // the caller is kept.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int lock_seconds = 30;
  std::size_t long_lines = 0;
  // --probe-stalls [MS]: tell what the GUI thread did in each stall over MS (30) ms.
  int probe_ms = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) != "--probe-stalls") continue;
    // The number is optional: without one, or with one that is not positive, the threshold is 30
    // ms.
    probe_ms = i + 1 < argc && std::atoi(argv[i + 1]) > 0 ? std::atoi(argv[i + 1]) : 30;
  }
  // These options need a value, so the loop stops one short and ignores one given as the last
  // argument. A lock time of 0 is raised to 1 second.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--lock-seconds") lock_seconds = std::max(1, std::atoi(argv[i + 1]));
    if (std::string(argv[i]) == "--long-run") long_lines = std::strtoull(argv[i + 1], nullptr, 10);
  }
  const auto home = std::filesystem::temp_directory_path() /
                    ("kavrelo-bench-" + std::to_string(std::chrono::steady_clock::now()
                                                           .time_since_epoch()
                                                           .count()));
  std::filesystem::create_directories(home);
  // Set before any store is constructed. The folder is deleted at the end with everything in it.
  qputenv("APPDATA", QByteArray::fromStdString(home.string()));
  QApplication app(argc, argv);

  // The long run goes first, so that its memory curve starts from a fresh process.
  LongRunFigures run;
  if (long_lines > 0) {
    std::printf("long run: %zu lines through the event log with its %zu MiB window\n", long_lines,
                kavrelo::EventLog::kWindowBytes >> 20);
    run = run_long(app, long_lines, probe_ms);
  }

  std::printf("event log: %zu lines from a worker thread into a shown LogView and the store\n",
              kLines);
  std::size_t store_bytes = 0;
  const Figures ours = run_event_log(app, store_bytes);
  std::printf("  %.0f lines/s (target >= 300000)\n", ours.lines_per_second);
  std::printf("  longest event-loop stall %.1f ms, longest gap between 5 ms timer turns"
              " (target <= 50)\n", ours.stall_ms);
  std::printf("  resident growth %.0f bytes/line, line store %zu bytes/line (target <= 150)\n",
              ours.bytes_per_line, store_bytes);

  std::printf("QPlainTextEdit: the same lines by appendPlainText in batches of 1000\n");
  const Figures peer = run_plain_text_edit(app);
  std::printf("  %.0f lines/s\n", peer.lines_per_second);
  std::printf("  longest event-loop stall %.1f ms\n", peer.stall_ms);
  std::printf("  resident growth %.0f bytes/line\n", peer.bytes_per_line);

  // The lower bound of 1 byte keeps the memory ratio finite when the QPlainTextEdit run shows no
  // growth.
  std::printf("ratio (event log / QPlainTextEdit): speed %.2fx, memory per line %.2fx\n",
              ours.lines_per_second / peer.lines_per_second,
              ours.bytes_per_line / std::max(1.0, peer.bytes_per_line));

  std::printf("locked store: 20000 lines/s for %d s with the store free, then %d s while another"
              " connection holds BEGIN EXCLUSIVE\n", lock_seconds, lock_seconds);
  const LockFigures locked = run_locked_store(app, lock_seconds);
  // 2950 turns under the lock against 3000 free give 0.98; the lower bound of 1 avoids dividing by
  // zero.
  const double tick_ratio = double(locked.locked_ticks) / std::max(1, locked.free_ticks);
  std::printf("  10 ms timer: %d turns free, %d turns locked, ratio %.2f (target >= 0.90)\n",
              locked.free_ticks, locked.locked_ticks, tick_ratio);
  std::printf("  %zu lines, %zu shown before the lock went, %zu stored then (the free phase's)\n",
              locked.lines, locked.shown_before_unlock, locked.stored_before_unlock);
  std::printf("  all written %.0f ms after the lock went, %s\n", locked.catch_up_ms,
              locked.in_order ? "in order" : "NOT IN ORDER OR INCOMPLETE");

  // Stays true without --long-run, so the verdict then rests on the other targets alone.
  bool long_met = true;
  if (long_lines > 0) {
    std::printf("long run (above), against the QPlainTextEdit figure of this run:\n");
    // The long run came first but is judged only here, because the QPlainTextEdit speed it is held
    // against was measured after it.
    const double ratio = run.lines_per_second / peer.lines_per_second;
    std::printf("  %.0f lines/s, %.2fx the QPlainTextEdit figure above (target >= 4)\n",
                run.lines_per_second, ratio);
    std::printf("  peak resident memory %zu MiB (target < 512)\n", run.peak_rss >> 20);
    std::printf("  longest event-loop stall %.1f ms (target <= 50)\n", run.stall_ms);
    std::printf("  old line at random: median %.2f ms (target <= 1); page of 100: median %.2f ms"
                " (target <= 5)\n", run.random_line_median_ms, run.page_median_ms);
    long_met = ratio >= 4 && (run.peak_rss >> 20) < 512 && run.stall_ms <= 50 &&
               run.random_line_median_ms <= 1 && run.page_median_ms <= 5;
  }

  std::error_code ec;
  // The overload with an error code does not throw, so a file that cannot be deleted does not cost
  // the verdict below.
  std::filesystem::remove_all(home, ec);
  const bool met = long_met && ours.lines_per_second >= 300000 && ours.stall_ms <= 50 &&
                   ours.bytes_per_line <= 150 && tick_ratio >= 0.9 && locked.in_order &&
                   locked.shown_before_unlock == locked.lines;
  // A missed target shows in this text only; the exit status is 0 either way.
  std::printf("%s\n", met ? "targets met" : "TARGETS MISSED");
  return 0;
}
