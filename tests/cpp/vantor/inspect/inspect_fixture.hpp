// Pools of the three real databases for the inspector, schema cache and migration tests.
// The catalogue queries read PostgreSQL's "public" schema, so PostgreSQL tables live there
// under names no other test uses, and each test drops what it made.
#pragma once

#include <string>
#include <string_view>

#include "vantor/live_db.hpp"

namespace verided::vantor::inspect::testing {

using async::testing::run_task;
using sql::testing::unique_name;
using live_db::dialect_name;
using live_db::kDialects;
using live_db::quote;

// The SQLite file's folder, made before the pool and removed after it.
struct SqliteDir {
  sql::testing::TempDir dir;
};

class LiveDb : private SqliteDir, public live_db::LivePool {
 public:
  explicit LiveDb(Dialect dialect, std::string sqlite_file = "inspect.db")
      : LivePool(dialect, live_db::test_db_url(dialect, sql::testing::pg_url(), dir.file(sqlite_file)), 3) {}

  std::string name(std::string_view prefix = "vins") { return LivePool::name(prefix); }
  std::string table(const std::string& columns, std::string_view prefix = "vins") {
    return LivePool::table(columns, prefix);
  }
};

}  // namespace verided::vantor::inspect::testing
