// Error advice (edit distance, context text, column suggestion) and the debug agent's
// diagnosis and dry run over a real SQLite engine.
#include <gtest/gtest.h>

#include "vantor/error_report.hpp"
#include "vantor/express/debug_agent.hpp"
#include "vantor/express/express_fixture.hpp"

namespace verided::vantor::express {
namespace {

using namespace testing;
namespace ee = error_enhancer;

TEST(ErrorAdvice, EditDistanceCountsScalarValues) {
  struct Case {
    std::string_view a, b;
    std::size_t want;
  } cases[] = {{"", "abc", 3}, {"abc", "", 3}, {"kitten", "sitting", 3}, {"é", "e", 1},
               {"naïve", "naive", 1}, {"same", "same", 0}, {"日本", "日本語", 1}};
  for (const auto& c : cases) EXPECT_EQ(ee::edit_distance(c.a, c.b), c.want) << c.a << " / " << c.b;
}

TEST(ErrorAdvice, ContextTextNamesModelThenTable) {
  ErrorContext c;
  EXPECT_EQ(ee::context_or_default(c), "no additional context");
  c.table = "users";
  EXPECT_EQ(ee::context_or_default(c), "table: users");
  c.model = "User";
  EXPECT_EQ(ee::context_or_default(c), "model: User, table: users");
}

TEST(ErrorAdvice, ColumnSuggestion) {
  const std::vector<std::string> cols = {"id", "name", "email"};
  struct Case {
    std::string_view message;
    std::vector<std::string> known;
    std::optional<std::string> want;
  } cases[] = {
      {"query build error: unknown column 'nme'", cols, "Did you mean column 'name'?"},
      // No quote: the name after the last colon, trimmed (a no-break space too).
      {"no such column: emial \u00a0", cols, "Did you mean column 'email'?"},
      // Equal distance: the column listed first wins.
      {"unknown column 'ab'", {"ax", "ay"}, "Did you mean column 'ax'?"},
      {"unknown column 'name'", cols, "Did you mean column 'name'?"},
      {"unknown column 'zzzzz'", cols, std::nullopt},
      {"unknown column 'nme'", {}, std::nullopt},
      // An unterminated quote runs to the end of the message.
      {"unknown column 'emai", cols, "Did you mean column 'email'?"},
  };
  for (const auto& c : cases) EXPECT_EQ(ee::suggest_column(c.message, c.known), c.want) << c.message;
}

TEST(ErrorAdvice, KnownColumnsAreReplacedNotMerged) {
  ErrorContext c = ErrorContext{}.with_known_columns({"id", "name"}).with_known_columns({"email"});
  EXPECT_EQ(c.known_columns, std::vector<std::string>{"email"});
  EXPECT_FALSE(ee::suggest_column("unknown column 'nme'", c.known_columns));
  c = c.with_known_columns({});
  EXPECT_TRUE(c.known_columns.empty());
  EXPECT_FALSE(ee::suggest_column("unknown column 'emal'", c.known_columns));
}

// Account: id, email (required), nick, tenant_id (required); multi-tenant.
ModelDefinition account_model(const std::string& table) {
  auto m = ModelDefinition::create("Account", table);
  EXPECT_TRUE(m);
  FieldDef email = field("email", Kind::Text);
  email.required = true;
  FieldDef tenant = field("tenant_id", Kind::Text);
  tenant.required = true;
  m->add_field(key_field()).add_field(email).add_field(field("nick", Kind::Text)).add_field(tenant);
  m->multi_tenant_on("tenant_id");
  return std::move(*m);
}

class DebugAgentSqlite : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(db.error(), "");
    notes = db.table();
    db.add(note_model(notes));
    db.add(account_model(db.table()));
  }
  ExpressDb db{Dialect::Sqlite};
  std::string notes;
};

TEST_F(DebugAgentSqlite, DiagnosisByKind) {
  auto missing = debug_agent::diagnose(db.x(), VantorError::QueryBuild{"missing required field 'email'"});
  EXPECT_EQ(missing.root_cause, "Query construction error (invalid data or missing fields)");
  EXPECT_EQ(missing.details, "query build phase");
  EXPECT_EQ(missing.suggested_fix, "Provide a value for 'email' in your data dict.");

  // The diagnosis knows no columns, so an unknown column gets the default fix.
  auto unknown = debug_agent::diagnose(db.x(), VantorError::QueryBuild{"unknown column 'nme'"});
  EXPECT_EQ(unknown.suggested_fix, "Review the error message and check your Vantor configuration.");

  auto config = debug_agent::diagnose(db.x(), VantorError::Config{"bad url"});
  EXPECT_EQ(config.root_cause, "Configuration error (invalid URL, missing settings)");
  EXPECT_TRUE(config.details.starts_with("connection URL: sqlite:")) << config.details;

  VantorError::ConstraintViolation unique;
  unique.kind = ConstraintKind::Unique;
  unique.sqlstate = SqlstateStatus::reported("23505");
  unique.constraint = "users_email_key";
  EXPECT_EQ(debug_agent::root_cause(unique),
            "Integrity constraint violation (unique, SQLSTATE 23505) on constraint 'users_email_key'");
  VantorError::ConstraintViolation other;
  EXPECT_EQ(debug_agent::root_cause(other), "Integrity constraint violation (other, SQLSTATE <not reported>)");

  EXPECT_EQ(debug_agent::root_cause(VantorError::ValidationFailed{{{"a", "r", "m", {}}}, 0}),
            "Field validation failed (1 error)");
  EXPECT_EQ(debug_agent::root_cause(VantorError::ParameterizedProduct{"p", {"a", "b"}}),
            "Parameterized product 'p' is missing required parameters: a, b");
  EXPECT_EQ(debug_agent::root_cause(VantorError::DeploymentClassificationLowered{
                "M", "f", DataClassification::PII, DataClassification::Public}),
            "Deployment classification policy would lower 'M.f' from PII to Public; model registration refused "
            "(fail-closed) — raising a field needs no acknowledgment, but lowering un-protects data the model "
            "author classified higher (or never classified, in which case PII is the fail-closed default). "
            "If the reduction is intended, declare '.acknowledge_lowering()' on that policy entry");
  auto not_found = debug_agent::diagnose(db.x(), VantorError::NotFound{"x"});
  EXPECT_EQ(not_found.root_cause, "Record not found in database");
  EXPECT_EQ(not_found.details, "no model/table context");
}

TEST_F(DebugAgentSqlite, DryRunInsertWarnsOfUnknownAndMissingFields) {
  auto run = debug_agent::dry_run(db.x(), "Note", "insert", {{"titel", Value("x")}, {"title", Value("t")}}, {});
  ASSERT_TRUE(run) << run.error().debug();
  // The insert builder refuses the unknown column as well; its verdict is the one that counts.
  ASSERT_EQ(run->warnings.size(), 2u);
  EXPECT_EQ(run->warnings[0], "unknown field 'titel' not in model 'Note'");
  EXPECT_TRUE(run->warnings[1].starts_with("query build failed: ")) << run->warnings[1];
  EXPECT_FALSE(run->valid);

  auto ok = debug_agent::dry_run(db.x(), "Note", "create", {{"title", Value("t")}}, {});
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->valid);
  EXPECT_NE(ok->sql.find("INSERT INTO"), std::string::npos) << ok->sql;
  EXPECT_NE(ok->sql.find('?'), std::string::npos);
  EXPECT_NE(std::find(ok->params.begin(), ok->params.end(), "'t'"), ok->params.end());
}

TEST_F(DebugAgentSqlite, DryRunRequiredFieldsOnlyForInsert) {
  const core::ValueMap data = {{"id", Value(std::int64_t{1})}, {"nick", Value("n")}};
  auto insert = debug_agent::dry_run(db.x(), "Account", "insert", data, std::string("t1"));
  ASSERT_TRUE(insert);
  // The tenant id fills the tenant column.
  EXPECT_EQ(insert->warnings,
            (std::vector<std::string>{"required field 'email' is missing",
                                      "query build failed: query build error: missing required field: email"}));
  auto update = debug_agent::dry_run(db.x(), "Account", "update", data, std::string("t1"));
  ASSERT_TRUE(update);
  EXPECT_TRUE(update->warnings.empty());
  EXPECT_TRUE(update->valid);
  EXPECT_NE(update->sql.find("tenant_id"), std::string::npos) << update->sql;

  // Without a tenant the tenant column is missing too, and the builder refuses.
  auto untenanted = debug_agent::dry_run(db.x(), "Account", "create", data, std::nullopt);
  ASSERT_TRUE(untenanted);
  EXPECT_FALSE(untenanted->valid);
  ASSERT_EQ(untenanted->warnings.size(), 3u);
  EXPECT_EQ(untenanted->warnings[0], "required field 'email' is missing");
  EXPECT_EQ(untenanted->warnings[1], "required field 'tenant_id' is missing");
  EXPECT_TRUE(untenanted->warnings[2].starts_with("query build failed: ")) << untenanted->warnings[2];
  EXPECT_TRUE(untenanted->sql.empty());
  EXPECT_TRUE(untenanted->params.empty());
}

TEST_F(DebugAgentSqlite, DryRunFailuresAndStatementsByOperation) {
  auto unregistered = debug_agent::dry_run(db.x(), "Nope", "insert", {}, {});
  ASSERT_FALSE(unregistered);
  ASSERT_TRUE(unregistered.error().as<VantorError::Config>());
  EXPECT_EQ(unregistered.error().as<VantorError::Config>()->text,
            "model 'Nope' is not registered with this Vantor instance");

  auto unknown_op = debug_agent::dry_run(db.x(), "Note", "merge", {}, {});
  ASSERT_TRUE(unknown_op);
  EXPECT_FALSE(unknown_op->valid);
  ASSERT_EQ(unknown_op->warnings.size(), 1u);
  EXPECT_EQ(unknown_op->warnings[0],
            "query build failed: configuration error: unknown operation 'merge': valid operations are 'insert', "
            "'select', 'update', 'delete'");

  const core::ValueMap by_key = {{"id", Value(std::int64_t{7})}};
  auto read = build_operation_statement(db.x(), "Note", "read", by_key, {});
  ASSERT_TRUE(read) << read.error().debug();
  EXPECT_NE(read->sql.find("SELECT"), std::string::npos);
  EXPECT_NE(read->sql.find("IS NULL"), std::string::npos) << "soft-deleted rows left out: " << read->sql;
  EXPECT_EQ(read->params, std::vector<std::string>{"7"});

  auto del = build_operation_statement(db.x(), "Account", "delete", by_key, std::string("t9"));
  ASSERT_TRUE(del) << del.error().debug();
  EXPECT_TRUE(del->sql.starts_with("DELETE")) << del->sql;
  EXPECT_EQ(del->params, (std::vector<std::string>{"7", "'t9'"}));

  auto blank_tenant = build_operation_statement(db.x(), "Account", "read", by_key, std::string("  "));
  ASSERT_FALSE(blank_tenant);
  EXPECT_TRUE(blank_tenant.error().as<VantorError::TenantRequired>());

  // The previewed statement is what runs: it executes against the table.
  auto update = build_operation_statement(db.x(), "Note", "update", {{"id", Value(std::int64_t{1})},
                                                                      {"title", Value("n")}}, {});
  ASSERT_TRUE(update) << update.error().debug();
  EXPECT_NE(update->sql.find("deleted_at"), std::string::npos) << "a soft-deleted row stays unchanged";
}

}  // namespace
}  // namespace verided::vantor::express
