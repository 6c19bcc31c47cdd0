// The engine class's table statements: names quoted as the express builder quotes them,
// the dialect's key rules, no companion column, and tables the express statements address
// on each real database (a mixed-case name included).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "vantor/connection/raw_sql_fixture.hpp"
#include "vantor/model/model_definition.hpp"

namespace verided::vantor::model {
namespace {

using TK = FieldType::Kind;

// Checks the statements that engine_table_sql writes for one sample model, first as text in each
// dialect and then by running them on real databases. The text tests share the `people` model and
// look at quoting, key types and the number of index statements. The live test builds its own
// mixed-case model, creates the table and then reaches it through the model's quoted names, so
// creation and use must agree on the spelling.
FieldDef field(std::string name, FieldType type) { return FieldDef::make(std::move(name), std::move(type)); }

// The default table name has a capital letter so that quoting matters, and each field brings in a
// different rule: a generated key, a unique and indexed text, a nullable unique reference, and an
// indexed text with provenance.
ModelDefinition people(Dialect dialect, std::string table = "People") {
  auto m = ModelDefinition::create("Person", std::move(table)).value();
  m.dialect = dialect;
  FieldDef id = field("id", TK::Integer);
  id.primary_key = true;
  FieldDef email = field("email", TK::Text);
  email.unique = true;
  email.index = true;
  FieldDef team = field("team_id", TK::Integer);
  team.nullable = true;
  team.unique = true;
  team.references = ForeignKey{"teams", "id"};
  FieldDef note = field("note", FieldType::provenance(TK::Text));
  note.index = true;
  m.add_field(id).add_field(email).add_field(team).add_field(note);
  return m;
}

TEST(EngineTableSql, PostgresKeyIsBigserialAndNamesAreQuoted) {
  auto statements = people(Dialect::Postgres).engine_table_sql().value();
  // One table and two indexes: `email` and `note` are marked as indexes, while `team_id` is only
  // unique and gets no statement of its own.
  ASSERT_EQ(statements.size(), 3u);
  EXPECT_EQ(statements[0],
            "CREATE TABLE IF NOT EXISTS \"People\" (\"id\" BIGSERIAL PRIMARY KEY, \"email\" TEXT NOT NULL UNIQUE, "
            "\"team_id\" BIGINT UNIQUE REFERENCES \"teams\"(\"id\"), \"note\" TEXT NOT NULL)");
  EXPECT_EQ(statements[1], "CREATE INDEX IF NOT EXISTS \"idx_People_email\" ON \"People\" (\"email\")");
  EXPECT_EQ(statements[2], "CREATE INDEX IF NOT EXISTS \"idx_People_note\" ON \"People\" (\"note\")");
}

TEST(EngineTableSql, MySqlKeysAutoIncrementAndKeyTextIsBounded) {
  auto statements = people(Dialect::MySql).engine_table_sql().value();
  EXPECT_NE(statements[0].find("`id` BIGINT PRIMARY KEY AUTO_INCREMENT"), std::string::npos) << statements[0];
  // MySQL cannot put a unique key on a TEXT column without a prefix length, so the unique text
  // becomes a bounded VARCHAR.
  EXPECT_NE(statements[0].find("`email` VARCHAR(255) NOT NULL UNIQUE"), std::string::npos) << statements[0];
}

TEST(EngineTableSql, SqliteKeyTakesTheIntegerTypeAndNoCompanionColumnIsWritten) {
  const auto m = people(Dialect::Sqlite);
  auto statements = m.engine_table_sql().value();
  // In SQLite only a key declared exactly INTEGER PRIMARY KEY stands for the rowid and fills
  // itself in; BIGINT would not.
  EXPECT_TRUE(statements[0].starts_with("CREATE TABLE IF NOT EXISTS \"People\" (\"id\" INTEGER PRIMARY KEY, "))
      << statements[0];
  EXPECT_EQ(statements[0].find("note_provenance"), std::string::npos);
  EXPECT_EQ(statements[0].find("DEFAULT"), std::string::npos);
  // The express builder adds the companion column; otherwise the two agree.
  EXPECT_NE(m.create_table_sql().value()[0].find("\"note_provenance\" TEXT"), std::string::npos);
}

TEST(EngineTableSql, WithoutIndexedFieldsThereIsOneStatement) {
  auto m = ModelDefinition::create("Tag", "tags").value();
  FieldDef id = field("id", TK::Text);
  id.primary_key = true;
  id.nullable = false;
  m.add_field(id);
  // The key carries no NOT NULL even though the field is set as not nullable.
  EXPECT_EQ(m.engine_table_sql().value(),
            std::vector<std::string>{"CREATE TABLE IF NOT EXISTS \"tags\" (\"id\" TEXT PRIMARY KEY)"});
}

// Carries only the dialect; the test opens its own database in its body and skips itself if that
// fails.
class EngineTablesOnEach : public ::testing::TestWithParam<Dialect> {};

// A mixed-case table made by the engine class is the table the express statements (which
// quote the name) reach: an insert and a select through the quoted name both work.
TEST_P(EngineTablesOnEach, MixedCaseTableIsTheOneTheQuotedStatementsAddress) {
  connection::testing::DbFixture db(GetParam());
  if (!db.error().empty()) GTEST_SKIP() << db.error();
  // PostgreSQL folds unquoted names to lower case, so a table created without quotes would not be
  // found by the quoted statements below.
  const std::string table = db.name("EngTbl");
  auto m = ModelDefinition::create("Thing", table).value();
  m.dialect = GetParam();
  FieldDef id = field("id", TK::Integer);
  id.primary_key = true;
  FieldDef label = field("Label", TK::Text);
  label.index = true;
  m.add_field(id).add_field(label);
  const auto statements = m.engine_table_sql().value();
  // The second round succeeds only if both the table and the index statements tolerate what
  // already exists.
  for (int round = 0; round < 2; ++round)  // idempotent
    for (const auto& statement : statements) db.exec(statement);
  const std::string quoted_label = m.quote("Label").value();
  // No id is given, so the insert also depends on the key generating its own value in each
  // dialect.
  db.exec(fmt::format("INSERT INTO {} ({}) VALUES ('x')", m.quoted_table().value(), quoted_label));
  db.exec(fmt::format("SELECT {} FROM {}", quoted_label, m.quoted_table().value()));
}

INSTANTIATE_TEST_SUITE_P(Dialects, EngineTablesOnEach,
                         ::testing::Values(Dialect::Sqlite, Dialect::Postgres, Dialect::MySql),
                         [](const auto& info) { return live_db::dialect_name(info.param); });

}  // namespace
}  // namespace verided::vantor::model
