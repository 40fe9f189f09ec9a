#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "eventlog/database_manager.h"
#include "eventlog/event_log.h"
#include "eventlog/local_time.h"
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

struct Recorder : EventLogListener {
  int appended_calls = 0;
  std::vector<std::string> alerts;
  std::string throw_on;  // an alert message whose map step fails
  void on_lines_appended() override { ++appended_calls; }
  void on_alert_stored(std::string_view message) override {
    alerts.emplace_back(message);
    if (!throw_on.empty() && message == throw_on) throw std::runtime_error("map failed");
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
  EXPECT_FALSE(log.drain());
  EXPECT_EQ(requests, 2);
  EXPECT_EQ(logged_messages(), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(recorder.appended_calls, 2);  // once per drain, not per line

  log.log_alert("e", LogLevel::Info);
  EXPECT_EQ(requests, 3);
  EXPECT_FALSE(log.drain());
  EXPECT_FALSE(log.drain());  // nothing queued: nothing appended, nothing requested
  EXPECT_EQ(recorder.appended_calls, 3);
  EXPECT_EQ(requests, 3);
}

TEST_F(EventLogTest, EachLevelIsStoredAndOnlyAlertsReachTheMapStep) {
  log.log_alert("no level given");
  for (std::size_t l = 0; l < kLogLevelCount; ++l) {
    log.log_alert("level " + std::string(level_text(static_cast<LogLevel>(l))),
                  static_cast<LogLevel>(l));
  }
  drain_all();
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

TEST_F(EventLogTest, LockedStoreLeavesTheDrainsLinesUnstoredAndTheNextDrainStores) {
  {
    RawDb other(home.db_file());
    other.exec("BEGIN IMMEDIATE");
    log.log_alert("ALERTA: during lock 10.0.0.1 -> 10.0.0.2");
    log.log_alert("packet during lock", LogLevel::Tcp);
    EXPECT_FALSE(log.drain());
    other.exec("ROLLBACK");
  }
  EXPECT_EQ(logged_messages().size(), 2u);
  EXPECT_EQ(recorder.appended_calls, 1);  // shown all the same
  EXPECT_TRUE(recorder.alerts.empty());
  EXPECT_TRUE(stored_messages().empty());

  log.log_alert("ALERTA: after lock");
  log.log_alert("packet after lock", LogLevel::Udp);
  EXPECT_FALSE(log.drain());
  EXPECT_EQ(stored_messages(), (std::vector<std::string>{"ALERTA: after lock", "packet after lock"}));
  EXPECT_EQ(recorder.alerts, (std::vector<std::string>{"ALERTA: after lock"}));
  EXPECT_EQ(logged_messages().size(), 4u);
}

TEST_F(EventLogTest, AFailedMapStepEndsOnlyThatLinesMapStep) {
  recorder.throw_on = "first";
  log.log_alert("first");
  log.log_alert("second");
  EXPECT_FALSE(log.drain());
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
  drain_all();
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

}  // namespace
}  // namespace kavrelo
