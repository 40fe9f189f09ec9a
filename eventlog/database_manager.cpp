#include "eventlog/database_manager.h"

#include <sqlite3.h>

#include <filesystem>
#include <system_error>

#include "eventlog/data_folder.h"

namespace kavrelo {

namespace {

// Running, a write waits this long for another program's lock, so the window never freezes.
constexpr int kBusyTimeoutMs = 100;
// At start-up, before any window shows, a lock held briefly elsewhere may be waited out.
constexpr int kOpenBusyTimeoutMs = 2000;

constexpr const char* kCreateLogs =
    "CREATE TABLE IF NOT EXISTS logs (id INTEGER PRIMARY KEY AUTOINCREMENT, timestamp TEXT, "
    "level TEXT, message TEXT)";
constexpr const char* kCreateBlockedIps =
    "CREATE TABLE IF NOT EXISTS blocked_ips (ip TEXT PRIMARY KEY, reason TEXT, timestamp TEXT, "
    "unblock_time TEXT)";
constexpr std::string_view kInsertLog =
    "INSERT INTO logs (timestamp, level, message) VALUES (?, ?, ?)";
// Rows per statement in a batch: one statement per row costs about twice as much.
constexpr std::size_t kRowsPerInsert = 64;
constexpr std::string_view kSelectLogs =
    "SELECT timestamp, level, message FROM logs ORDER BY id DESC LIMIT ?";

// Failures that come from the state of the file or of other programs at run time rather than
// from a broken file or a programming error: a history query that meets them shows no history.
bool is_operational(int rc) {
  switch (rc & 0xff) {
    case SQLITE_ERROR:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
    case SQLITE_SCHEMA:
    case SQLITE_INTERRUPT:
    case SQLITE_ABORT:
    case SQLITE_FULL:
      return true;
    default:
      return false;
  }
}

std::string column_text(sqlite3_stmt* stmt, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  if (text == nullptr) return {};
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

void bind_text(sqlite3_stmt* stmt, int index, std::string_view text, int& rc) {
  if (rc != SQLITE_OK) return;
  // A null pointer would bind NULL; an empty message is stored as an empty text.
  // SQLITE_STATIC: the texts outlive the statement's step, so SQLite need not copy them.
  rc = sqlite3_bind_text64(stmt, index, text.empty() ? "" : text.data(), text.size(),
                           SQLITE_STATIC, SQLITE_UTF8);
}

// Paths are kept as UTF-8 text, which is also what SQLite expects of a file name.
std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

std::filesystem::path from_utf8(const std::string& text) {
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

}  // namespace

void DatabaseManager::ConnCloser::operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }

void DatabaseManager::StmtFinalizer::operator()(sqlite3_stmt* stmt) const noexcept {
  sqlite3_finalize(stmt);
}

std::string DatabaseManager::_get_data_dir() {
  const std::filesystem::path dir = user_data_home() / "Kavrelo";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir)) {
    if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
    throw StoreError("No se pudo crear la carpeta de datos \"" + utf8(dir) + "\": " +
                     ec.message());
  }
  return utf8(dir);
}

DatabaseManager::Connection DatabaseManager::open_connection(int busy_timeout_ms) const {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(db_path_.c_str(), &raw,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                     SQLITE_OPEN_FULLMUTEX,
                                 nullptr);
  Connection db(raw);  // closed on every path, also when the open failed
  if (rc != SQLITE_OK) {
    const std::string why = raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    throw StoreError(why, rc);
  }
  sqlite3_extended_result_codes(db.get(), 1);
  // A write-protected file opens read-only without an error; every write would fail later.
  if (sqlite3_db_readonly(db.get(), "main") == 1) {
    throw StoreError("attempt to write a readonly database", SQLITE_READONLY);
  }
  sqlite3_busy_timeout(db.get(), busy_timeout_ms);
  return db;
}

DatabaseManager::DatabaseManager(std::string db_name) {
  data_dir_ = _get_data_dir();
  db_path_ = utf8(from_utf8(data_dir_) / from_utf8(db_name));

  try {
    conn = open_connection(kOpenBusyTimeoutMs);
    // The first statement reads the header: a file that is no database fails here.
    exec(conn.get(), "PRAGMA journal_mode=WAL");
    write_conn_ = open_connection(kOpenBusyTimeoutMs);
    exec(write_conn_.get(), "PRAGMA synchronous=NORMAL");
    // The commit that fills the WAL copies it into the file; 1 MiB at a time keeps that
    // pause to a few milliseconds instead of tens.
    exec(write_conn_.get(), "PRAGMA wal_autocheckpoint=256");
    // Only the write connection writes, so the read connection never checkpoints.
    exec(conn.get(), "PRAGMA wal_autocheckpoint=0");
    create_tables();
    insert_stmt_ = prepare(write_conn_.get(), kInsertLog);
    sqlite3_busy_timeout(conn.get(), kBusyTimeoutMs);
    sqlite3_busy_timeout(write_conn_.get(), kBusyTimeoutMs);
  } catch (const StoreError& e) {
    throw StoreError("No se pudo abrir la base de datos \"" + db_path_ + "\": " + e.what(),
                     e.sqlite_code());
  }
}

DatabaseManager::~DatabaseManager() {
  // Statements go before their connection; the write connection closes last, so that the last
  // close checkpoints the WAL into the file.
  insert_stmt_.reset();
  insert_many_stmt_.reset();
  select_by_id_stmt_.reset();
  conn.reset();
}

bool DatabaseManager::is_transient(int sqlite_code) noexcept {
  switch (sqlite_code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_PROTOCOL:
      return true;
    default:
      return false;
  }
}

void DatabaseManager::fail(sqlite3* db, const std::string& doing, int rc) {
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  throw StoreError(doing + ": " + message, rc);
}

DatabaseManager::Statement DatabaseManager::prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const int rc =
      sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  Statement stmt(raw);
  if (rc != SQLITE_OK) fail(db, std::string(sql), rc);
  return stmt;
}

void DatabaseManager::exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    std::string message = error != nullptr ? error : sqlite3_errstr(rc);
    sqlite3_free(error);
    throw StoreError(std::string(sql) + ": " + message, rc);
  }
}

namespace {
// A failed statement may leave its transaction open; give its rows up.
void roll_back_if_open(sqlite3* db) noexcept {
  if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}
}  // namespace

void DatabaseManager::create_tables() {
  sqlite3* db = write_conn_.get();
  exec(db, "BEGIN");
  try {
    exec(db, kCreateLogs);
    exec(db, kCreateBlockedIps);
    exec(db, "COMMIT");
  } catch (...) {
    roll_back_if_open(db);
    throw;
  }
}

void DatabaseManager::insert_row(const LogRow& row) {
  sqlite3_stmt* stmt = insert_stmt_.get();
  int rc = SQLITE_OK;
  bind_text(stmt, 1, row.timestamp, rc);
  bind_text(stmt, 2, row.level, rc);
  bind_text(stmt, 3, row.message, rc);
  if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
  const int step_rc = rc;
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  if (step_rc != SQLITE_DONE) fail(write_conn_.get(), "INSERT INTO logs", step_rc);
}

void DatabaseManager::insert_rows(std::span<const LogRow> rows) {
  if (!insert_many_stmt_) {
    std::string sql = "INSERT INTO logs (timestamp, level, message) VALUES (?, ?, ?)";
    for (std::size_t i = 1; i < kRowsPerInsert; ++i) sql += ", (?, ?, ?)";
    insert_many_stmt_ = prepare(write_conn_.get(), sql);
  }
  sqlite3_stmt* stmt = insert_many_stmt_.get();
  int rc = SQLITE_OK;
  int index = 1;
  for (const LogRow& row : rows) {
    bind_text(stmt, index++, row.timestamp, rc);
    bind_text(stmt, index++, row.level, rc);
    bind_text(stmt, index++, row.message, rc);
  }
  if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
  const int step_rc = rc;
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  if (step_rc != SQLITE_DONE) fail(write_conn_.get(), "INSERT INTO logs", step_rc);
}

void DatabaseManager::add_log(std::string_view timestamp, std::string_view level,
                              std::string_view message) {
  // Outside a transaction the insert commits by itself.
  insert_row(LogRow{timestamp, level, message});
}

std::int64_t DatabaseManager::add_logs(std::span<const LogRow> batch) {
  if (batch.empty()) return 0;
  sqlite3* db = write_conn_.get();
  // IMMEDIATE takes the write lock up front, waiting at most the busy timeout for it.
  exec(db, "BEGIN IMMEDIATE");
  try {
    std::size_t done = 0;
    for (; batch.size() - done >= kRowsPerInsert; done += kRowsPerInsert) {
      insert_rows(batch.subspan(done, kRowsPerInsert));
    }
    for (; done < batch.size(); ++done) insert_row(batch[done]);
    const std::int64_t last = sqlite3_last_insert_rowid(db);
    exec(db, "COMMIT");
    return last - static_cast<std::int64_t>(batch.size()) + 1;
  } catch (...) {
    roll_back_if_open(db);
    throw;
  }
}

void DatabaseManager::record_block(std::string_view ip, std::string_view reason,
                                   std::string_view timestamp) {
  static constexpr std::string_view kUpsert =
      "INSERT INTO blocked_ips (ip, reason, timestamp, unblock_time) VALUES (?, ?, ?, NULL) "
      "ON CONFLICT(ip) DO UPDATE SET reason = excluded.reason, timestamp = excluded.timestamp, "
      "unblock_time = NULL";
  Statement stmt = prepare(kUpsert);
  int rc = SQLITE_OK;
  bind_text(stmt.get(), 1, ip, rc);
  bind_text(stmt.get(), 2, reason, rc);
  bind_text(stmt.get(), 3, timestamp, rc);
  if (rc == SQLITE_OK) rc = sqlite3_step(stmt.get());
  if (rc != SQLITE_DONE) fail("INSERT INTO blocked_ips", rc);
}

void DatabaseManager::record_unblock(std::string_view ip, std::string_view timestamp) {
  static constexpr std::string_view kUpdate =
      "UPDATE blocked_ips SET unblock_time = ? WHERE ip = ?";
  Statement stmt = prepare(kUpdate);
  int rc = SQLITE_OK;
  bind_text(stmt.get(), 1, timestamp, rc);
  bind_text(stmt.get(), 2, ip, rc);
  if (rc == SQLITE_OK) rc = sqlite3_step(stmt.get());
  if (rc != SQLITE_DONE) fail("UPDATE blocked_ips", rc);
}

std::vector<BlockedIpRow> DatabaseManager::get_blocked_ips() {
  Statement stmt = prepare(
      "SELECT ip, reason, timestamp, COALESCE(unblock_time, '') FROM blocked_ips ORDER BY ip");
  std::vector<BlockedIpRow> rows;
  const auto text = [&](int column) {
    const unsigned char* value = sqlite3_column_text(stmt.get(), column);
    return value != nullptr ? std::string(reinterpret_cast<const char*>(value)) : std::string();
  };
  int rc = SQLITE_OK;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    rows.push_back({text(0), text(1), text(2), text(3)});
  }
  if (rc != SQLITE_DONE) fail("SELECT FROM blocked_ips", rc);
  return rows;
}

std::vector<StoredLog> DatabaseManager::get_logs(int limit) {
  std::vector<StoredLog> rows;
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(conn.get(), kSelectLogs.data(), static_cast<int>(kSelectLogs.size()),
                              &raw, nullptr);
  Statement stmt(raw);
  if (rc == SQLITE_OK) rc = sqlite3_bind_int(raw, 1, limit);
  if (rc == SQLITE_OK) {
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
      rows.push_back(StoredLog{0, column_text(raw, 0), column_text(raw, 1), column_text(raw, 2)});
    }
    if (rc == SQLITE_DONE) return rows;
  }
  if (is_operational(rc)) return {};
  // At start-up this reaches the operator: it names the file like the other store failures.
  throw StoreError("No se pudo leer el historial de la base de datos \"" + db_path_ + "\": " +
                       std::string(kSelectLogs) + ": " + sqlite3_errmsg(conn.get()),
                   rc);
}

}  // namespace kavrelo

namespace kavrelo {

std::vector<StoredLog> DatabaseManager::get_logs_by_id(std::int64_t first_id, int count) {
  static constexpr std::string_view kSelectById =
      "SELECT id, timestamp, level, message FROM logs WHERE id >= ? ORDER BY id LIMIT ?";
  if (!select_by_id_stmt_) select_by_id_stmt_ = prepare(conn.get(), kSelectById);
  sqlite3_stmt* stmt = select_by_id_stmt_.get();
  std::vector<StoredLog> rows;
  int rc = sqlite3_bind_int64(stmt, 1, first_id);
  if (rc == SQLITE_OK) rc = sqlite3_bind_int(stmt, 2, count);
  if (rc == SQLITE_OK) {
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      rows.push_back(StoredLog{sqlite3_column_int64(stmt, 0), column_text(stmt, 1),
                               column_text(stmt, 2), column_text(stmt, 3)});
    }
  }
  sqlite3_reset(stmt);  // ends the read transaction, so that it never holds the WAL back
  if (rc != SQLITE_DONE) fail(conn.get(), std::string(kSelectById), rc);
  return rows;
}

}  // namespace kavrelo
