#pragma once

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
// Durability: WAL journal with synchronous=NORMAL, so a committed row survives a crash of the
// process; a 100 ms busy timeout, so that a file locked by another program makes a write fail
// promptly instead of freezing the caller.
//
// Errors: the constructor, add_log and add_logs throw StoreError. get_logs gives an empty list
// on an operational error (see there) and throws StoreError on any other.
//
// Threading: not tied to the thread that built it, but not safe for concurrent use; the
// application uses it from the GUI thread only.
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

  // Inserts every row in one transaction, in order. On failure the transaction is rolled back
  // (no row of the batch is stored) and StoreError is thrown. An empty batch does nothing.
  void add_logs(std::span<const LogRow> batch);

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
  Statement prepare(std::string_view sql) const;
  void exec(const char* sql) const;
  void insert_row(const LogRow& row);
  void insert_rows(std::span<const LogRow> rows);  // exactly kRowsPerInsert rows
  [[noreturn]] void fail(const std::string& doing, int rc) const;

  std::string data_dir_;
  std::string db_path_;
  Connection conn;
  Statement insert_stmt_;
  Statement insert_many_stmt_;  // prepared on first use
};

}  // namespace kavrelo
