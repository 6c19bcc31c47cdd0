// Helpers of the SQL store tests: a database of each backend (a SQLite file in a temporary
// directory, or a PostgreSQL schema of its own reached through the URL) prepared with the
// shared schema.
#pragma once

#include <memory>
#include <string>

#include "support/sql_test_support.hpp"
#include "infra/sql/postgres_infra.hpp"
#include "infra/sql/sql_support.hpp"

namespace verided::infra::testing {

using async::testing::run_task;

enum class Db { Sqlite, Postgres };

inline std::string db_name(const ::testing::TestParamInfo<Db>& info) {
  return info.param == Db::Sqlite ? "Sqlite" : "Postgres";
}

// One database of the chosen backend with the shared schema in place.
class TestDb {
 public:
  explicit TestDb(Db kind, std::uint32_t max_connections = 4) : kind_(kind) {
    if (kind == Db::Sqlite) {
      url_ = "sqlite://" + dir_.file("infra.db") + "?mode=rwc";
    } else {
      schema_.emplace();
      url_ = schema_->url();
      if (!schema_->error().empty()) {
        error_ = schema_->error();
        return;
      }
    }
    sql::PoolOptions options;
    options.max_connections = max_connections;
    auto pool = run_task(sql::Pool::connect(url_, options));
    if (!pool) {
      error_ = pool.error().display_text();
      return;
    }
    pool_.emplace(std::move(*pool));
    auto schema = run_task(postgres_infra::ensure_schema(*pool_));
    if (!schema) error_ = schema.error();
  }
  ~TestDb() {
    if (pool_) run_task(pool_->close());
    pool_.reset();
  }

  Db kind() const { return kind_; }
  const std::string& url() const { return url_; }
  const std::string& error() const { return error_; }
  sql::Pool& pool() { return *pool_; }

  // Runs a statement that must succeed.
  void exec(const std::string& statement) {
    auto done = run_task(pool_->execute(sql::Query(statement)));
    ASSERT_TRUE(done) << done.error().display_text();
  }

 private:
  Db kind_;
  sql::testing::TempDir dir_;
  std::optional<sql::testing::PgSchema> schema_;
  std::string url_;
  std::string error_;
  std::optional<sql::Pool> pool_;
};

}  // namespace verided::infra::testing
