/*
 * Exercises DatabaseManager against real SQLite files and checks the result both through its own
 * calls and through RawDb, a second connection that sees what is really stored. The link between
 * test and store is the APPDATA variable: a TempDataHome sets it to a fresh folder, and a store
 * built afterwards puts its file there. So the home must exist before the store, and a test that
 * needs several empty stores makes a new home for each. Failures are provoked from outside, by
 * triggers, locks, schema changes or damaged files, and are expected as StoreError or, for some
 * reads, as an empty history.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "eventlog/database_manager.h"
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

// The fixture is built before the test body and destroyed after it, so APPDATA is set before a
// store opens, and stores local to the body are closed before the folder is removed.
class StoreTest : public ::testing::Test {
 protected:
  TempDataHome home;

  // Rows "m1".."m{n}" with the timestamps of a few seconds, stored one by one.
  static void add_numbered(DatabaseManager& store, int n) {
    for (int i = 1; i <= n; ++i) {
      // Odd rows are "tcp", even ones "alert". The seconds digit wraps at ten: m9 is stamped
      // 10:00:09 but m10 is stamped 10:00:00, so from ten rows on timestamp order differs from
      // insertion order.
      store.add_log("2024-05-01 10:00:0" + std::to_string(i % 10), i % 2 ? "tcp" : "alert",
                    numbered("m", i));
    }
  }
};

// (name, type, pk) of a table's columns, as the file holds them.
std::vector<std::string> columns_of(RawDb& db, const std::string& table) {
  std::vector<std::string> columns;
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db.get(), ("PRAGMA table_info(" + table + ")").c_str(), -1, &stmt, nullptr);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    columns.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1))) +
                      " " + reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2)) + " " +
                      std::to_string(sqlite3_column_int(stmt, 5)));
  }
  sqlite3_finalize(stmt);
  return columns;
}

TEST_F(StoreTest, FirstStartCreatesFolderFileAndBothTables) {
  const auto appdata = home.root() / "not" / "there";
  // Replaces the folder the fixture had set. Two levels of the new path do not exist yet, so the
  // store has to create the whole chain.
  test::set_env("APPDATA", appdata.string());
  DatabaseManager store;

  EXPECT_EQ(store.data_dir(), (appdata / "Kavrelo").string());
  EXPECT_EQ(store.db_path(), (appdata / "Kavrelo" / "security_log.db").string());
  ASSERT_TRUE(std::filesystem::is_regular_file(store.db_path()));
  EXPECT_TRUE(store.get_logs().empty());

  RawDb raw(store.db_path());
  EXPECT_EQ(columns_of(raw, "logs"),
            (std::vector<std::string>{"id INTEGER 1", "timestamp TEXT 0", "level TEXT 0",
                                      "message TEXT 0"}));
  EXPECT_EQ(columns_of(raw, "blocked_ips"),
            (std::vector<std::string>{"ip TEXT 1", "reason TEXT 0", "timestamp TEXT 0",
                                      "unblock_time TEXT 0"}));
  // WAL mode is recorded in the database file itself, which is why a different connection can see
  // that the store chose it.
  EXPECT_EQ(raw.scalar("PRAGMA journal_mode"), "wal");
}

TEST_F(StoreTest, ReopenKeepsRowsAndIdsAreNeverReused) {
  {
    DatabaseManager store;
    add_numbered(store, 3);
  }
  {
    // The first store is closed by now, and the row removed is the one with the highest id. That
    // is the case where a plain INTEGER PRIMARY KEY would hand out 3 again, since it takes the
    // largest existing id plus one.
    RawDb raw(home.db_file());
    raw.exec("DELETE FROM logs WHERE id = 3");
  }
  DatabaseManager store;
  ASSERT_EQ(store.get_logs().size(), 2u);
  store.add_log("2024-05-02 00:00:00", "info", "after restart");
  RawDb raw(home.db_file());
  // Getting 4 shows that the highest id ever used is remembered in the file, across both the
  // deletion and the reopening.
  EXPECT_EQ(raw.scalar("SELECT id FROM logs WHERE message = 'after restart'"), "4");
  EXPECT_EQ(raw.scalar("SELECT group_concat(message) FROM logs ORDER BY id"),
            "m1,m2,after restart");
}

TEST_F(StoreTest, GetLogsGivesTheNewestRowsHighestIdFirst) {
  struct Case {
    int stored;
    int limit;
    int expected_count;
  };
  for (const Case c : {Case{0, 50, 0}, Case{10, 50, 10}, Case{10, 10, 10}, Case{10, 3, 3},
                       Case{120, 50, 50}, Case{120, 100, 100}}) {
    SCOPED_TRACE("stored " + std::to_string(c.stored) + ", limit " + std::to_string(c.limit));
    // Points APPDATA at a new folder, so each case starts from an empty database. It is declared
    // before the store so that it is destroyed after it.
    TempDataHome own;
    DatabaseManager store;
    add_numbered(store, c.stored);
    const auto rows = store.get_logs(c.limit);
    ASSERT_EQ(static_cast<int>(rows.size()), c.expected_count);
    for (int i = 0; i < c.expected_count; ++i) {
      // Newest first: with 120 stored and a limit of 50, rows[0] is m120 and rows[49] is m71.
      EXPECT_EQ(rows[i].message, numbered("m", c.stored - i));
    }
  }
}

TEST_F(StoreTest, DefaultLimitIsOneHundred) {
  DatabaseManager store;
  add_numbered(store, 120);
  EXPECT_EQ(store.get_logs().size(), 100u);
}

// The last row stored carries the oldest stamp and must still come first, and the two rows with
// equal stamps must come out in reverse order of insertion.
TEST_F(StoreTest, RowsAreOrderedByIdNotByTimestamp) {
  DatabaseManager store;
  store.add_log("2024-05-01 10:00:00", "tcp", "first");
  store.add_log("2024-05-01 10:00:00", "udp", "second");
  store.add_log("2023-01-01 00:00:00", "info", "third, older stamp");
  const auto rows = store.get_logs(10);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].message, "third, older stamp");
  EXPECT_EQ(rows[1].message, "second");
  EXPECT_EQ(rows[1].level, "udp");
  EXPECT_EQ(rows[2].message, "first");
  EXPECT_EQ(rows[2].timestamp, "2024-05-01 10:00:00");
}

// Text that would break a statement built by concatenation must come back byte for byte, through
// both add_log and add_logs. The last message is given its length, 10, because a plain literal
// would end at the embedded NUL.
TEST_F(StoreTest, MessagesRoundTripUnchanged) {
  const std::vector<std::string> messages = {
      "it's \"quoted\"",
      "a; b; c;",
      "'); DROP TABLE logs; --",
      "SELECT * FROM logs WHERE 1=1 OR ''=''",
      "?, ?1, :name, @x, $y",
      "Tráfico 🔥 ñ \t tab\nnewline",
      "",
      std::string("nul\0inside", 10),
  };
  DatabaseManager store;
  for (const auto& m : messages) store.add_log("2024-05-01 10:00:00", "alert", m);
  std::vector<LogRow> batch;
  // The message doubles as the level, so that column is tested with the same awkward texts.
  for (const auto& m : messages) batch.push_back(LogRow{"2024-05-01 10:00:01", m, m});
  store.add_logs(batch);

  const auto rows = store.get_logs(100);
  ASSERT_EQ(rows.size(), 2 * messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    // Rows come newest first, so the batch fills the first half in reverse and the single inserts
    // the second half. With 8 messages, message 0 is rows[7] from the batch and rows[15] from
    // add_log.
    const auto& from_batch = rows[messages.size() - 1 - i];
    const auto& single = rows[2 * messages.size() - 1 - i];
    EXPECT_EQ(single.message, messages[i]);
    EXPECT_EQ(single.level, "alert");
    EXPECT_EQ(from_batch.message, messages[i]);
    EXPECT_EQ(from_batch.level, messages[i]);
  }
  RawDb raw(home.db_file());
  EXPECT_EQ(raw.scalar("SELECT count(*) FROM sqlite_master WHERE name = 'logs'"), "1");
  // One row from each way of writing. A NULL would not compare equal to '' and would be missing
  // from the count.
  EXPECT_EQ(raw.scalar("SELECT count(*) FROM logs WHERE message = ''"), "2");  // not NULL
}

TEST_F(StoreTest, BlockedIpsStaysEmpty) {
  DatabaseManager store;
  add_numbered(store, 20);
  store.add_logs(std::vector<LogRow>(5, LogRow{"2024-05-01 10:00:00", "alert", "x"}));
  RawDb raw(home.db_file());
  EXPECT_EQ(raw.scalar("SELECT count(*) FROM blocked_ips"), "0");
  EXPECT_EQ(raw.scalar("SELECT count(*) FROM logs"), "25");
}

TEST_F(StoreTest, FailedBatchStoresNothingAndTheNextBatchWorks) {
  DatabaseManager store;
  RawDb raw(home.db_file());
  // The trigger makes SQLite itself reject one chosen row, so the failure comes in the middle of a
  // batch, after "a" has already been inserted.
  raw.exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON logs WHEN NEW.message = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const std::vector<LogRow> bad = {{"t", "info", "a"}, {"t", "info", "boom"}, {"t", "info", "c"}};
  EXPECT_THROW(store.add_logs(bad), StoreError);
  // Zero rather than one: "a" was rolled back together with the batch.
  EXPECT_EQ(raw.scalar("SELECT count(*) FROM logs"), "0");

  const std::vector<LogRow> good = {{"t", "info", "d"}, {"t", "info", "e"}};
  // Would fail if the broken batch had left its transaction open on the store's connection.
  store.add_logs(good);
  EXPECT_THROW(store.add_log("t", "info", "boom"), StoreError);
  store.add_log("t", "info", "f");
  EXPECT_EQ(raw.scalar("SELECT group_concat(message) FROM logs ORDER BY id"), "d,e,f");
}

TEST_F(StoreTest, LockedDatabaseFailsWritesPromptlyAndReadsStillWork) {
  DatabaseManager store;
  add_numbered(store, 5);
  RawDb other(home.db_file());
  // BEGIN IMMEDIATE takes the write lock at once and holds it until the COMMIT below. The inserted
  // row stays invisible to other connections until then.
  other.exec("BEGIN IMMEDIATE; INSERT INTO logs (timestamp, level, message) VALUES ('t','info','x')");

  const auto started = std::chrono::steady_clock::now();
  try {
    store.add_log("t", "alert", "while locked");
    FAIL() << "add_log succeeded on a locked database";
  } catch (const StoreError& e) {
    // The low byte is the primary result code; masking accepts extended variants of SQLITE_BUSY
    // too.
    EXPECT_EQ(e.sqlite_code() & 0xff, SQLITE_BUSY) << e.what();
  }
  EXPECT_THROW(store.add_logs(std::vector<LogRow>(3, LogRow{"t", "alert", "batch"})), StoreError);
  // Bounded by the busy timeout, not by the other program.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));

  // In WAL mode readers do not wait for a writer: the history still loads.
  EXPECT_EQ(store.get_logs(50).size(), 5u);

  other.exec("COMMIT");
  store.add_log("t", "alert", "after unlock");
  EXPECT_EQ(store.get_logs(1).at(0).message, "after unlock");
  // The 5 first rows, the other connection's "x" and "after unlock". The writes refused during the
  // lock left nothing behind.
  EXPECT_EQ(store.get_logs(50).size(), 7u);
}

TEST_F(StoreTest, HistoryQueryDegradesToEmptyOnOperationalErrors) {
  // Another program changed the schema under the running store.
  const char* changes[] = {
      "DROP TABLE logs",
      "DROP TABLE logs; CREATE TABLE logs (id INTEGER PRIMARY KEY, text TEXT)",
  };
  // The first change removes the table, the second keeps its name but drops the columns the store
  // uses. In both cases reading gives an empty history while writing still throws.
  for (const char* change : changes) {
    SCOPED_TRACE(change);
    TempDataHome own;
    DatabaseManager store;
    add_numbered(store, 5);
    RawDb(own.db_file()).exec(change);
    EXPECT_TRUE(store.get_logs(50).empty());
    EXPECT_THROW(store.add_log("t", "info", "x"), StoreError);
  }
}

TEST_F(StoreTest, CorruptTableIsReportedNotHidden) {
  {
    // The store is closed before the file is damaged: SQLite moves the WAL into the database file
    // when the last connection closes, so the rows are in the pages about to be overwritten.
    DatabaseManager store;
    std::vector<LogRow> rows(3000, LogRow{"2024-05-01 10:00:00", "tcp",
                                          "192.168.1.5 -> 192.0.2.53 | Puerto UDP: 53124->53"});
    store.add_logs(rows);
  }
  {
    // Overwrite every page but the first (the schema) with garbage.
    std::fstream file(home.db_file(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(0, std::ios::end);
    const auto size = static_cast<std::size_t>(file.tellg());
    // Makes sure there is more than one further page to damage, and keeps the subtraction below
    // from wrapping around.
    ASSERT_GT(size, 8192u);
    const std::string garbage(size - 4096, '\xA5');
    file.seekp(4096);
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  // Built outside the try block: with the first page intact, opening must succeed, and the damage
  // must surface only when the rows are read.
  DatabaseManager store;
  try {
    store.get_logs(50);
    FAIL() << "a corrupt table gave a result";
  } catch (const StoreError& e) {
    EXPECT_EQ(e.sqlite_code() & 0xff, SQLITE_CORRUPT) << e.what();
    // It reaches the operator at start-up: it names the file.
    EXPECT_NE(std::string(e.what()).find(home.db_file().string()), std::string::npos) << e.what();
  }
}

// Each case spoils the place where the file should go before the store is built, and the error
// must name the path at fault: the database file, or its folder when the folder is what cannot be
// used.
TEST_F(StoreTest, ConstructionFailsWithTheErrorAndThePath) {
  struct Case {
    const char* name;
    void (*prepare)(const TempDataHome&);
    const char* expected_reason;
    bool names_file;  // else the folder
  };
  const Case cases[] = {
      {"file that is no database",
       [](const TempDataHome& h) {
         std::filesystem::create_directories(h.db_file().parent_path());
         std::ofstream(h.db_file()) << std::string(4096, 'x');
       },
       "file is not a database", true},
      {"data folder is a file",
       [](const TempDataHome& h) { std::ofstream(h.root() / "Kavrelo") << "x"; }, "", false},
      {"database path is a folder",
       [](const TempDataHome& h) { std::filesystem::create_directories(h.db_file()); }, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDataHome own;
    c.prepare(own);
    try {
      DatabaseManager store;
      FAIL() << "construction succeeded";
    } catch (const StoreError& e) {
      const std::string what = e.what();
      const auto path = c.names_file ? own.db_file() : own.root() / "Kavrelo";
      EXPECT_NE(what.find(path.string()), std::string::npos) << what;
      EXPECT_NE(what.find(c.expected_reason), std::string::npos) << what;
    }
  }
}

}  // namespace
}  // namespace kavrelo
