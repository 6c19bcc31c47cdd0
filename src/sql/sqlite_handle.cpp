/*
 * Keeps raw SQLite handles in owners that free them through reset, which the destructors and move
 * assignments also call. A statement goes from prepare through the binds to step, and text_column
 * then reads the row step reached.
 */
#include "sql/sqlite_handle.hpp"

#include <sqlite3.h>

#include <utility>

namespace verided::sql {

SqliteDb::Opened SqliteDb::open(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  return Opened{rc, SqliteDb(db)};
}

sqlite3* SqliteDb::release() noexcept { return std::exchange(db_, nullptr); }

void SqliteDb::reset(sqlite3* db) noexcept {
  // The new handle is stored before the old one is closed; resetting to the handle already held
  // closes nothing, so the owner is not left with a closed pointer.
  sqlite3* old = std::exchange(db_, db);
  if (old != nullptr && old != db) sqlite3_close_v2(old);
}

std::string SqliteDb::message(int code) const { return db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(code); }

SqliteStatement SqliteStatement::prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return {};
  }
  return SqliteStatement(st);
}

sqlite3_stmt* SqliteStatement::release() noexcept { return std::exchange(st_, nullptr); }

void SqliteStatement::reset(sqlite3_stmt* st) noexcept {
  sqlite3_stmt* old = std::exchange(st_, st);
  if (old != nullptr && old != st) sqlite3_finalize(old);
}

bool SqliteStatement::bind_text(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the view need not outlive it.
  return sqlite3_bind_text(st_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) == SQLITE_OK;
}

bool SqliteStatement::bind_blob(int index, std::string_view bytes) {
  return sqlite3_bind_blob(st_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT) == SQLITE_OK;
}

int SqliteStatement::step() { return sqlite3_step(st_); }

std::optional<std::string> SqliteStatement::text_column(int index) const {
  // Fetched before the byte count, because this call may convert the value to UTF-8 and change its
  // length.
  const unsigned char* text = sqlite3_column_text(st_, index);
  if (text == nullptr) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(st_, index)));
}

}  // namespace verided::sql
