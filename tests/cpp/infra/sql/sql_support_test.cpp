// The shared support of the SQL stores: placeholder rewriting, time texts (with the
// clamp at both ends), schema-race tolerance and connect-error masking on real SQLite
// and PostgreSQL.
#include "infra/sql/sql_support.hpp"

#include <gtest/gtest.h>

#include "support/sql_test_support.hpp"

namespace verided::infra {
namespace {

using async::testing::run_task;
using namespace std::chrono;

TEST(SqlSupportTest, DollarPlaceholders) {
  const std::pair<const char*, const char*> cases[] = {
      {"DELETE FROM _verided_checkpoints WHERE run_id = ?", "DELETE FROM _verided_checkpoints WHERE run_id = $1"},
      {"INSERT INTO _verided_infra_version (version, description, applied_at) VALUES (1, 'initial schema', ?) "
       "ON CONFLICT(version) DO NOTHING",
       "INSERT INTO _verided_infra_version (version, description, applied_at) VALUES (1, 'initial schema', $1) "
       "ON CONFLICT(version) DO NOTHING"},
      {"a = ? AND b = '?' AND c = ?", "a = $1 AND b = '?' AND c = $2"},
      {"x = 'it''s ?' AND y = ?", "x = 'it''s ?' AND y = $1"},
      {"x = 'open ? AND y = ?", "x = 'open ? AND y = ?"},
      {"SELECT 'é?' , ?", "SELECT 'é?' , $1"},
      {"a = ? /* ? */ AND $$?$$ = ? -- ?\n AND \"?\" = ?", "a = $1 /* ? */ AND $$?$$ = $2 -- ?\n AND \"?\" = $3"},
      {"x = E'\\'?' AND y = ?", "x = E'\\'?' AND y = $1"},
      {"no placeholders", "no placeholders"},
      {"", ""},
      {"?,?,?,?,?,?,?,?,?,?,?", "$1,$2,$3,$4,$5,$6,$7,$8,$9,$10,$11"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(to_dollar_placeholders(in), out) << in;
}

TEST(SqlSupportTest, TimeTextsAreFixedWidthAndClamped) {
  EXPECT_EQ(core::utc_rfc3339_seconds(1706691907), "2024-01-31T09:05:07Z");
  EXPECT_EQ(core::utc_rfc3339_seconds(-5), "1970-01-01T00:00:00Z");
  EXPECT_EQ(core::utc_rfc3339(system_clock::time_point(seconds(1706691907) + milliseconds(900))),
            "2024-01-31T09:05:07Z");
  EXPECT_EQ(core::utc_rfc3339(system_clock::time_point(-milliseconds(1500))), "1970-01-01T00:00:00Z");
  // Past year 9999 a fifth digit would sort before "9999-..." as text; the texts clamp.
  EXPECT_EQ(core::utc_rfc3339_seconds(253402300800), "9999-12-31T23:59:59Z");

  const core::WallClock clock = [] { return system_clock::time_point(seconds(1706691907)); };
  EXPECT_EQ(core::utc_now_rfc3339(clock), "2024-01-31T09:05:07Z");
  EXPECT_EQ(core::utc_rfc3339_plus_secs(clock, 60), "2024-01-31T09:06:07Z");
  EXPECT_EQ(core::utc_rfc3339_plus_secs(clock, UINT64_MAX), "9999-12-31T23:59:59Z");
  EXPECT_EQ(core::utc_rfc3339_minus_secs(clock, 7), "2024-01-31T09:05:00Z");
  EXPECT_EQ(core::utc_rfc3339_minus_secs(clock, UINT64_MAX), "1970-01-01T00:00:00Z");
  EXPECT_EQ(core::utc_now_rfc3339().size(), 20u);
}

TEST(SqlSupportTest, BackendNamesAndRaceTexts) {
  EXPECT_TRUE(is_postgres_backend_name("postgresql"));
  EXPECT_TRUE(is_postgres_backend_name("PostgreSQL"));
  EXPECT_FALSE(is_postgres_backend_name("postgres"));
  EXPECT_FALSE(is_postgres_backend_name("PostgreSQL 16"));
  EXPECT_FALSE(is_postgres_backend_name("SQLite"));

  EXPECT_TRUE(is_schema_race_error("relation \"t\" already exists"));
  EXPECT_TRUE(is_schema_race_error("duplicate key value violates unique constraint"));
  EXPECT_TRUE(is_schema_race_error("UNIQUE constraint failed: t.id"));
  EXPECT_FALSE(is_schema_race_error("Already Exists"));
  EXPECT_FALSE(is_schema_race_error("unique constraint failed"));
}

TEST(SqlSupportTest, MaxConnectionsText) {
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"4", 4}, {"+25", 25}, {"0", 10}, {"+0", 10}, {"4294967295", 4294967295u}, {"4294967296", 10},
      {"", 10}, {"+", 10}, {"-3", 10}, {" 4", 10}, {"abc", 10},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(max_connections_from_text(text), want) << text;
  EXPECT_EQ(max_connections_from_text(nullptr), 10u);
}

TEST(SqlSupportTest, ConnectErrorsAreMasked) {
  const auto config = sql::SqlError::configuration("bad url postgres://alice:s3cret@db.example:5432/app");
  const std::string text = describe_connect_error(config);
  EXPECT_EQ(text.rfind("database connection configuration error: ", 0), 0u) << text;
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  EXPECT_EQ(text.find("alice"), std::string::npos) << text;

  const auto io = sql::SqlError::io("cannot connect to /var/run/postgresql/.s.PGSQL.5432");
  const std::string io_text = describe_connect_error(io);
  EXPECT_EQ(io_text.rfind("database I/O error: ", 0), 0u) << io_text;
  EXPECT_EQ(io_text.find("/var/run"), std::string::npos) << io_text;

  const std::string other = describe_connect_error(sql::SqlError::pool_timed_out());
  EXPECT_EQ(other, sql::SqlError::pool_timed_out().display_text());
}

TEST(SqlSupportTest, JsonErrorText) {
  EXPECT_EQ(json_error_text(core::json::Error{"expected value", 2, 5}), "expected value at line 2 column 5");
  EXPECT_EQ(json_error_text(core::json::Error{"missing field `x`", 0, 0}), "missing field `x`");
}

class SqlSupportDbTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    std::string url = "sqlite://" + dir_.file("s.db") + "?mode=rwc";
    if (GetParam()) {
      schema_ = std::make_unique<sql::testing::PgSchema>();
      ASSERT_TRUE(schema_->error().empty()) << schema_->error();
      url = schema_->url();
    }
    auto pool = run_task(sql::Pool::connect(url));
    ASSERT_TRUE(pool) << pool.error().display_text();
    pool_ = std::make_unique<sql::Pool>(*pool);
  }
  void TearDown() override {
    if (pool_) run_task(pool_->close());
  }
  sql::testing::TempDir dir_;
  std::unique_ptr<sql::testing::PgSchema> schema_;
  std::unique_ptr<sql::Pool> pool_;
};

TEST_P(SqlSupportDbTest, DetectionAndSchemaRaces) {
  auto detected = run_task(detect_is_postgres(*pool_));
  ASSERT_TRUE(detected);
  EXPECT_EQ(*detected, GetParam());
  EXPECT_EQ(pool_->num_idle(), pool_->size());  // the connection went back

  // A second plain CREATE TABLE fails with "already exists": that is another process winning.
  ASSERT_TRUE(run_task(execute_schema_statement(*pool_, "CREATE TABLE race_t (id INTEGER PRIMARY KEY)")));
  EXPECT_TRUE(run_task(execute_schema_statement(*pool_, "CREATE TABLE race_t (id INTEGER PRIMARY KEY)")));
  auto broken = run_task(execute_schema_statement(*pool_, "CREATE TABLE broken ("));
  ASSERT_FALSE(broken);
  EXPECT_FALSE(broken.error().empty());
}

INSTANTIATE_TEST_SUITE_P(Backends, SqlSupportDbTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Postgres" : "Sqlite"; });

}  // namespace
}  // namespace verided::infra
