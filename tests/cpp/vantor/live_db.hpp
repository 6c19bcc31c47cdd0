// The three real databases as the framework's tests reach them: the test database URL per
// dialect, and a pool that drops the tables its test made.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "support/run_task.hpp"
#include "support/sql_test_support.hpp"
#include "vantor/connection/raw_sql.hpp"

namespace verided::vantor::live_db {

using async::testing::run_task;
using sql::testing::unique_name;

inline constexpr Dialect kDialects[] = {Dialect::Postgres, Dialect::MySql, Dialect::Sqlite};

inline std::string dialect_name(Dialect d) {
  switch (d) {
    case Dialect::Postgres: return "postgres";
    case Dialect::MySql: return "mysql";
    case Dialect::Sqlite: return "sqlite";
  }
  return "";
}

inline std::string quote(Dialect d, const std::string& name) {
  return d == Dialect::MySql ? "`" + name + "`" : "\"" + name + "\"";
}

// The local MariaDB has TLS off: tests name their mode.
inline std::string mysql_plain_url() { return sql::testing::with_query(sql::testing::mysql_url(), "ssl-mode=disabled"); }

// The dialect's test database: PostgreSQL at `pg_url`, the local MariaDB, SQLite in the file.
inline std::string test_db_url(Dialect d, const std::string& pg_url, const std::string& sqlite_file) {
  switch (d) {
    case Dialect::Postgres: return pg_url;
    case Dialect::MySql: return mysql_plain_url();
    case Dialect::Sqlite: break;
  }
  return "sqlite:" + sqlite_file + "?mode=rwc";
}

// A pool on one test database; the tables named through it are dropped, last first, at the end.
class LivePool {
 public:
  LivePool(Dialect dialect, const std::string& url, std::uint32_t max_connections) : dialect_(dialect) {
    sql::PoolOptions options;
    options.max_connections = max_connections;
    auto pool = run_task(sql::Pool::connect(url, options));
    if (!pool) {
      error_ = pool.error().display_text();
      return;
    }
    pool_.emplace(std::move(*pool));
  }
  ~LivePool() {
    if (!pool_) return;
    for (auto it = tables_.rbegin(); it != tables_.rend(); ++it)
      (void)run_task(pool_->execute(sql::Query("DROP TABLE IF EXISTS " + quote(dialect_, *it))));
    run_task(pool_->close());
  }
  LivePool(const LivePool&) = delete;
  LivePool& operator=(const LivePool&) = delete;

  const std::string& error() const { return error_; }
  Dialect dialect() const { return dialect_; }
  sql::Pool& pool() { return *pool_; }
  connection::RawTarget target() const { return connection::RawTarget{*pool_, std::nullopt, dialect_, std::nullopt}; }

  // A name for a table of this test, dropped at the end (whether or not it gets made).
  std::string name(std::string_view prefix) {
    tables_.push_back(unique_name(prefix));
    return tables_.back();
  }
  // A table of this test made from its column list; the name is quoted as given.
  std::string table(const std::string& columns, std::string_view prefix) {
    std::string t = name(prefix);
    exec(fmt::format("CREATE TABLE {} ({})", quote(dialect_, t), columns));
    return t;
  }
  void exec(const std::string& sql) {
    auto done = run_task(pool_->execute(sql::Query(sql)));
    EXPECT_TRUE(done) << done.error().display_text() << " in " << sql;
  }

 private:
  Dialect dialect_;
  std::optional<sql::Pool> pool_;
  std::vector<std::string> tables_;
  std::string error_;
};

}  // namespace verided::vantor::live_db
