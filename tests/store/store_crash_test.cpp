// A process killed (SIGKILL) while it logs a flood: what it had committed is all there, the file
// is whole, and the next start shows the history.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "eventlog/database_manager.h"
#include "eventlog/event_log.h"
#include "tests/store/temp_data_home.h"

namespace kavrelo {
namespace {

using test::RawDb;
using test::TempDataHome;

// The child: floods numbered lines through an event log and, after each drain, writes to `out`
// how many lines are known to be committed. Never returns.
[[noreturn]] void flood_until_killed(int out) {
  try {
    DatabaseManager store;
    EventLog log(store, [] {});
    std::uint64_t next = 0;
    for (;;) {
      for (int i = 0; i < 500; ++i) {
        log.log_alert("flood " + std::to_string(next++), LogLevel::Udp);
      }
      log.drain();
      const std::uint64_t committed =
          log.log_data_size() - log.pending_store_lines() - log.unstored_lines();
      if (write(out, &committed, sizeof committed) != sizeof committed) _exit(3);
    }
  } catch (...) {
    _exit(2);
  }
}

TEST(StoreCrashTest, KillDuringAFloodLosesOnlyWhatWasNotCommitted) {
  TempDataHome home;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    flood_until_killed(fds[1]);
  }
  close(fds[1]);
  fcntl(fds[0], F_SETFL, O_NONBLOCK);

  // Kill it in the middle of the flood, once a good number of lines is committed.
  std::uint64_t committed = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (committed < 40000 && std::chrono::steady_clock::now() < deadline) {
    std::uint64_t value = 0;
    const ssize_t got = read(fds[0], &value, sizeof value);
    if (got == sizeof value) {
      committed = value;
    } else if (got == 0) {
      break;  // the child ended by itself
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(fds[0]);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the flood ended by itself, status " << status;
  ASSERT_GE(committed, 40000u) << "the flood was too slow to be killed in its middle";

  RawDb raw(home.db_file());
  EXPECT_EQ(raw.scalar("PRAGMA integrity_check"), "ok");
  // The rows are the first lines of the flood, without a gap: only a tail can be missing,
  // and never a line that was known to be committed.
  const std::uint64_t rows = std::stoull(raw.scalar("SELECT count(*) FROM logs"));
  EXPECT_GE(rows, committed);
  EXPECT_EQ(raw.scalar("SELECT min(id) FROM logs"), "1");
  EXPECT_EQ(raw.scalar("SELECT max(id) FROM logs"), std::to_string(rows));
  EXPECT_EQ(raw.scalar("SELECT count(*) FROM logs WHERE message <> 'flood ' || (id - 1)"), "0");

  // The next start shows the newest rows as its history.
  DatabaseManager store;
  EventLog log(store, [] {});
  log.load_historical_logs();
  ASSERT_EQ(log.lines().size(), 50u);
  EXPECT_EQ(log.lines()[0].message, "flood " + std::to_string(rows - 50));
  EXPECT_EQ(log.lines()[49].message, "flood " + std::to_string(rows - 1));
}

}  // namespace
}  // namespace kavrelo
