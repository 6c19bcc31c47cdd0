// Pools of the three real databases for the framework's raw SQL and stream tests, with a
// PostgreSQL schema and tables of their own per test.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/run_task.hpp"
#include "support/sql_test_support.hpp"
#include "vantor/connection/raw_sql.hpp"

namespace verided::vantor::connection::testing {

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

// One pool on the dialect's test database; on PostgreSQL inside a schema of its own.
class DbFixture {
 public:
  explicit DbFixture(Dialect dialect, std::uint32_t max_connections = 4) : dialect_(dialect) {
    std::string url;
    switch (dialect) {
      case Dialect::Postgres:
        schema_.emplace();
        url = schema_->url();
        break;
      case Dialect::MySql: url = sql::testing::with_query(sql::testing::mysql_url(), "ssl-mode=disabled"); break;
      case Dialect::Sqlite: url = "sqlite:" + dir_.file("raw.db") + "?mode=rwc"; break;
    }
    sql::PoolOptions options;
    options.max_connections = max_connections;
    auto pool = run_task(sql::Pool::connect(url, options));
    if (!pool) {
      error_ = pool.error().display_text();
      return;
    }
    pool_.emplace(std::move(*pool));
  }
  ~DbFixture() {
    if (!pool_) return;
    for (const auto& t : tables_) (void)run_task(pool_->execute(sql::Query("DROP TABLE IF EXISTS " + t)));
    run_task(pool_->close());
  }

  const std::string& error() const { return error_; }
  sql::Pool& pool() { return *pool_; }
  Dialect dialect() const { return dialect_; }
  RawTarget target() const { return RawTarget{*pool_, std::nullopt, dialect_, std::nullopt}; }

  // A table name of this test, dropped at the end; `columns` is the column list.
  std::string table(const std::string& columns) {
    std::string name = unique_name("vraw");
    tables_.push_back(name);
    auto made = run_task(pool_->execute(sql::Query(fmt::format("CREATE TABLE {} ({})", name, columns))));
    EXPECT_TRUE(made) << made.error().display_text();
    return name;
  }

  void exec(const std::string& sql) {
    auto done = run_task(pool_->execute(sql::Query(sql)));
    EXPECT_TRUE(done) << done.error().display_text();
  }

 private:
  Dialect dialect_;
  std::optional<sql::testing::PgSchema> schema_;
  sql::testing::TempDir dir_;
  std::optional<sql::Pool> pool_;
  std::vector<std::string> tables_;
  std::string error_;
};

inline constexpr Dialect kDialects[] = {Dialect::Postgres, Dialect::MySql, Dialect::Sqlite};

}  // namespace verided::vantor::connection::testing
