#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace kavrelo::test {

// Overwrites the root page of `table` in the closed database file with garbage, as a failing
// disk or another program might. Every connection to the file must be closed (so that the
// WAL has been copied into it).
inline void damage_root_page(const std::filesystem::path& file, const std::string& table) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(db);
    throw std::runtime_error("cannot open " + file.string());
  }
  long long page = 0, page_size = 0;
  sqlite3_stmt* stmt = nullptr;
  const std::string sql = "SELECT rootpage, (SELECT page_size FROM pragma_page_size) FROM "
                          "sqlite_master WHERE name = ?";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(stmt, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      page = sqlite3_column_int64(stmt, 0);
      page_size = sqlite3_column_int64(stmt, 1);
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close_v2(db);
  if (page < 2 || page_size <= 0) throw std::runtime_error("no root page for " + table);
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(static_cast<std::streamoff>((page - 1) * page_size));
  const std::string garbage(static_cast<std::size_t>(page_size), '\xA5');
  out.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace kavrelo::test
