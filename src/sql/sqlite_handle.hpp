// SqliteDb and SqliteStatement: the one owner of an SQLite connection handle and of a
// prepared statement, for every component that talks to the SQLite C library directly.
// Both are move-only; a connection is closed with sqlite3_close_v2 (so a statement still
// alive defers the close instead of leaking the connection) and a statement is finalised
// when its owner goes. The helpers are the calls those users share: open, prepare, bind a
// text or blob, step, read a text column, and the engine's message.
//
// The header names the SQLite types only by declaration; callers that make other calls
// include <sqlite3.h> themselves. Not thread-safe: one thread uses a handle at a time
// (a connection opened without SQLite's own mutex allows nothing else).
#pragma once

#include <optional>
#include <string>
#include <string_view>

extern "C" {
struct sqlite3;
struct sqlite3_stmt;
}

namespace verided::sql {

class SqliteDb {
 public:
  SqliteDb() noexcept = default;
  explicit SqliteDb(sqlite3* db) noexcept : db_(db) {}
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;
  SqliteDb(SqliteDb&& other) noexcept : db_(other.release()) {}
  SqliteDb& operator=(SqliteDb&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~SqliteDb() { reset(); }

  // The outcome of sqlite3_open_v2. A failed open may still have made a handle: it is kept
  // here so that its error can be read, and is closed with the result.
  struct Opened;
  static Opened open(const std::string& path, int flags);

  sqlite3* get() const noexcept { return db_; }
  explicit operator bool() const noexcept { return db_ != nullptr; }
  sqlite3* release() noexcept;
  void reset(sqlite3* db = nullptr) noexcept;

  // sqlite3_errmsg of the handle, or sqlite3_errstr(`code`) when there is no handle.
  std::string message(int code) const;

 private:
  sqlite3* db_ = nullptr;
};

struct SqliteDb::Opened {
  int rc;
  SqliteDb db;
};

class SqliteStatement {
 public:
  SqliteStatement() noexcept = default;
  explicit SqliteStatement(sqlite3_stmt* st) noexcept : st_(st) {}
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  SqliteStatement(SqliteStatement&& other) noexcept : st_(other.release()) {}
  SqliteStatement& operator=(SqliteStatement&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~SqliteStatement() { reset(); }

  // Prepares the first statement of `sql` (sqlite3_prepare_v2). Empty when it fails or the
  // text holds no statement; the connection's message tells why.
  static SqliteStatement prepare(sqlite3* db, const char* sql);

  sqlite3_stmt* get() const noexcept { return st_; }
  explicit operator bool() const noexcept { return st_ != nullptr; }
  sqlite3_stmt* release() noexcept;
  void reset(sqlite3_stmt* st = nullptr) noexcept;

  // Bind a copy of the bytes to the 1-based parameter `index`; false when SQLite refuses.
  bool bind_text(int index, std::string_view text);
  bool bind_blob(int index, std::string_view bytes);
  // SQLITE_ROW, SQLITE_DONE or the failure's code.
  int step();
  // The column of the current row as text; none when it holds SQL NULL.
  std::optional<std::string> text_column(int index) const;

 private:
  sqlite3_stmt* st_ = nullptr;
};

}  // namespace verided::sql
