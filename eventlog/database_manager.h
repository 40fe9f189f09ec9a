#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace kavrelo {

// A failure of the log store: the data folder, the database file or a statement. what() names
// the path or the statement and carries SQLite's (or the operating system's) message.
class StoreError : public std::runtime_error {
 public:
  StoreError(const std::string& what, int sqlite_code = 0);
  // SQLite's result code (extended when known), 0 when the failure came from outside SQLite.
  int sqlite_code() const noexcept { return sqlite_code_; }

 private:
  int sqlite_code_;
};

// One row of the table logs as read back. level is the stored text, which in a file written by
// another program may be none of the six levels.
struct StoredLog {
  std::int64_t id = 0;  // set by get_logs_by_id only
  std::string timestamp;
  std::string level;
  std::string message;
};

// One row to insert; the texts are only read during the call.
struct LogRow {
  std::string_view timestamp;
  std::string_view level;
  std::string_view message;
};

// One row of the table blocked_ips.
struct BlockedIpRow {
  std::string ip;
  std::string reason;
  std::string timestamp;
  std::string unblock_time;  // empty while the block stands
};

// The per-user SQLite log store: the tables logs and blocked_ips in
// <data folder>/<db_name>, the data folder being Kavrelo under APPDATA when that is set, else
// under the platform's per-user data folder (see data_folder.h).
//
// Two connections to the one file: a read connection (get_logs) and a write connection
// (create_tables at start-up, add_log, add_logs). In WAL mode a reader never waits for a
// writer, so a history or page read is not held up by a batch being written or by another
// program's write lock.
//
// Durability: WAL journal with synchronous=NORMAL, so a committed row survives a crash of the
// process; a 100 ms busy timeout, so that a write meeting another program's lock fails promptly
// (StoreError with SQLITE_BUSY, see is_transient) and its caller can decide to retry.
//
// Errors: the constructor, add_log and add_logs throw StoreError. get_logs gives an empty list
// on an operational error (see there) and throws StoreError naming the file on any other.
//
// Threading: each connection is serialised by SQLite and not tied to a thread. Writes are not
// safe for concurrent use (two threads' statements would share one transaction): once an
// EventLog is built on the store, every write runs on its store thread (StoreWriter), and other
// code hands its writes there too. get_logs may run on any one thread meanwhile.
class DatabaseManager {
 public:
  // Creates the data folder (with missing parents), opens or creates the file and its tables.
  // Throws StoreError naming the path when any of that fails (folder not creatable, file that
  // is no SQLite database, no write access).
  explicit DatabaseManager(std::string db_name = "security_log.db");
  ~DatabaseManager();
  DatabaseManager(const DatabaseManager&) = delete;
  DatabaseManager& operator=(const DatabaseManager&) = delete;

  // CREATE TABLE IF NOT EXISTS for logs and blocked_ips, committed. Throws StoreError.
  void create_tables();

  // Inserts one row into logs and commits it. Throws StoreError; nothing is stored then.
  void add_log(std::string_view timestamp, std::string_view level, std::string_view message);

  // Inserts every row in one transaction, in order, and gives the id of the first; the others
  // follow it one by one (the transaction holds the write lock, so nothing comes between). On
  // failure the transaction is rolled back (no row of the batch is stored) and StoreError is
  // thrown. An empty batch does nothing and gives 0.
  std::int64_t add_logs(std::span<const LogRow> batch);

  // The newest `limit` rows, highest id first. Operational errors (SQLITE_ERROR from a missing
  // table or column, SQLITE_BUSY, SQLITE_LOCKED, SQLITE_IOERR, SQLITE_CANTOPEN,
  // SQLITE_PROTOCOL, SQLITE_SCHEMA, SQLITE_INTERRUPT, SQLITE_ABORT, SQLITE_FULL) give an empty
  // list; any other failure (SQLITE_CORRUPT, SQLITE_NOTADB, SQLITE_NOMEM, misuse, ...) throws
  // StoreError.
  std::vector<StoredLog> get_logs(int limit = 100);

  // blocked_ips keeps one row per address: a block sets its reason and time and clears its
  // unblock time; an unblock sets the unblock time. Each commits at once. Throw StoreError.
  void record_block(std::string_view ip, std::string_view reason, std::string_view timestamp);
  void record_unblock(std::string_view ip, std::string_view timestamp);
  // Every row, by address. Throws StoreError.
  std::vector<BlockedIpRow> get_blocked_ips();
  // Up to `count` rows from id first_id on, in id order, with their ids (a bounded page read on
  // the read connection, for lines no longer held in memory). Throws StoreError.
  std::vector<StoredLog> get_logs_by_id(std::int64_t first_id, int count);

  // A write failure worth retrying: another connection holds the lock (SQLITE_BUSY,
  // SQLITE_LOCKED), or the WAL's shared memory was busy (SQLITE_PROTOCOL). Every other code is a
  // real error (full disk, I/O error, read-only file, damaged file, ...).
  static bool is_transient(int sqlite_code) noexcept;

  const std::string& data_dir() const noexcept { return data_dir_; }
  const std::string& db_path() const noexcept { return db_path_; }

 private:
  struct ConnCloser {
    void operator()(sqlite3* db) const noexcept;
  };
  struct StmtFinalizer {
    void operator()(sqlite3_stmt* stmt) const noexcept;
  };
  using Connection = std::unique_ptr<sqlite3, ConnCloser>;
  using Statement = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

  // Kavrelo under the per-user data home, created when missing.
  static std::string _get_data_dir();
  // Opens one connection to db_path_ with the settings both share.
  Connection open_connection(int busy_timeout_ms) const;
  static Statement prepare(sqlite3* db, std::string_view sql);
  static void exec(sqlite3* db, const char* sql);
  // On the write connection: for the writes of the other tables, which run on the store
  // thread like the batches (EventLog::post_store_task).
  Statement prepare(std::string_view sql) const { return prepare(write_conn_.get(), sql); }
  [[noreturn]] void fail(const std::string& doing, int rc) const {
    fail(write_conn_.get(), doing, rc);
  }
  void insert_row(const LogRow& row);
  void insert_rows(std::span<const LogRow> rows);  // exactly kRowsPerInsert rows
  [[noreturn]] static void fail(sqlite3* db, const std::string& doing, int rc);

  std::string data_dir_;
  std::string db_path_;
  Connection conn;         // reads
  Connection write_conn_;  // writes
  Statement insert_stmt_;
  Statement insert_many_stmt_;  // prepared on first use
  Statement select_by_id_stmt_;  // prepared on first use
};

}  // namespace kavrelo
