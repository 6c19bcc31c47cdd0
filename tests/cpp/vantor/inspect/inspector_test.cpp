// The inspector, the schema cache and the health check against real PostgreSQL, MariaDB
// and SQLite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "vantor/inspect/health_check.hpp"
#include "vantor/inspect/inspector.hpp"
#include "vantor/inspect/schema_cache.hpp"
#include "vantor/model/sql_identifier.hpp"
#include "vantor/inspect/inspect_fixture.hpp"

namespace verided::vantor::inspect {
namespace {

using namespace testing;
using core::Value;

bool has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

class InspectOnEach : public ::testing::TestWithParam<Dialect> {
 protected:
  void SetUp() override {
    db_.emplace(GetParam());
    if (!db_->error().empty()) GTEST_SKIP() << db_->error();
  }
  LiveDb& db() { return *db_; }
  // A table with a key, a defaulted NOT NULL text, a nullable integer, a unique index and
  // a plain one, holding two rows. Mixed case: the name is only found quoted.
  std::string people() {
    const Dialect d = GetParam();
    std::string t = db().table("id INTEGER PRIMARY KEY, name VARCHAR(40) NOT NULL DEFAULT 'anon', score INTEGER",
                               "Vins_People");
    db().exec(fmt::format("CREATE UNIQUE INDEX {} ON {} (name)", quote(d, t + "_u"), quote(d, t)));
    db().exec(fmt::format("CREATE INDEX {} ON {} (score, id)", quote(d, t + "_s"), quote(d, t)));
    db().exec(fmt::format("INSERT INTO {} (id, name, score) VALUES (1, 'ann', 5), (2, 'bob', NULL)", quote(d, t)));
    return t;
  }
  std::optional<LiveDb> db_;
};

TEST_P(InspectOnEach, ReadsTablesColumnsIndexesCountsAndSamples) {
  const std::string t = people();
  auto names = run_task(tables(db().target()));
  ASSERT_TRUE(names) << names.error().to_string();
  EXPECT_TRUE(has(*names, t));

  auto info = run_task(table_info(db().target(), t));
  ASSERT_TRUE(info) << info.error().to_string();
  EXPECT_EQ(info->name, t);
  ASSERT_EQ(info->columns.size(), 3u);
  const auto& [id, name, score] = std::tie(info->columns[0], info->columns[1], info->columns[2]);
  EXPECT_EQ(id.name, "id");
  EXPECT_TRUE(id.is_primary_key);
  EXPECT_FALSE(name.is_primary_key);
  EXPECT_FALSE(name.is_nullable);
  ASSERT_TRUE(name.default_value);
  EXPECT_NE(name.default_value->find("anon"), std::string::npos) << *name.default_value;
  EXPECT_TRUE(score.is_nullable);
  // No default: MariaDB's catalogue text NULL for it reads as none too.
  EXPECT_FALSE(score.default_value) << *score.default_value;
  EXPECT_FALSE(score.data_type.empty());
  EXPECT_EQ(info->row_count, 2);

  auto idx = run_task(indexes(db().target(), t));
  ASSERT_TRUE(idx) << idx.error().to_string();
  auto find = [&](const std::string& n) -> const IndexInfo* {
    for (const auto& i : *idx)
      if (i.name == n) return &i;
    return nullptr;
  };
  const IndexInfo* u = find(t + "_u");
  const IndexInfo* s = find(t + "_s");
  ASSERT_NE(u, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(u->is_unique);
  EXPECT_EQ(u->table, t);
  EXPECT_FALSE(s->is_unique);
  EXPECT_EQ(s->columns, (std::vector<std::string>{"score", "id"}));
  for (const auto& i : *idx) EXPECT_FALSE(i.name.starts_with("sqlite_autoindex_"));

  EXPECT_EQ(run_task(row_count(db().target(), t)), 2);
  auto one = run_task(sample(db().target(), t, 1));
  ASSERT_TRUE(one) << one.error().to_string();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_TRUE(one->front().contains("name"));
  EXPECT_TRUE(run_task(sample(db().target(), t, 0))->empty());
}

TEST_P(InspectOnEach, RefusesBadNamesAndReportsMissingTables) {
  for (std::string bad : {"", "a b", "x;DROP TABLE y", "o'hara", "1abc"}) {
    auto info = run_task(table_info(db().target(), bad));
    ASSERT_FALSE(info);
    ASSERT_NE(info.error().as<VantorError::Config>(), nullptr);
    EXPECT_EQ(info.error().to_string(),
              "configuration error: invalid table name for inspection (" + model::identifier_fingerprint(bad) + ")");
    EXPECT_FALSE(run_task(row_count(db().target(), bad)));
    EXPECT_FALSE(run_task(indexes(db().target(), bad)));
    EXPECT_FALSE(run_task(sample(db().target(), bad, 1)));
  }
  const std::string missing = db().name();
  auto info = run_task(table_info(db().target(), missing));
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().to_string(), "not found: table " + missing + " does not exist or has no columns");
  auto none = run_task(indexes(db().target(), missing));
  ASSERT_TRUE(none) << none.error().to_string();
  EXPECT_TRUE(none->empty());
}

TEST_P(InspectOnEach, HealthCheckComparesModelsWithTheLiveTables) {
  const std::string t = people();
  const std::string gone = db().name();
  const std::string stray = db().table("id INTEGER PRIMARY KEY");
  std::vector<ModelShape> models{{"Person", t, {"id", "name", "email", "score"}},
                                 {"Ghost", gone, {"id"}},
                                 {"Alias", t, {"id"}}};
  auto report = run_task(health_check(db().target(), models));
  ASSERT_TRUE(report) << report.error().to_string();
  EXPECT_TRUE(report->connected);
  ASSERT_EQ(report->tables.size(), 3u);
  const TableHealth& person = report->tables[0];
  EXPECT_TRUE(person.exists);
  EXPECT_EQ(person.row_count, 2);
  EXPECT_EQ(person.issues, (std::vector<std::string>{"model field 'email' not found in database table"}));
  const TableHealth& ghost = report->tables[1];
  EXPECT_FALSE(ghost.exists);
  EXPECT_FALSE(ghost.row_count);
  EXPECT_EQ(ghost.issues,
            (std::vector<std::string>{"table '" + gone + "' for model 'Ghost' does not exist in the database"}));
  EXPECT_TRUE(report->tables[2].exists);
  EXPECT_TRUE(has(report->issues, "database table '" + stray + "' exists but has no registered model"));
  EXPECT_FALSE(has(report->issues, "database table '" + t + "' exists but has no registered model"));
}

INSTANTIATE_TEST_SUITE_P(Dialects, InspectOnEach, ::testing::ValuesIn(kDialects),
                         [](const auto& info) { return dialect_name(info.param); });

TEST(HealthCheck, ClosedPoolAndReservoirRefusal) {
  LiveDb db(Dialect::Sqlite);
  ASSERT_TRUE(db.error().empty()) << db.error();
  auto bound = db.target();
  bound.reservoir = "tenant-a";
  auto refused = run_task(health_check(bound, {}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "access denied");

  run_task(db.pool().close());
  auto report = run_task(health_check(db.target(), {{"Person", "people", {"id"}}}));
  ASSERT_TRUE(report);
  EXPECT_FALSE(report->connected);
  EXPECT_TRUE(report->tables.empty());
  EXPECT_EQ(report->issues, (std::vector<std::string>{"Cannot acquire database connection from pool."}));
}

TEST(SchemaCache, ServesStoredAnswersUntilInvalidated) {
  LiveDb db(Dialect::Sqlite);
  ASSERT_TRUE(db.error().empty()) << db.error();
  auto cache = SchemaCache::create();
  ASSERT_TRUE(cache);
  const std::string a = db.table("id INTEGER PRIMARY KEY");
  auto first = run_task(cache->get_tables(db.target()));
  ASSERT_TRUE(first);
  const std::string b = db.table("id INTEGER PRIMARY KEY");
  EXPECT_EQ(run_task(cache->get_tables(db.target())), *first);  // stale but stored
  cache->invalidate_table("never_cached");                       // still empties the table list
  EXPECT_TRUE(has(*run_task(cache->get_tables(db.target())), b));

  auto cols = run_task(cache->get_columns(db.target(), a));
  ASSERT_TRUE(cols);
  db.exec("ALTER TABLE " + a + " ADD COLUMN extra TEXT");
  EXPECT_EQ(run_task(cache->get_columns(db.target(), a))->size(), 1u);
  cache->invalidate();
  EXPECT_EQ(run_task(cache->get_columns(db.target(), a))->size(), 2u);

  // Failures are not cached: a missing table is asked for again and then found.
  const std::string later = db.name();
  auto missing = run_task(cache->get_columns(db.target(), later));
  ASSERT_FALSE(missing);
  ASSERT_NE(missing.error().as<VantorError::NotFound>(), nullptr);
  db.exec("CREATE TABLE " + later + " (id INTEGER)");
  EXPECT_TRUE(run_task(cache->get_columns(db.target(), later)));
  auto bad = run_task(cache->get_indexes(db.target(), "a b"));
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().as<VantorError::Config>(), nullptr);

  // With a time-to-live of 0 nothing is ever fresh.
  auto eager = SchemaCache::create(0.0);
  ASSERT_TRUE(eager);
  ASSERT_TRUE(run_task(eager->get_columns(db.target(), a)));
  db.exec("ALTER TABLE " + a + " ADD COLUMN more TEXT");
  EXPECT_EQ(run_task(eager->get_columns(db.target(), a))->size(), 3u);

  for (double bad_ttl : {-1.0, std::nan(""), 1e300}) EXPECT_FALSE(SchemaCache::create(bad_ttl));
}

// Two databases with a table of the same name keep separate entries; a second pool on the
// same database shares them.
TEST(SchemaCache, EntriesAreKeyedByDatabase) {
  LiveDb one(Dialect::Sqlite, "one.db");
  LiveDb two(Dialect::Sqlite, "two.db");
  ASSERT_TRUE(one.error().empty() && two.error().empty());
  one.exec("CREATE TABLE shared_name (id INTEGER PRIMARY KEY)");
  two.exec("CREATE TABLE shared_name (id INTEGER PRIMARY KEY, extra TEXT, more TEXT)");
  auto cache = SchemaCache::create();
  EXPECT_EQ(run_task(cache->get_columns(one.target(), "shared_name"))->size(), 1u);
  EXPECT_EQ(run_task(cache->get_columns(two.target(), "shared_name"))->size(), 3u);
  EXPECT_NE(database_identity(one.pool()), database_identity(two.pool()));

  auto again = run_task(sql::Pool::connect(one.pool().connect_options().sqlite()->to_url()));
  ASSERT_TRUE(again);
  EXPECT_EQ(database_identity(*again), database_identity(one.pool()));
  run_task(again->close());
}

}  // namespace
}  // namespace verided::vantor::inspect
