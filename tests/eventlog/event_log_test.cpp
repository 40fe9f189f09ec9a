#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <span>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "eventlog/database_manager.h"
#include "eventlog/event_log.h"
#include "eventlog/local_time.h"
#include "eventlog/store_writer.h"
#include "tests/store/damaged_file.h"
#include "tests/store/temp_data_home.h"

namespace kavrelo {
namespace {

// prefix followed by n. Built by appending: GCC 12 at -O3 reports a false -Wrestrict on
// "literal" + std::to_string(n), which inserts in front.
std::string numbered(const char* prefix, std::size_t n) {
  std::string text(prefix);
  text += std::to_string(n);
  return text;
}

using test::RawDb;
using test::TempDataHome;

constexpr std::chrono::seconds kSettle{30};  // generous: the machine may be loaded

struct Recorder : EventLogListener {
  int appended_calls = 0;
  std::vector<std::string> alerts;
  std::vector<StoreState> states;
  std::vector<std::string> details;
  std::string throw_on;  // an alert message whose map step fails
  void on_lines_appended() override { ++appended_calls; }
  void on_alert_stored(std::string_view message) override {
    alerts.emplace_back(message);
    if (!throw_on.empty() && message == throw_on) throw std::runtime_error("map failed");
  }
  void on_store_status(const StoreStatus& status) override {
    states.push_back(status.state);
    details.push_back(status.detail);
  }
};

class EventLogTest : public ::testing::Test {
 protected:
  TempDataHome home;
  DatabaseManager store;
  std::atomic<int> requests{0};
  EventLog log{store, [this] { ++requests; }};
  Recorder recorder;

  EventLogTest() { log.set_listener(&recorder); }

  // Messages of the logs table in id order.
  std::vector<std::string> stored_messages() {
    std::vector<std::string> messages;
    for (const auto& row : store.get_logs(1000000)) messages.push_back(row.message);
    std::reverse(messages.begin(), messages.end());
    return messages;
  }
  std::vector<std::string> logged_messages() {
    std::vector<std::string> messages;
    for (std::size_t i = 0; i < log.log_data_size(); ++i) messages.push_back(log.log_data(i).message);
    return messages;
  }
  void drain_all() {
    while (log.drain()) {
    }
  }
  // Everything shown and written, map steps done.
  void settle() {
    ASSERT_TRUE(log.flush(kSettle));
    drain_all();
  }
};

TEST_F(EventLogTest, LinesFromManyThreadsAreAllInsertedInPerThreadOrder) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 5000;
  std::atomic<int> outstanding{0};
  std::atomic<int> most_outstanding{0};
  std::atomic<int> total_requests{0};
  EventLog threaded(store, [&] {
    const int now = ++outstanding;
    ++total_requests;
    int seen = most_outstanding.load();
    while (now > seen && !most_outstanding.compare_exchange_weak(seen, now)) {
    }
  });

  std::atomic<int> finished{0};
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        threaded.log_alert(numbered("t", t) + " " + std::to_string(i),
                           static_cast<LogLevel>(i % kLogLevelCount));
      }
      ++finished;
    });
  }
  // The GUI loop: one drain per posted request, small batches to interleave with producers.
  int drains = 0;
  while (finished < kThreads || outstanding > 0) {
    if (outstanding > 0) {
      --outstanding;
      threaded.drain(97);
      ++drains;
    } else {
      std::this_thread::yield();
    }
  }
  for (auto& p : producers) p.join();
  ASSERT_TRUE(threaded.flush(kSettle));
  // The store thread asks for drains too (its outcomes); still never two at once.
  while (outstanding > 0) {
    --outstanding;
    threaded.drain();
    ++drains;
  }

  EXPECT_EQ(most_outstanding.load(), 1) << "a drain was requested while one was pending";
  EXPECT_EQ(total_requests.load(), drains);
  EXPECT_EQ(threaded.queued(), 0u);
  ASSERT_EQ(threaded.log_data_size(), std::size_t{kThreads * kPerThread});

  std::vector<int> next(kThreads, 0);
  for (std::size_t i = 0; i < threaded.log_data_size(); ++i) {
    const LogEntry e = threaded.log_data(i);
    const int t = e.message[1] - '0';
    ASSERT_EQ(e.message, numbered("t", t) + " " + std::to_string(next[t]));
    ASSERT_EQ(e.level, static_cast<LogLevel>(next[t] % kLogLevelCount));
    ++next[t];
  }
  // Stored in the same order, each with its level's text.
  const auto rows = store.get_logs(1000000);
  ASSERT_EQ(rows.size(), threaded.log_data_size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const LogEntry e = threaded.log_data(rows.size() - 1 - i);
    ASSERT_EQ(rows[i].message, e.message);
    ASSERT_EQ(rows[i].level, level_text(e.level));
    ASSERT_EQ(rows[i].timestamp, e.timestamp);
  }
}

TEST_F(EventLogTest, RequestsADrainOnlyWhenTheQueueTurnsNonEmpty) {
  log.log_alert("a", LogLevel::Info);
  log.log_alert("b", LogLevel::Info);
  log.log_alert("c", LogLevel::Info);
  EXPECT_EQ(requests, 1);
  EXPECT_TRUE(logged_messages().empty()) << "log_alert inserted on the calling thread";

  EXPECT_TRUE(log.drain(2));  // one line left: the drain asks for the next turn itself
  EXPECT_EQ(requests, 2);
  log.log_alert("d", LogLevel::Info);  // a drain is already pending
  EXPECT_EQ(requests, 2);
  settle();
  EXPECT_EQ(logged_messages(), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(stored_messages(), logged_messages());

  // Settled: nothing is pending, so a drain finds nothing and asks for nothing.
  const int settled = requests;
  const int appended = recorder.appended_calls;
  EXPECT_FALSE(log.drain());
  EXPECT_EQ(requests, settled);
  EXPECT_EQ(recorder.appended_calls, appended);  // nothing appended, nothing announced
  log.log_alert("e", LogLevel::Info);
  EXPECT_EQ(requests, settled + 1);
  log.drain();
  EXPECT_EQ(recorder.appended_calls, appended + 1);  // once per drain, not per line
  settle();
  EXPECT_EQ(stored_messages().size(), 5u);
}

TEST_F(EventLogTest, EachLevelIsStoredAndOnlyAlertsReachTheMapStep) {
  log.log_alert("no level given");
  for (std::size_t l = 0; l < kLogLevelCount; ++l) {
    log.log_alert("level " + std::string(level_text(static_cast<LogLevel>(l))),
                  static_cast<LogLevel>(l));
  }
  settle();
  ASSERT_EQ(log.log_data_size(), 1 + kLogLevelCount);
  EXPECT_EQ(log.log_data(0).level, LogLevel::Alert);
  const auto rows = store.get_logs(100);
  ASSERT_EQ(rows.size(), 1 + kLogLevelCount);
  EXPECT_EQ(rows.back().level, "alert");
  EXPECT_EQ(rows.back().message, "no level given");
  for (std::size_t l = 0; l < kLogLevelCount; ++l) {
    EXPECT_EQ(rows[kLogLevelCount - 1 - l].level, level_text(static_cast<LogLevel>(l)));
  }
  EXPECT_EQ(recorder.alerts, (std::vector<std::string>{"no level given", "level alert"}));
}

TEST_F(EventLogTest, StampsTheLocalTimeOfTheInsertion) {
  log.log_alert("queued early", LogLevel::Info);
  const std::time_t called = std::time(nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const std::string earliest = format_local_time(std::time(nullptr));
  drain_all();
  const std::string latest = format_local_time(std::time(nullptr));
  const std::string stamp = log.log_data(0).timestamp;
  ASSERT_EQ(stamp.size(), 19u) << stamp;
  EXPECT_GT(stamp, format_local_time(called)) << "stamped at the call, not at the insertion";
  EXPECT_GE(stamp, earliest);
  EXPECT_LE(stamp, latest);
  // "%Y-%m-%d %H:%M:%S"
  for (std::size_t i : {4u, 7u}) EXPECT_EQ(stamp[i], '-');
  EXPECT_EQ(stamp[10], ' ');
  for (std::size_t i : {13u, 16u}) EXPECT_EQ(stamp[i], ':');
}

TEST_F(EventLogTest, LinesMetByALockAreShownAtOnceAndWrittenInOrderWhenItGoes) {
  RawDb other(home.db_file());
  other.exec("BEGIN EXCLUSIVE");
  log.log_alert("ALERTA: during lock 10.0.0.1 -> 10.0.0.2");
  log.log_alert("packet during lock", LogLevel::Tcp);
  const auto started = std::chrono::steady_clock::now();
  drain_all();
  // The drain handed the batch over and returned: it did not wait for the lock.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  log.log_alert("ALERTA: still locked");
  log.log_alert("packet still locked", LogLevel::Udp);
  drain_all();
  EXPECT_EQ(logged_messages().size(), 4u);
  EXPECT_GE(recorder.appended_calls, 1);  // shown all the same
  EXPECT_EQ(log.pending_store_lines(), 4u);
  EXPECT_FALSE(log.flush(std::chrono::milliseconds(300))) << "flush claims a locked write";
  EXPECT_TRUE(recorder.alerts.empty()) << "map step before the line was written";
  EXPECT_TRUE(stored_messages().empty());

  other.exec("ROLLBACK");
  settle();
  EXPECT_EQ(stored_messages(), logged_messages());
  EXPECT_EQ(recorder.alerts,
            (std::vector<std::string>{"ALERTA: during lock 10.0.0.1 -> 10.0.0.2",
                                      "ALERTA: still locked"}));
  EXPECT_EQ(log.unstored_lines(), 0u);
  EXPECT_EQ(log.pending_store_lines(), 0u);
  EXPECT_EQ(log.store_status().state, StoreState::Ok);
}

TEST_F(EventLogTest, ALongLockMakesTheStoreWaitingUntilItCatchesUp) {
  RawDb other(home.db_file());
  other.exec("BEGIN EXCLUSIVE");
  const auto logged_at = std::chrono::steady_clock::now();
  log.log_alert("during lock", LogLevel::Info);
  drain_all();
  if (std::chrono::steady_clock::now() - logged_at < std::chrono::seconds(1)) {
    EXPECT_EQ(log.store_status().state, StoreState::Ok);  // a moment's delay is no news
  }
  const auto deadline = std::chrono::steady_clock::now() + kSettle;
  while (log.store_status().state != StoreState::Waiting &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    log.drain();
  }
  ASSERT_EQ(log.store_status().state, StoreState::Waiting);
  EXPECT_GE(std::chrono::steady_clock::now() - (deadline - kSettle), StoreWriter::kWaitingAfter);
  other.exec("ROLLBACK");
  settle();
  EXPECT_EQ(log.store_status().state, StoreState::Ok);
  EXPECT_EQ(recorder.states, (std::vector<StoreState>{StoreState::Waiting, StoreState::Ok}));
  EXPECT_EQ(stored_messages(), (std::vector<std::string>{"during lock"}));
  // Waiting is not failing: no line about it.
  EXPECT_EQ(logged_messages(), (std::vector<std::string>{"during lock"}));
}

TEST_F(EventLogTest, ABatchGivenUpForARealErrorStaysShownAndIsSaid) {
  RawDb raw(home.db_file());
  raw.exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON logs WHEN NEW.message LIKE '%boom%' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  log.log_alert("before", LogLevel::Info);
  settle();
  log.log_alert("ALERTA: boom 10.0.0.1", LogLevel::Alert);
  log.log_alert("beside boom", LogLevel::Tcp);
  settle();
  settle();  // the report line
  ASSERT_FALSE(recorder.states.empty());
  EXPECT_EQ(recorder.states[0], StoreState::Failing);
  EXPECT_NE(recorder.details[0].find("refused"), std::string::npos) << recorder.details[0];

  const auto logged = logged_messages();
  ASSERT_EQ(logged.size(), 4u);
  EXPECT_EQ(logged[3].rfind("ERROR_CRITICO: ", 0), 0u) << logged[3];
  EXPECT_NE(logged[3].find(home.db_file().string()), std::string::npos) << logged[3];
  EXPECT_NE(logged[3].find("refused"), std::string::npos) << logged[3];
  // The report line itself could be written, which ends the failure; the refused batch was
  // not, and its alert got no map step.
  EXPECT_EQ(stored_messages(), (std::vector<std::string>{"before", logged[3]}));
  EXPECT_EQ(log.unstored_lines(), 2u);
  EXPECT_EQ(recorder.alerts, (std::vector<std::string>{logged[3]}));
  EXPECT_EQ(log.store_status().state, StoreState::Ok);
  EXPECT_EQ(recorder.states, (std::vector<StoreState>{StoreState::Failing, StoreState::Ok}));
}

// A preparer's work for the alerts of a written batch: their messages.
struct PreparedAlerts : AlertWork {
  std::vector<std::string> messages;
};

// The hand-over of a batch's alerts to a preparer off the GUI thread: one call per batch
// holding alerts, only its alerts, in order; the listener gets each written batch's work in
// the order of the batches, and the lines whose preparer gave nothing go one by one as without
// a preparer. A batch given up gets no map step either way.
TEST_F(EventLogTest, BatchesAlertsArePreparedOffTheGuiThreadInOrder) {
  struct Listener : Recorder {
    std::vector<std::string> steps;  // "work: ..." or "line: ..." in the order received
    void on_alert_stored(std::string_view message) override {
      steps.push_back("line: " + std::string(message));
    }
    void on_alerts_stored(AlertWork& work) override {
      for (const auto& message : dynamic_cast<PreparedAlerts&>(work).messages) {
        steps.push_back("work: " + message);
      }
    }
  } listener;
  log.set_listener(&listener);
  std::mutex mutex;
  std::vector<std::vector<std::string>> calls;  // guarded by mutex
  bool on_gui_thread = false;                    // guarded by mutex
  const auto gui_thread = std::this_thread::get_id();
  log.set_alert_preparer([&](std::span<const std::string_view> alerts) -> std::unique_ptr<AlertWork> {
    auto work = std::make_unique<PreparedAlerts>();
    work->messages.assign(alerts.begin(), alerts.end());
    {
      const std::lock_guard lock(mutex);
      calls.push_back(work->messages);
      on_gui_thread = on_gui_thread || std::this_thread::get_id() == gui_thread;
    }
    if (alerts.front() == "throws") throw std::runtime_error("preparer failed");
    if (alerts.front() == "nothing") return nullptr;
    return work;
  });
  RawDb raw(home.db_file());
  raw.exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON logs WHEN NEW.message LIKE '%boom%' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");

  const struct {
    std::vector<std::pair<const char*, LogLevel>> lines;  // one batch
  } batches[] = {
      {{{"a1", LogLevel::Alert}, {"packet", LogLevel::Tcp}, {"a2", LogLevel::Alert}}},
      {{{"boom", LogLevel::Alert}}},
      {{{"nothing", LogLevel::Alert}, {"after nothing", LogLevel::Alert}}},
      {{{"info only", LogLevel::Info}}},
      {{{"throws", LogLevel::Alert}}},
      {{{"a3", LogLevel::Alert}}},
  };
  for (const auto& batch : batches) {
    for (const auto& [message, level] : batch.lines) log.log_alert(message, level);
    settle();
  }
  const auto logged = logged_messages();
  // The refused batch's report line follows it, in a batch of its own.
  ASSERT_EQ(logged.size(), 10u);
  const std::string report = logged[4];
  ASSERT_EQ(report.rfind("ERROR_CRITICO: ", 0), 0u) << report;

  const std::lock_guard lock(mutex);
  EXPECT_FALSE(on_gui_thread);
  // A batch given up may be refused before the preparer came to it: whether it was prepared
  // is a race, and nothing of it shows either way.
  std::erase(calls, std::vector<std::string>{"boom"});
  EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{
                       {"a1", "a2"}, {report}, {"nothing", "after nothing"}, {"throws"},
                       {"a3"}}));
  EXPECT_EQ(listener.steps,
            (std::vector<std::string>{"work: a1", "work: a2", "work: " + report, "line: nothing",
                                      "line: after nothing", "line: throws", "work: a3"}));

  // Without a preparer again: every alert one by one.
  log.set_alert_preparer({});
  log.log_alert("a4", LogLevel::Alert);
  settle();
  EXPECT_EQ(listener.steps.back(), "line: a4");
  EXPECT_EQ(calls.size(), 5u);
  log.set_listener(&recorder);
}

TEST_F(EventLogTest, SharedTransactionsGiveUpOnlyTheFaultyBatch) {
  RawDb raw(home.db_file());
  raw.exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON logs WHEN NEW.message = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // Batches pile up behind a lock, so that the store thread writes them together.
  RawDb other(home.db_file());
  other.exec("BEGIN EXCLUSIVE");
  for (const char* batch : {"one", "boom", "three"}) {
    log.log_alert(batch, LogLevel::Info);
    log.drain();
  }
  other.exec("ROLLBACK");
  settle();
  settle();  // the report line
  const auto stored = stored_messages();
  ASSERT_GE(stored.size(), 2u);
  EXPECT_EQ(stored[0], "one");
  EXPECT_EQ(stored[1], "three");
  EXPECT_EQ(log.unstored_lines(), 1u);
  // The store was working again by the time the GUI thread heard of the refused batch; the
  // failure is said all the same, once.
  const auto logged = logged_messages();
  ASSERT_EQ(logged.size(), 4u);
  EXPECT_EQ(logged[3].rfind("ERROR_CRITICO: ", 0), 0u) << logged[3];
  EXPECT_NE(logged[3].find("refused"), std::string::npos) << logged[3];
}

TEST_F(EventLogTest, ExceptionsAnywhereInADrainNeitherStopNorRepeatIt) {
  struct Throwing : Recorder {
    int throws_left = 3;
    void on_lines_appended() override {
      ++appended_calls;
      if (throws_left-- > 0) throw 42;  // not even a std::exception
    }
    void on_alert_stored(std::string_view message) override {
      Recorder::on_alert_stored(message);
      throw std::bad_alloc();
    }
    void on_store_status(const StoreStatus&) override { throw std::logic_error("indicator"); }
  } throwing;
  log.set_listener(&throwing);
  // A task of another table that fails on the store thread leaves it running.
  log.post_store_task([](DatabaseManager&) { throw std::runtime_error("task failed"); });
  log.post_store_task([](DatabaseManager&) { throw 7; });

  std::vector<std::string> expected;
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 3; ++i) {
      expected.push_back("ALERTA: " + std::to_string(round) + "." + std::to_string(i));
      log.log_alert(expected.back());
    }
    const int before = requests;
    EXPECT_NO_THROW(log.drain(2));
    EXPECT_GT(requests, before) << "the drain did not ask for its remaining line";
    EXPECT_NO_THROW(drain_all());
  }
  ASSERT_TRUE(log.flush(kSettle));
  EXPECT_NO_THROW(drain_all());
  EXPECT_EQ(logged_messages(), expected);
  EXPECT_EQ(stored_messages(), expected);
  EXPECT_EQ(throwing.alerts, expected);
  EXPECT_EQ(log.queued(), 0u);
  EXPECT_EQ(log.dropped_lines(), 0u);
}

TEST_F(EventLogTest, FlushShowsAndWritesEverythingQueued) {
  std::thread producer([this] {
    for (int i = 0; i < 50000; ++i) log.log_alert("linea " + std::to_string(i), LogLevel::Udp);
  });
  producer.join();
  ASSERT_TRUE(log.flush(std::chrono::steady_clock::now() + kSettle));
  EXPECT_EQ(log.queued(), 0u);
  EXPECT_EQ(log.log_data_size(), 50000u);
  EXPECT_EQ(log.pending_store_lines(), 0u);
  EXPECT_EQ(stored_messages().size(), 50000u);
  EXPECT_EQ(stored_messages().back(), "linea 49999");
}

TEST_F(EventLogTest, AFailedMapStepEndsOnlyThatLinesMapStep) {
  recorder.throw_on = "first";
  log.log_alert("first");
  log.log_alert("second");
  settle();
  EXPECT_EQ(recorder.alerts, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(stored_messages(), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(recorder.appended_calls, 1);
}

TEST_F(EventLogTest, HistoryShowsTheFiftyNewestOldestFirstAndStaysOutOfLogData) {
  for (int i = 1; i <= 120; ++i) {
    store.add_log("2024-05-01 10:00:00", i == 110 ? "debug" : "alert", numbered("m", i));
  }
  log.load_historical_logs();
  const LogLines& lines = log.lines();
  ASSERT_EQ(lines.size(), 50u);
  for (std::size_t i = 0; i < 50; ++i) EXPECT_EQ(lines[i].message, numbered("m", 71 + i));
  EXPECT_EQ(lines[39].level, std::nullopt);  // m110: a level of another program
  EXPECT_EQ(lines[39].level_text, "debug");
  EXPECT_EQ(lines[0].level, LogLevel::Alert);
  EXPECT_EQ(log.log_data_size(), 0u);
  EXPECT_TRUE(recorder.alerts.empty());
  EXPECT_EQ(recorder.appended_calls, 1);

  log.log_alert("new line", LogLevel::Info);
  settle();
  ASSERT_EQ(lines.size(), 51u);
  EXPECT_EQ(lines[50].message, "new line");
  ASSERT_EQ(log.log_data_size(), 1u);
  EXPECT_EQ(log.log_data(0).message, "new line");
  EXPECT_EQ(stored_messages().size(), 121u);  // history is not stored again
}

// The way out: a flush inserts and stores every queued line, in order, in as many drains as
// it takes, while a producer is still adding lines; a deadline already passed leaves them.
TEST_F(EventLogTest, FlushStoresEveryQueuedLineWithinItsDeadline) {
  constexpr int kLines = 300000;  // several drains' worth
  for (int i = 0; i < kLines / 2; ++i) log.log_alert(numbered("a", i), LogLevel::Udp);
  std::thread producer([&] {
    for (int i = kLines / 2; i < kLines; ++i) log.log_alert(numbered("a", i), LogLevel::Udp);
  });
  producer.join();
  EXPECT_FALSE(log.flush(std::chrono::steady_clock::now() - std::chrono::seconds(1)));
  EXPECT_EQ(log.log_data_size(), 0u);
  EXPECT_EQ(log.queued(), static_cast<std::size_t>(kLines));

  EXPECT_TRUE(log.flush(std::chrono::steady_clock::now() + std::chrono::minutes(2)));
  EXPECT_EQ(log.queued(), 0u);
  const std::vector<std::string> stored = stored_messages();
  ASSERT_EQ(stored.size(), static_cast<std::size_t>(kLines));
  for (int i = 0; i < kLines; i += 9973) EXPECT_EQ(stored[i], numbered("a", i));
  EXPECT_EQ(stored.back(), numbered("a", kLines - 1));
  EXPECT_EQ(logged_messages(), stored);
  EXPECT_GE(recorder.appended_calls, 1);
}

TEST_F(EventLogTest, EmptyOrMissingHistoryShowsNothing) {
  log.load_historical_logs();
  EXPECT_EQ(log.lines().size(), 0u);
  EXPECT_EQ(recorder.appended_calls, 0);

  TempDataHome other_home;
  DatabaseManager other_store;
  RawDb(other_home.db_file()).exec("DROP TABLE logs");
  EventLog other(other_store, [] {});
  other.load_historical_logs();
  EXPECT_EQ(other.lines().size(), 0u);
}

TEST_F(EventLogTest, EveryWrittenLineKnowsItsRowAndReadsBackFromIt) {
  RawDb raw(home.db_file());
  raw.exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON logs WHEN NEW.message = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  store.add_log("2024-05-01 10:00:00", "info", "older row");
  log.load_historical_logs();
  for (const char* batch : {"a", "b", "boom", "c"}) {
    for (int i = 0; i < 3; ++i) log.log_alert(std::string(batch) + std::to_string(i), LogLevel::Udp);
    if (std::string(batch) == "boom") log.log_alert("boom", LogLevel::Udp);
    settle();
  }
  std::size_t stored = 0;
  for (std::size_t i = 0; i < log.log_data_size(); ++i) {
    const LogEntry entry = log.log_data(i);
    const auto id = log.stored_id(i);
    if (entry.message.rfind("boom", 0) == 0) {
      EXPECT_EQ(id, std::nullopt) << entry.message;  // its batch was given up
      continue;
    }
    ASSERT_TRUE(id.has_value()) << entry.message;
    const auto rows = store.get_logs_by_id(*id, 1);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, *id);
    EXPECT_EQ(rows[0].message, entry.message);
    EXPECT_EQ(rows[0].timestamp, entry.timestamp);
    EXPECT_EQ(rows[0].level, level_text(entry.level));
    ++stored;
  }
  EXPECT_EQ(stored, 10u);  // a, b, c and the report of the refused batch
  // A page read gives the rows in id order from the first asked for.
  const auto page = store.get_logs_by_id(1, 4);
  ASSERT_EQ(page.size(), 4u);
  EXPECT_EQ(page[0].message, "older row");
  EXPECT_EQ(page[1].message, "a0");
  EXPECT_EQ(page[3].message, "a2");
}

TEST(EventLogDamagedFileTest, UnwritableSequenceTableIsShownAndSaidOnce) {
  TempDataHome home;
  {
    DatabaseManager store;
    for (int i = 1; i <= 60; ++i) store.add_log("2024-05-01 10:00:00", "tcp", numbered("m", i));
  }
  test::damage_root_page(home.db_file(), "sqlite_sequence");

  DatabaseManager store;
  std::atomic<int> requests{0};
  EventLog log(store, [&] { ++requests; });
  Recorder recorder;
  log.set_listener(&recorder);
  log.load_historical_logs();  // the logs table itself is whole: the history shows
  ASSERT_EQ(log.lines().size(), 50u);
  EXPECT_EQ(log.lines()[49].message, "m60");

  for (int batch = 0; batch < 3; ++batch) {
    log.log_alert("ALERTA: linea " + std::to_string(batch));
    ASSERT_TRUE(log.flush(kSettle));
    while (log.drain()) {
    }
  }
  ASSERT_TRUE(log.flush(kSettle));
  EXPECT_EQ(log.store_status().state, StoreState::Failing);
  EXPECT_EQ(recorder.states, (std::vector<StoreState>{StoreState::Failing}));
  std::vector<std::string> reports;
  for (std::size_t i = 0; i < log.log_data_size(); ++i) {
    const LogEntry entry = log.log_data(i);
    if (entry.message.rfind("ERROR_CRITICO: ", 0) == 0) reports.push_back(entry.message);
  }
  ASSERT_EQ(reports.size(), 1u) << "one line for the failure, not one per batch";
  EXPECT_NE(reports[0].find(home.db_file().string()), std::string::npos) << reports[0];
  EXPECT_EQ(log.log_data_size(), 4u);  // the three lines and the report, all shown
  EXPECT_EQ(log.unstored_lines(), 4u);
  EXPECT_TRUE(recorder.alerts.empty());
  EXPECT_EQ(store.get_logs(100).size(), 60u);
}

// A long run in a deliberately small window: old lines are released once written and read
// back from the store, refused ones are kept, and memory stays near the window's size.
TEST(EventLogWindowTest, AFewMillionLinesInASmallWindowReadBackInOrder) {
  TempDataHome home;
  DatabaseManager store;
  for (int i = 0; i < 60; ++i) store.add_log("2024-05-01 10:00:00", "tcp", "historia " + std::to_string(i));
  RawDb raw(home.db_file());
  raw.exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON logs WHEN NEW.message LIKE 'rechazada%' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  constexpr std::size_t kWindow = std::size_t{4} << 20;
  constexpr std::size_t kLines = 2000000;
  constexpr std::size_t kRefusedFrom = 700000, kRefusedTo = 710000;  // a refused stretch
  constexpr std::size_t kLockFrom = 1200000, kLockTo = 1300000;      // a lock meanwhile
  const auto message = [&](std::size_t i) {
    return std::string(i >= kRefusedFrom && i < kRefusedTo ? "rechazada " : "linea ") +
           std::to_string(i) + " 10.0.0." + std::to_string(i % 250);
  };
  EventLog log(store, [] {}, kWindow);
  log.load_historical_logs();

  std::size_t most_memory = 0;
  std::unique_ptr<RawDb> locker;
  for (std::size_t i = 0; i < kLines;) {
    if (i == kLockFrom) {
      locker = std::make_unique<RawDb>(home.db_file());
      locker->exec("BEGIN EXCLUSIVE");
    }
    if (i == kLockTo) locker.reset();  // rolls back, the writes catch up
    for (std::size_t k = 0; k < 20000; ++k, ++i) {
      log.log_alert(message(i), i % 2 ? LogLevel::Tcp : LogLevel::Udp);
    }
    if (locker) {
      while (log.drain()) {
      }
      continue;  // held up lines stay in memory until written
    }
    ASSERT_TRUE(log.flush(kSettle));
    most_memory = std::max(most_memory, log.lines().memory_bytes());
  }
  ASSERT_TRUE(log.flush(kSettle));
  ASSERT_EQ(log.log_data_size(), kLines + 1);  // and the report of the refused stretch
  // Whole batches are given up: the refused lines and those that shared their transactions.
  EXPECT_GE(log.unstored_lines(), kRefusedTo - kRefusedFrom);
  EXPECT_LT(log.unstored_lines(), kRefusedTo - kRefusedFrom + 2 * EventLog::kMaxDrainLines);
  EXPECT_GT(log.lines().resident_from(), kLines / 2) << "nothing was released";
  // The window's memory follows its size, not the run (the run's lines take some 80 MB): a
  // chunk and a record block over it, and the few released buffers kept for reuse.
  EXPECT_LT(most_memory, kWindow + (std::size_t{8} << 20)) << most_memory;
  // With the kept lines (the refused batches) and the cached pages.
  EXPECT_LT(log.memory_bytes(), kWindow + (std::size_t{24} << 20)) << log.memory_bytes();

  // History rows first, then every line of the run, in order.
  ASSERT_EQ(log.size(), 50 + kLines + 1);
  EXPECT_EQ(log.line(0)->message, "historia 10");
  EXPECT_EQ(log.line(49)->message, "historia 59");
  std::size_t reports = 0;
  std::size_t report_before = kLines;  // the run's line the report stands before
  for (std::size_t i = 0, expected = 0; i < log.log_data_size(); ++i) {
    const LogEntry entry = log.log_data(i);
    if (entry.message.rfind("ERROR_CRITICO: ", 0) == 0) {
      ++reports;
      report_before = expected;
      continue;
    }
    ASSERT_EQ(entry.message, message(expected)) << "line " << i;
    ASSERT_EQ(entry.level, expected % 2 ? LogLevel::Tcp : LogLevel::Udp) << "line " << i;
    ASSERT_EQ(entry.timestamp.size(), 19u) << "line " << i;
    ++expected;
  }
  EXPECT_EQ(reports, 1u);
  // Random access anywhere, as the view does it.
  std::mt19937 random(7);
  for (int n = 0; n < 2000; ++n) {
    const std::size_t i = random() % kLines;
    const std::size_t index = 50 + i + (i >= report_before ? 1 : 0);
    const auto line = log.line(index);
    ASSERT_TRUE(line.has_value()) << index;
    ASSERT_EQ(line->message, message(i));
  }
}

}  // namespace
}  // namespace kavrelo
