// SQLite backend: blocking C calls made on the driver's blocking threads.
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <thread>

#include <fmt/format.h>

#include "async/blocking_pool.hpp"
#include "sql/internal/raw_connection.hpp"

namespace verided::sql::detail {

namespace {

using Clock = std::chrono::steady_clock;

SqlError sqlite_error(sqlite3* db, int fallback_code) {
  DatabaseErrorInfo info;
  info.backend = Backend::Sqlite;
  int code = db ? sqlite3_extended_errcode(db) : fallback_code;
  if (code == SQLITE_OK) code = fallback_code;
  info.number = code;
  info.code = std::to_string(code);
  info.message = db ? sqlite3_errmsg(db) : sqlite3_errstr(fallback_code);
  return SqlError::database(std::move(info));
}

SqlError cannot_open_error(SqlError error, const std::string& path) {
  DatabaseErrorInfo info = *error.database_info();
  info.message = fmt::format("{}: {}", info.message, path);
  return SqlError::database(std::move(info));
}

// The name SQLite opens, and whether it is a URI.
std::string open_target(const SqliteConnectOptions& o, int& flags) {
  flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
  flags |= o.shared_cache ? SQLITE_OPEN_SHAREDCACHE : SQLITE_OPEN_PRIVATECACHE;
  if (o.in_memory) {
    flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    std::string name = o.filename;
    if (name.rfind("file:", 0) == 0) name = name.substr(0, name.find('?'));
    else name = "file:" + name;
    return name + (o.shared_cache ? "?mode=memory&cache=shared" : "?mode=memory&cache=private");
  }
  if (o.read_only)
    flags |= SQLITE_OPEN_READONLY;
  else
    flags |= SQLITE_OPEN_READWRITE | (o.create_if_missing ? SQLITE_OPEN_CREATE : 0);
  if (o.filename.rfind("file:", 0) != 0) {
    // A plain path: not a URI, so "?" and "#" in it are part of the name.
    flags &= ~SQLITE_OPEN_URI;
  }
  return o.filename;
}

Result<sqlite3*, SqlError> open_db(const SqliteConnectOptions& o) {
  int flags = 0;
  std::string target = open_target(o, flags);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(target.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    SqlError e = sqlite_error(db, rc);
    sqlite3_close_v2(db);
    // SQLite's own text does not say which file; a missing folder is otherwise a riddle.
    if ((rc & 0xff) == SQLITE_CANTOPEN && !o.in_memory) e = cannot_open_error(std::move(e), o.filename);
    return unexpected(std::move(e));
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, static_cast<int>(std::min<long long>(o.busy_timeout.count(), INT32_MAX)));
  int enabled = 0;
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, 1, &enabled);
  return db;
}

std::string upper(const char* s) {
  std::string out = s ? s : "";
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

const char* storage_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "INTEGER";
    case SQLITE_FLOAT: return "REAL";
    case SQLITE_TEXT: return "TEXT";
    case SQLITE_BLOB: return "BLOB";
    default: return "NULL";
  }
}

// The argument index a parameter name stands for: "$3" and "?3" give 2, an anonymous
// "?" gives its position.
std::optional<std::size_t> parameter_index(const char* name, int position) {
  if (!name) return static_cast<std::size_t>(position - 1);
  std::string_view n(name);
  if (n.size() < 2 || (n[0] != '$' && n[0] != '?')) return std::nullopt;
  std::size_t v = 0;
  auto [p, ec] = std::from_chars(n.data() + 1, n.data() + n.size(), v);
  if (ec != std::errc() || p != n.data() + n.size() || v == 0) return std::nullopt;
  return v - 1;
}

int bind_value(sqlite3_stmt* st, int i, const Value& v) {
  return std::visit(
      [&](const auto& x) -> int {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Null> || std::is_same_v<T, TypedNull>) return sqlite3_bind_null(st, i);
        else if constexpr (std::is_same_v<T, std::int16_t>) return sqlite3_bind_int(st, i, x);
        else if constexpr (std::is_same_v<T, float>) return sqlite3_bind_double(st, i, x);
        else if constexpr (std::is_same_v<T, bool>) return sqlite3_bind_int(st, i, x ? 1 : 0);
        else if constexpr (std::is_same_v<T, std::int32_t>) return sqlite3_bind_int(st, i, x);
        else if constexpr (std::is_same_v<T, std::int64_t>) return sqlite3_bind_int64(st, i, x);
        else if constexpr (std::is_same_v<T, double>) return sqlite3_bind_double(st, i, x);
        else if constexpr (std::is_same_v<T, std::string>)
          return sqlite3_bind_text64(st, i, x.data(), x.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        else
          return sqlite3_bind_blob64(st, i, x.data(), x.size(), SQLITE_TRANSIENT);
      },
      v);
}

bool is_locked(int rc) { return (rc & 0xff) == SQLITE_LOCKED; }

// Shared-cache databases report table locks as SQLITE_LOCKED, which the busy handler
// does not wait for; wait for them the same way, up to the busy time-out.
class LockWait {
 public:
  explicit LockWait(std::chrono::milliseconds limit) : deadline_(Clock::now() + limit) {}
  bool again() {
    if (Clock::now() >= deadline_) return false;
    std::this_thread::sleep_for(delay_);
    delay_ = std::min(delay_ * 2, std::chrono::microseconds(20000));
    return true;
  }

 private:
  Clock::time_point deadline_;
  std::chrono::microseconds delay_{200};
};

class SqliteConnection final : public RawConnection {
 public:
  SqliteConnection(sqlite3* db, std::chrono::milliseconds busy) : db_(db), busy_(busy) {}
  ~SqliteConnection() override { sqlite3_close_v2(db_); }

  Backend backend() const override { return Backend::Sqlite; }

  async::Task<Result<QueryResult, SqlError>> run(std::string sql, std::vector<Value> params) override {
    if (const int limit = sqlite3_limit(db_, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
        params.size() > static_cast<std::size_t>(limit))
      co_return unexpected(SqlError::protocol(
          fmt::format("too many arguments: {} (this SQLite allows {} per statement)", params.size(), limit)));
    auto task = async::blocking([this, sql = std::move(sql), params = std::move(params)] {
      return run_sync(sql, params);
    });
    co_return co_await std::move(task);
  }

  async::Task<Result<void, SqlError>> ping() override { co_return Result<void, SqlError>{}; }

  bool in_transaction() const override { return !sqlite3_get_autocommit(db_); }

  bool rollback_blocking() override {
    int rc = sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return rc == SQLITE_OK || sqlite3_get_autocommit(db_);
  }

 private:
  Result<QueryResult, SqlError> run_sync(const std::string& sql, const std::vector<Value>& params) {
    QueryResult out;
    const char* tail = sql.c_str();
    const char* end = tail + sql.size();
    while (tail < end) {
      sqlite3_stmt* st = nullptr;
      const char* next = nullptr;
      int rc;
      LockWait wait(busy_);
      while (is_locked(rc = sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &st, &next)) &&
             wait.again()) {
      }
      if (rc != SQLITE_OK) return unexpected(sqlite_error(db_, rc));
      tail = next;
      if (!st) continue;  // white space or a comment
      std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(st, sqlite3_finalize);

      int count = sqlite3_bind_parameter_count(st);
      for (int i = 1; i <= count; ++i) {
        const char* name = sqlite3_bind_parameter_name(st, i);
        auto index = parameter_index(name, i);
        if (!index)
          return unexpected(SqlError::protocol(fmt::format(
              "unsupported placeholder {}; use $1, $2, ...", name ? name : "?")));
        if (*index >= params.size())
          return unexpected(SqlError::protocol(fmt::format(
              "the statement uses ${} but only {} arguments were bound", *index + 1, params.size())));
        if (int b = bind_value(st, i, params[*index]); b != SQLITE_OK)
          return unexpected(sqlite_error(db_, b));
      }

      const sqlite3_int64 before = sqlite3_total_changes64(db_);
      const int ncols = sqlite3_column_count(st);
      std::shared_ptr<Columns> columns;
      bool any_row = false;
      for (;;) {
        rc = sqlite3_step(st);
        if (rc == SQLITE_ROW) {
          any_row = true;
          if (!columns) {
            columns = std::make_shared<Columns>();
            for (int c = 0; c < ncols; ++c) {
              const char* decl = sqlite3_column_decltype(st, c);
              Column col;
              col.name = sqlite3_column_name(st, c);
              col.type_name = decl ? upper(decl) : storage_name(sqlite3_column_type(st, c));
              col.int_bits = 64;
              col.dynamic = true;
              columns->push_back(std::move(col));
            }
          }
          std::vector<Cell> cells;
          cells.reserve(ncols);
          for (int c = 0; c < ncols; ++c) {
            switch (sqlite3_column_type(st, c)) {
              case SQLITE_INTEGER: cells.emplace_back(std::int64_t{sqlite3_column_int64(st, c)}); break;
              case SQLITE_FLOAT: cells.emplace_back(sqlite3_column_double(st, c)); break;
              case SQLITE_TEXT: {
                auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
                cells.emplace_back(std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, c))));
                break;
              }
              case SQLITE_BLOB: {
                auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, c));
                int n = sqlite3_column_bytes(st, c);
                cells.emplace_back(Bytes(p, p + n));
                break;
              }
              default: cells.emplace_back(Null{}); break;
            }
          }
          out.rows.emplace_back(columns, std::move(cells));
        } else if (rc == SQLITE_DONE) {
          break;
        } else if (is_locked(rc) && !any_row && wait.again()) {
          sqlite3_reset(st);
        } else {
          return unexpected(sqlite_error(db_, rc));
        }
      }
      out.rows_affected += static_cast<std::uint64_t>(sqlite3_total_changes64(db_) - before);
    }
    return out;
  }

  sqlite3* db_;
  std::chrono::milliseconds busy_;
};

struct MemoryKeeper {
  sqlite3* db = nullptr;
  ~MemoryKeeper() { sqlite3_close_v2(db); }
};

}  // namespace

async::Task<Result<RawPtr, SqlError>> connect_sqlite(SqliteConnectOptions options) {
  auto task = async::blocking([options = std::move(options)]() -> Result<RawPtr, SqlError> {
    auto db = open_db(options);
    if (!db) return unexpected(db.error());
    return RawPtr(new SqliteConnection(*db, options.busy_timeout));
  });
  co_return co_await std::move(task);
}

std::shared_ptr<void> sqlite_memory_keeper(const SqliteConnectOptions& options) {
  if (!options.in_memory || !options.shared_cache) return nullptr;
  auto db = open_db(options);
  if (!db) return nullptr;
  auto keeper = std::make_shared<MemoryKeeper>();
  keeper->db = *db;
  return keeper;
}

}  // namespace verided::sql::detail
