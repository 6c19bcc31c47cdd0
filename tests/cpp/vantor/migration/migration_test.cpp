// Schema differences and migrations against real PostgreSQL, MariaDB and SQLite: generate,
// apply, list, status and rollback through the tracking table.
#include <gtest/gtest.h>

#include "core/digest.hpp"
#include "vantor/inspect/inspect_fixture.hpp"
#include "vantor/inspect/inspector.hpp"
#include "vantor/migration/manager.hpp"
#include "vantor/model/sql_identifier.hpp"

namespace verided::vantor::migration {
namespace {

using inspect::testing::dialect_name;
using inspect::testing::kDialects;
using inspect::testing::LiveDb;
using inspect::testing::quote;
using inspect::testing::run_task;
using core::Value;
using model::FieldType;
using Kind = model::FieldType::Kind;

// Takes a model through the whole life of a migration: the difference against the live tables
// becomes a Migration, which is applied, read back from the tracking table and rolled back. The
// fixture runs this once per dialect and needs the tracking table in place before a test body
// starts. Table names are made unique for each test but the tracking table is shared, so the
// fixture remembers the versions it generated and deletes their rows afterwards. The remaining
// tests cover how live columns are read, how stored rows are decoded, and the pure text helpers,
// which need no database.
FieldDef field(std::string name, FieldType type, bool nullable = false) {
  FieldDef f = FieldDef::make(std::move(name), std::move(type));
  f.nullable = nullable;
  return f;
}

// A model of `table` bound to the dialect: id key, name (unique), tag (indexed), score.
ModelDefinition people(const std::string& table, Dialect dialect) {
  // The fields are picked so that one model exercises a generated key, a column-level unique, a
  // separate index and nullable columns. Only `tag` is marked as an index, which is why the first
  // migration has exactly one statement after its CREATE TABLE.
  auto m = ModelDefinition::create("Person", table);
  EXPECT_TRUE(m);
  FieldDef id = field("id", Kind::Integer);
  id.primary_key = true;
  FieldDef name = field("name", Kind::Text);
  name.unique = true;
  FieldDef tag = field("tag", Kind::Text, true);
  tag.index = true;
  m->add_field(id).add_field(name).add_field(tag).add_field(field("score", Kind::Float, true));
  // A constraint over two columns cannot be expressed by a flag on one field, so it is listed on
  // the model and must come out as a UNIQUE clause inside CREATE TABLE.
  m->unique_constraints.push_back({"name", "tag"});
  m->dialect = dialect;
  return std::move(*m);
}

// Supplies a fixed clock, so that versions can be compared as exact text: the date is always 2
// January 2024, and at(3, 4, 5) gives the prefix 20240102_030405.
core::UtcTime at(int h, int mi, int s) {
  using namespace std::chrono;
  return core::UtcTime::from(sys_days{year{2024} / 1 / 2} + hours{h} + minutes{mi} + seconds{s});
}

// Searches for one version rather than comparing whole lists, because the tracking table on a
// server can also hold rows of other tests running at the same time.
bool has_version(const std::vector<Migration>& list, const std::string& version) {
  for (const auto& m : list)
    if (m.version == version) return true;
  return false;
}

class MigrateOnEach : public ::testing::TestWithParam<Dialect> {
 protected:
  // A database that cannot be opened skips the test instead of failing it. The skip also keeps the
  // body from running, while TearDown still runs with an empty `versions_` and so sends no query.
  void SetUp() override {
    db_.emplace(GetParam());
    if (!db_->error().empty()) GTEST_SKIP() << db_->error();
    // The tracking table is shared by the tests running at once on one server; a first
    // creation may race another one (PostgreSQL then reports a duplicate type), so it is
    // made here, once more if the first attempt lost that race.
    if (!run_task(ensure_tracking_table(db().target()))) ASSERT_TRUE(run_task(ensure_tracking_table(db().target())));
  }
  // Runs while `db_` is still open. The result of each delete is ignored, since a test that rolled
  // its version back has already removed the row.
  void TearDown() override {
    // Tracking rows of this test's versions; the tables go with the fixture.
    for (const auto& v : versions_)
      (void)run_task(connection::execute_raw(db().target(), "DELETE FROM _verided_migrations WHERE version = ?", {v}));
  }
  // Valid only after SetUp has filled the optional.
  LiveDb& db() { return *db_; }
  // The version is remembered as soon as it is generated, before any apply, so a test that stops
  // halfway still has its row deleted. A refused generation has no version to remember. A test
  // that builds its Migration by hand must push the version itself.
  Result<Migration, VantorError> generate(const std::vector<ModelDefinition>& models, core::UtcTime now) {
    auto m = run_task(generate_migration_at(db().target(), models, now));
    if (m) versions_.push_back(m->version);
    return m;
  }
  std::optional<LiveDb> db_;
  std::vector<std::string> versions_;
};

TEST_P(MigrateOnEach, GeneratesAppliesListsAndRollsBack) {
  const Dialect d = GetParam();
  // This only reserves a name; the table comes into being when the first migration is applied.
  const std::string t = db().name("vmig");
  ModelDefinition model = people(t, d);

  auto first = generate({model}, at(3, 4, 5));
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->version, "20240102_030405_create_" + t);
  EXPECT_EQ(first->description, "1 new table(s)");
  ASSERT_EQ(first->up_sql.size(), 2u);  // the table, then its index
  EXPECT_TRUE(first->up_sql[0].starts_with("CREATE TABLE IF NOT EXISTS " + quote(d, t)));
  EXPECT_NE(first->up_sql[0].find("UNIQUE (" + quote(d, "name") + ", " + quote(d, "tag") + ")"), std::string::npos);
  // The index name is built from table and column, idx_<table>_<column>, which keeps it distinct
  // for each uniquely named test table.
  EXPECT_EQ(first->up_sql[1], fmt::format("CREATE INDEX IF NOT EXISTS {} ON {} ({})", quote(d, "idx_" + t + "_tag"),
                                          quote(d, t), quote(d, "tag")));
  // One backward statement answers two forward ones, because dropping the table takes its index
  // with it.
  EXPECT_EQ(first->down_sql, (std::vector<std::string>{"DROP TABLE IF EXISTS " + quote(d, t)}));
  EXPECT_EQ(first->checksum, checksum_statements(first->up_sql));
  EXPECT_FALSE(first->applied_at);

  ASSERT_TRUE(run_task(apply(db().target(), *first)));
  // Both statements say IF NOT EXISTS and would succeed a second time, so the refusal has to come
  // from the recorded version.
  auto again = run_task(apply(db().target(), *first));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(),
            "migration failed: migration version " + first->version + " has already been applied");

  // The framework's own table matches its model: nothing left to do.
  auto st = run_task(status(db().target(), {model}));
  ASSERT_TRUE(st) << st.error().to_string();
  EXPECT_EQ(st->pending_count, 0u);
  EXPECT_FALSE(st->has_pending);
  // The clock is one second later, so the version would be new; the refusal therefore rests on the
  // empty difference and not on a version clash.
  auto none = generate({model}, at(3, 4, 6));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "migration failed: no schema differences found — nothing to migrate");
  // A key of the dialect's own making: an insert without one gets one (but PostgreSQL's
  // generated table declares a plain BIGINT key).
  if (d != Dialect::Postgres) db().exec("INSERT INTO " + quote(d, t) + " (name) VALUES ('ann')");

  // Two new columns: a NOT NULL text filled with '' and a nullable integer.
  model.add_field(field("email", Kind::Text)).add_field(field("age", Kind::Integer, true));
  auto second = generate({model}, at(3, 4, 7));
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ(second->version, fmt::format("20240102_030407_add_email_{0}_and_add_age_{0}", t));
  EXPECT_EQ(second->description, "2 new column(s)");
  ASSERT_EQ(second->up_sql.size(), 2u);
  // The DEFAULT is what lets a NOT NULL column be added to a table that already has rows, such as
  // the 'ann' row inserted above on MariaDB and SQLite.
  EXPECT_EQ(second->up_sql[0],
            fmt::format("ALTER TABLE {} ADD COLUMN {} TEXT NOT NULL DEFAULT ''", quote(d, t), quote(d, "email")));
  // The backward statements stand in the same order as the added columns, so `age`, added second,
  // is at index 1.
  EXPECT_EQ(second->down_sql[1], fmt::format("ALTER TABLE {} DROP COLUMN {}", quote(d, t), quote(d, "age")));
  ASSERT_TRUE(run_task(apply(db().target(), *second)));

  auto listed = run_task(list_applied(db().target()));
  ASSERT_TRUE(listed) << listed.error().to_string();
  // Points into `*listed`, which must stay unchanged while `stored` is in use.
  const Migration* stored = nullptr;
  for (const auto& m : *listed)
    if (m.version == second->version) stored = &m;
  ASSERT_NE(stored, nullptr);
  // The lists are stored as joined text, so equality here shows that splitting restores the same
  // statements.
  EXPECT_EQ(stored->up_sql, second->up_sql);
  EXPECT_EQ(stored->down_sql, second->down_sql);
  EXPECT_EQ(stored->description, second->description);
  EXPECT_TRUE(stored->applied_at);
  auto st2 = run_task(status(db().target(), {model}));
  EXPECT_EQ(st2->pending_count, 0u);
  // A lower bound, not an equality: other tests may have rows in the shared table at this moment.
  EXPECT_GE(st2->applied_count, 2u);

  // Rollback runs the stored backward statements: the added columns go, then the table.
  ASSERT_TRUE(run_task(rollback(db().target(), second->version)));
  auto info = run_task(inspect::table_info(db().target(), t));
  ASSERT_TRUE(info) << info.error().to_string();
  // The newer migration is undone first, while its table still exists. Six columns shrink to the
  // original four: id, name, tag and score.
  EXPECT_EQ(info->columns.size(), 4u);
  ASSERT_TRUE(run_task(rollback(db().target(), first->version)));
  EXPECT_FALSE(run_task(inspect::table_info(db().target(), t)));
  auto after = run_task(list_applied(db().target()));
  EXPECT_FALSE(has_version(*after, first->version));
  EXPECT_FALSE(has_version(*after, second->version));
  // The rollback removed the tracking row, and with it the stored statements a second rollback
  // would need.
  auto missing = run_task(rollback(db().target(), first->version));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(),
            "migration failed: migration version " + first->version + " not found in tracking table");
}

// Not atomic: the statements before a failing one stay, and no tracking row is written.
TEST_P(MigrateOnEach, AFailedApplyKeepsEarlierStatementsAndRecordsNothing) {
  const Dialect d = GetParam();
  const std::string t = db().name("vmig");
  // The first statement is valid and the second is a syntax error in each dialect, so the failure
  // falls after one table has been made.
  Migration m{"19990101_000000_partial_" + t,
              "partial",
              {"CREATE TABLE " + quote(d, t) + " (id INTEGER)", "CREATE TABLE (("},
              {},
              "x",
              std::nullopt};
  versions_.push_back(m.version);
  auto failed = run_task(apply(db().target(), m));
  ASSERT_FALSE(failed);
  // Only the start of the message is compared, because what follows is the database's own wording
  // and differs by dialect.
  EXPECT_TRUE(failed.error().to_string().starts_with("migration failed: failed to apply migration " + m.version +
                                                     " at statement CREATE TABLE ((: error returned from database: "))
      << failed.error().to_string();
  EXPECT_TRUE(run_task(inspect::table_info(db().target(), t)));
  EXPECT_FALSE(has_version(*run_task(list_applied(db().target())), m.version));
}

// A difference of type only: described, versioned "schema_change", no statements, and
// applying it only records it.
TEST_P(MigrateOnEach, ModifiedColumnsProduceNoStatements) {
  const Dialect d = GetParam();
  // The key is declared with the type the model's Integer key maps to, so that only `name`, binary
  // here and Text in the model, counts as modified.
  const std::string key = d == Dialect::Sqlite ? "INTEGER" : "BIGINT";
  const std::string t = db().table("id " + key + " PRIMARY KEY, name " + (d == Dialect::Postgres ? "BYTEA" : "BLOB"));
  ModelDefinition model = *ModelDefinition::create("Blobby", t);
  FieldDef id = field("id", Kind::Integer);
  id.primary_key = true;
  model.add_field(id).add_field(field("name", Kind::Text));
  model.dialect = d;
  auto diff = run_task(compute_diff(db().target(), {model}));
  ASSERT_TRUE(diff) << diff.error().to_string();
  ASSERT_EQ(diff->modified_columns.size(), 1u);
  EXPECT_EQ(diff->modified_columns[0].column, "name");
  EXPECT_FALSE(diff->modified_columns[0].primary_key);
  auto m = generate({model}, at(0, 0, 1));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->description, "1 modified column(s)");
  EXPECT_TRUE(m->version.ends_with("_schema_change"));
  EXPECT_TRUE(m->up_sql.empty() && m->down_sql.empty());
  // With no statements to hash, the checksum is the SHA-256 of empty input.
  EXPECT_EQ(m->checksum, core::sha256_hex(""));
  ASSERT_TRUE(run_task(apply(db().target(), *m)));
  EXPECT_TRUE(has_version(*run_task(list_applied(db().target())), m->version));
}

INSTANTIATE_TEST_SUITE_P(Dialects, MigrateOnEach, ::testing::ValuesIn(kDialects),
                         [](const auto& info) { return dialect_name(info.param); });

// The key of a table in another schema with the same constraint name is not this table's.
TEST(SchemaDiff, PostgresKeysAreReadFromTheTablesOwnSchema) {
  LiveDb db(Dialect::Postgres);
  if (!db.error().empty()) GTEST_SKIP() << db.error();
  const std::string schema = sql::testing::unique_name("vmigschema");
  const std::string t = db.name("vmig");
  db.exec("CREATE SCHEMA " + schema);
  // Both tables carry a constraint of the same name, which PostgreSQL permits because they sit in
  // different schemas. The key is on `a` there and on `b` in the table under test, so a lookup by
  // constraint name alone would mark `a` as a key too.
  db.exec(fmt::format("CREATE TABLE {}.{} (a INTEGER, b INTEGER, CONSTRAINT {}_pkey PRIMARY KEY (a))", schema, t, t));
  db.exec(fmt::format("CREATE TABLE {} (a INTEGER, b INTEGER, CONSTRAINT {}_pkey PRIMARY KEY (b))", t, t));
  auto cols = run_task(live_columns(db.target(), t));
  // Dropped before the assertions, since a failing ASSERT returns at once and would leave the
  // schema behind.
  db.exec("DROP SCHEMA " + schema + " CASCADE");
  ASSERT_TRUE(cols) << cols.error().to_string();
  // The outer result says the read succeeded; the inner optional says the table was found.
  ASSERT_TRUE(*cols);
  ASSERT_EQ((*cols)->size(), 2u);
  EXPECT_FALSE((**cols)[0].primary_key);
  EXPECT_TRUE((**cols)[1].primary_key);
  EXPECT_EQ((**cols)[0].data_type, "INTEGER");
}

TEST(SchemaDiff, SqliteRefusesAnInvalidTableNameBeforeAnyQuery) {
  LiveDb db(Dialect::Sqlite);
  ASSERT_TRUE(db.error().empty());
  // The space makes the name invalid. No such table exists either, so the exact error text is what
  // tells a refusal from a failed lookup.
  auto refused = run_task(live_columns(db.target(), "bad name"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "migration failed: refusing to introspect table with invalid name (" +
                                             model::identifier_fingerprint("bad name") + ")");
}

TEST(MigrationManager, EmptyDatabaseAndUnreadableTimestamps) {
  LiveDb db(Dialect::Sqlite);
  ASSERT_TRUE(db.error().empty());
  // The test does not call ensure_tracking_table itself, yet the INSERT below relies on the table
  // being there after these calls. The exact counts also need a database that no other test writes
  // to.
  auto listed = run_task(list_applied(db.target()));
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  auto st = run_task(status(db.target(), {}));
  EXPECT_EQ(st->applied_count, 0u);
  EXPECT_FALSE(st->last_applied_version);
  // Stored statements are separated by a line of three dashes. The text splits into "A;", a blank
  // piece and "B;", and the blank piece is dropped, leaving two statements.
  db.exec("INSERT INTO _verided_migrations VALUES ('v1', 'd', 'c', 'A;\n---\n  \n---\nB;', '', 'yesterday')");
  listed = run_task(list_applied(db.target()));
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().up_sql, (std::vector<std::string>{"A;", "B;"}));
  EXPECT_TRUE(listed->front().down_sql.empty());
  // A time that cannot be parsed leaves `applied_at` empty instead of failing the listing, and the
  // row still counts as the last applied version.
  EXPECT_FALSE(listed->front().applied_at);
  EXPECT_EQ(run_task(status(db.target(), {}))->last_applied_version, "v1");
}

TEST(MigrationText, EquivalenceDescriptionsAndVersions) {
  // Letter case, outer spaces and known aliases do not matter, but a length in parentheses does:
  // TINYINT(1) and tinyint count as different types.
  EXPECT_TRUE(types_equivalent("BIGINT", "int8"));
  EXPECT_TRUE(types_equivalent(" TIMESTAMPTZ ", "timestamp with time zone"));
  EXPECT_TRUE(types_equivalent("DOUBLE PRECISION", "float8"));
  EXPECT_FALSE(types_equivalent("TINYINT(1)", "tinyint"));
  EXPECT_FALSE(types_equivalent("CHAR(36)", "char"));
  SchemaDiff diff;
  EXPECT_EQ(describe_diff(diff), "no changes");
  EXPECT_EQ(generate_version(diff, at(3, 4, 5)), "20240102_030405_schema_change");
  diff.new_tables = {"users"};
  diff.new_columns.push_back(NewColumn{"orders", field("email", Kind::Text)});
  // Tables come before columns and the parts are joined with "_and_"; a new column contributes its
  // own name and then its table's.
  EXPECT_EQ(generate_version(diff, at(3, 4, 5)), "20240102_030405_create_users_and_add_email_orders");
  EXPECT_EQ(describe_diff(diff), "1 new table(s), 1 new column(s)");
  EXPECT_EQ(split_statements(join_statements({"a", "b", "c"})), (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
}  // namespace verided::vantor::migration
