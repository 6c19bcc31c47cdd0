// Pools of the three real databases for the framework's raw SQL and stream tests, with a
// PostgreSQL schema and tables of their own per test.
#pragma once

#include <optional>
#include <string>

#include "vantor/live_db.hpp"

namespace verided::vantor::connection::testing {

using async::testing::run_task;
using sql::testing::unique_name;
using live_db::dialect_name;
using live_db::kDialects;

// Where a test's database lives: a PostgreSQL schema of its own, a SQLite file of its own.
struct OwnDbPlace {
  explicit OwnDbPlace(Dialect dialect) {
    if (dialect == Dialect::Postgres) schema.emplace();
  }
  std::string url(Dialect dialect) const {
    return live_db::test_db_url(dialect, schema ? schema->url() : std::string(), dir.file("raw.db"));
  }

  std::optional<sql::testing::PgSchema> schema;
  sql::testing::TempDir dir;
};

// One pool on the dialect's test database; on PostgreSQL inside a schema of its own.
class DbFixture : private OwnDbPlace, public live_db::LivePool {
 public:
  explicit DbFixture(Dialect dialect, std::uint32_t max_connections = 4)
      : OwnDbPlace(dialect), LivePool(dialect, OwnDbPlace::url(dialect), max_connections) {}

  // A table name of this test, dropped at the end; `columns` is the column list.
  std::string table(const std::string& columns) { return LivePool::table(columns, "vraw"); }
};

}  // namespace verided::vantor::connection::testing
