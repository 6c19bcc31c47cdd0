// Pools of the three real databases for the inspector, schema cache and migration tests.
// The catalogue queries read PostgreSQL's "public" schema, so PostgreSQL tables live there
// under names no other test uses, and each test drops what it made.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/run_task.hpp"
#include "support/sql_test_support.hpp"
#include "vantor/connection/raw_sql.hpp"

namespace verided::vantor::inspect::testing {

using async::testing::run_task;
using sql::testing::unique_name;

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

class LiveDb {
 public:
  explicit LiveDb(Dialect dialect, std::string sqlite_file = "inspect.db") : dialect_(dialect) {
    std::string url;
    switch (dialect) {
      case Dialect::Postgres: url = sql::testing::pg_url(); break;
      case Dialect::MySql: url = sql::testing::with_query(sql::testing::mysql_url(), "ssl-mode=disabled"); break;
      case Dialect::Sqlite: url = "sqlite:" + dir_.file(sqlite_file) + "?mode=rwc"; break;
    }
    sql::PoolOptions options;
    options.max_connections = 3;
    auto pool = run_task(sql::Pool::connect(url, options));
    if (!pool) {
      error_ = pool.error().display_text();
      return;
    }
    pool_.emplace(std::move(*pool));
  }
  ~LiveDb() {
    if (!pool_) return;
    for (auto it = tables_.rbegin(); it != tables_.rend(); ++it)
      (void)run_task(pool_->execute(sql::Query("DROP TABLE IF EXISTS " + quote(dialect_, *it))));
    run_task(pool_->close());
  }

  const std::string& error() const { return error_; }
  Dialect dialect() const { return dialect_; }
  sql::Pool& pool() { return *pool_; }
  connection::RawTarget target() const { return connection::RawTarget{*pool_, std::nullopt, dialect_, std::nullopt}; }

  // A name for a table of this test, dropped at the end (whether or not it gets made).
  std::string name(std::string_view prefix = "vins") {
    tables_.push_back(unique_name(prefix));
    return tables_.back();
  }
  // A table of this test made from its column list; the name is quoted as given.
  std::string table(const std::string& columns, std::string_view prefix = "vins") {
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
  sql::testing::TempDir dir_;
  std::optional<sql::Pool> pool_;
  std::vector<std::string> tables_;
  std::string error_;
};

inline constexpr Dialect kDialects[] = {Dialect::Postgres, Dialect::MySql, Dialect::Sqlite};

}  // namespace verided::vantor::inspect::testing
