// Password masking of logged SQL, error reports, data-operation events, retention,
// query explanation and the anchor origin.
#include <gtest/gtest.h>

#include "support/event_capture.hpp"
#include "support/fake_driver_error.hpp"
#include "vantor/anchor_origin.hpp"
#include "vantor/data_events.hpp"
#include "vantor/error_report.hpp"
#include "vantor/query_explanation.hpp"
#include "vantor/retention.hpp"
#include "vantor/sql_text/sql_log_mask.hpp"

namespace verided::vantor {
namespace {

using core::Value;
const std::string M(kPasswordMarker);

TEST(SqlLogMask, MasksPasswordLiteralsOnly) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"CREATE USER bob IDENTIFIED BY 'it''s secret' ACCOUNT LOCK", "CREATE USER bob IDENTIFIED BY " + M + " ACCOUNT LOCK"},
      {"ALTER USER a IDENTIFIED WITH mysql_native_password BY \"p\"\"w\"",
       "ALTER USER a IDENTIFIED WITH mysql_native_password BY " + M},
      {"alter role r with password $tag$sec\nret$tag$ valid until 'x'",
       "alter role r with password " + M + " valid until 'x'"},
      // A dollar-quote tag of any script, as PostgreSQL reads one.
      {"ALTER ROLE r PASSWORD $ä$sec$ä$ LOGIN", "ALTER ROLE r PASSWORD " + M + " LOGIN"},
      {"ALTER ROLE r PASSWORD E'it\\'s' LOGIN", "ALTER ROLE r PASSWORD " + M + " LOGIN"},
      {"ALTER ROLE a PASSWORD 'x'; ALTER ROLE b PASSWORD  'y'", "ALTER ROLE a PASSWORD " + M + "; ALTER ROLE b PASSWORD  " + M},
      {"SELECT id FROM users WHERE password_hash = $1", "SELECT id FROM users WHERE password_hash = $1"},
      {"ALTER ROLE a PASSWORD NULL", "ALTER ROLE a PASSWORD NULL"},
      {"SELECT 1", "SELECT 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_password_literals(c.in), c.out) << c.in;
  EXPECT_FALSE(mask_password_literals_if_any("SELECT 1"));
  EXPECT_FALSE(mask_password_literals_if_any("SELECT password FROM t WHERE id = ?"));
  // Masking is idempotent: the marker itself is left as it is.
  EXPECT_EQ(mask_password_literals(cases[0].out), cases[0].out);
}

ErrorContext context(std::optional<std::string> model, std::optional<std::string> table) {
  ErrorContext c;
  c.model = std::move(model);
  c.table = std::move(table);
  return c;
}

VantorError database_error(std::string message) {
  return VantorError::from_driver_error(redact::testing::SqliteError(1, std::move(message)));
}

TEST(ErrorReport, DatabaseReportMasksTheStatementAndCountsTheParameters) {
  ErrorContext c = context("User", "users");
  c.sql = "ALTER ROLE app PASSWORD 'hunter2'";
  c.params = {"alice@example.com", "42"};
  c.connection = "postgres://app:topsecret@db/main";
  auto r = error_enhancer::enhance(database_error("no such table: users"), c);
  EXPECT_EQ(r.context, "table: users, SQL: ALTER ROLE app PASSWORD " + M +
                           ", params: [2 value(s)], connection: postgres://***@db/main");
  EXPECT_EQ(r.context.find("hunter2"), std::string::npos);
  EXPECT_EQ(r.context.find("alice"), std::string::npos);
  EXPECT_EQ(r.suggestion, "Run create_tables() or enable auto_migrate on your Vantor connection.");

  auto unique = error_enhancer::enhance(database_error("UNIQUE constraint failed: users.email"), ErrorContext{});
  EXPECT_EQ(unique.context, "no additional context available");
  ASSERT_TRUE(unique.suggestion);
  EXPECT_TRUE(unique.suggestion->starts_with("A record with the same unique value already exists in 'table'. "));
  // A model alone shows no line for a database error.
  EXPECT_EQ(error_enhancer::enhance(database_error("x"), context("User", std::nullopt)).context,
            "no additional context available");
}

TEST(ErrorReport, ContextAndSuggestionByVariant) {
  using E = VantorError;
  const auto cols = ErrorContext{}.with_known_columns({"id", "name", "email"});
  struct Case {
    VantorError error;
    ErrorContext ctx;
    std::string context;
    std::optional<std::string> suggestion;
  } cases[] = {
      {E::QueryBuild{"missing required field 'email'"}, {}, "query build phase",
       "Provide a value for 'email' in your data dict."},
      {E::QueryBuild{"missing required field email"}, {}, "query build phase",
       "Provide a value for 'unknown' in your data dict."},
      {E::QueryBuild{"missing required field 'email"}, {}, "query build phase",
       "Provide a value for 'email' in your data dict."},
      {E::QueryBuild{"query build error: unknown column 'nme'"}, cols, "query build phase",
       "Did you mean column 'name'?"},
      {E::QueryBuild{"unknown column 'zzzzzz'"}, cols, "query build phase", std::nullopt},
      {E::NotFound{"x"}, context("User", "users"), "model: User, table: users",
       "Check that the record exists before attempting to read/update/delete it."},
      {E::NotFound{"x"}, {}, "no model/table context",
       "Check that the record exists before attempting to read/update/delete it."},
      {E::Conflict{"duplicate key"}, {}, "no additional context",
       "Use upsert() instead of create() to handle duplicate key conflicts."},
      {E::Config{"bad url"}, {}, "configuration phase",
       "Check your database URL format. Examples: 'sqlite::memory:', 'postgres://user:pass@localhost/db'"},
      {E::Config{"bad Url"}, {}, "configuration phase", std::nullopt},
      {E::ModelDefinition{"no primary key"}, context("User", std::nullopt), "model: User",
       "Add a primary key field: model.field(\"id\", FieldType.integer(), primary_key=True)"},
      {E::MissingEnvVar{"DATABASE_URL"}, {},
       "The environment variable 'DATABASE_URL' must be set before creating a Vantor connection.",
       "Set DATABASE_URL in your .env file or shell environment. Example: DATABASE_URL=sqlite::memory:"},
      {E::TransactionFinished{}, context(std::nullopt, "t"), "table: t", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = error_enhancer::enhance(c.error, c.ctx);
    EXPECT_EQ(r.original_message, c.error.to_string());
    EXPECT_EQ(r.context, c.context) << c.error.to_string();
    EXPECT_EQ(r.suggestion, c.suggestion) << c.error.to_string();
  }
  EXPECT_EQ(std::string("Check your database URL format. Examples: 'sqlite::memory:', "
                        "'postgres://user:pass@localhost/db'")
                .size(),
            96u);
}

TEST(ErrorReport, SqlstateReportsAreTypedByConstraintKind) {
  auto unique = error_enhancer::enhance_sqlstate("23505", "dup", std::string("users_email_key"), std::string("users"),
                                                 {});
  ASSERT_TRUE(unique);
  EXPECT_EQ(unique->suggestion,
            "A UNIQUE constraint rejected the row (constraint 'users_email_key' on table 'users'). Use upsert() "
            "instead of                  create() to handle duplicate keys, or read() first and branch.");
  EXPECT_EQ(unique->context, "no additional context");
  EXPECT_FALSE(error_enhancer::enhance_sqlstate("42P01", "x", std::nullopt, std::nullopt, {}));
  for (const char* code : {"23", "2350"}) {
    auto other = error_enhancer::enhance_sqlstate(code, "x", std::nullopt, std::nullopt, {});
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->suggestion->starts_with("An integrity constraint rejected the row. The driver"));
  }
  auto fk = error_enhancer::enhance_sqlstate("23503", "x", std::nullopt, std::string("orders"), {});
  EXPECT_TRUE(fk->suggestion->starts_with("A FOREIGN KEY constraint rejected the row (on table 'orders')."));
}

TEST(DataEvents, NodeEventsCarryMaskedSqlAndRedactedErrors) {
  testing::DiagCapture capture;
  data_events::crud_executing_delete("UPDATE users SET note = ? WHERE id = ?; ALTER USER u PASSWORD 'pw'", true);
  data_events::crud_executing("create", "INSERT INTO t (a) VALUES (?)");
  data_events::bulk_upsert_rolled_back(
      "User", 3, redact::testing::MySqlError(1062, "23000", "Duplicate entry 'alice@example.com' for key 'email'"));
  auto crud = capture.events_for("verided_vantor::nodes::crud");
  ASSERT_EQ(crud.size(), 2u);
  EXPECT_EQ(crud[0].message, "executing delete");
  EXPECT_EQ(*crud[0].field("sql"), "UPDATE users SET note = ? WHERE id = ?; ALTER USER u PASSWORD " + M);
  EXPECT_EQ(*crud[0].field("soft_delete"), "true");
  EXPECT_EQ(crud[1].message, "executing create");
  auto express = capture.events_for("verided_vantor::express");
  ASSERT_EQ(express.size(), 1u);
  EXPECT_EQ(*express[0].field("failed"), "3");
  EXPECT_EQ(express[0].field("first_error")->find("alice"), std::string::npos);
}

TEST(Retention, ActionsByPolicyAndAge) {
  using retention::RetentionAction;
  using retention::RetentionPolicy;
  struct Case {
    RetentionPolicy policy;
    std::uint32_t age;
    RetentionAction action;
  } cases[] = {
      {RetentionPolicy::days(365), 100, RetentionAction::Retain},
      {RetentionPolicy::days(365), 365, RetentionAction::Retain},
      {RetentionPolicy::days(365), 366, RetentionAction::Delete},
      {RetentionPolicy::years(7), 2555, RetentionAction::Retain},
      {RetentionPolicy::years(7), 2556, RetentionAction::Delete},
      {RetentionPolicy::years(11767034), 4294967295u, RetentionAction::Retain},
      {RetentionPolicy::years(11767033), 11767033u * 365u, RetentionAction::Retain},
      {RetentionPolicy::years(11767033), 11767033u * 365u + 1, RetentionAction::Delete},
      {RetentionPolicy::indefinite(), 4294967295u, RetentionAction::Retain},
      {RetentionPolicy::until_consent_revoked(), 0, RetentionAction::RequiresConsent},
  };
  for (const auto& c : cases) EXPECT_EQ(retention::action_for(c.policy, c.age), c.action) << c.age;

  retention::DataRetentionEnforcer e;
  e.add_policy("name", RetentionPolicy::indefinite());
  e.add_policy("consent", RetentionPolicy::until_consent_revoked());
  e.add_policy("log", RetentionPolicy::days(1));
  auto due = e.fields_requiring_action(0);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].first, "consent");
  due = e.fields_requiring_action(2);
  ASSERT_EQ(due.size(), 2u);
  EXPECT_EQ(due[1], (std::pair<std::string, RetentionAction>{"log", RetentionAction::Delete}));
}

TEST(QueryExplanation, ParametersInReadableForm) {
  core::Array arr{Value(1), Value(2)};
  auto x = QueryExplanation::single_row(
      "SELECT * FROM t WHERE id = ?",
      {Value(), Value(42), Value(2.5), Value("O'Brien"), Value::bytes(std::string_view("abc")), Value(arr),
       Value(core::ValueMap{{"k", 1}}), Value(1.0), Value(true)});
  EXPECT_EQ(x.sql, "SELECT * FROM t WHERE id = ?");
  EXPECT_EQ(x.params, (std::vector<std::string>{"NULL", "42", "2.5", "'O'Brien'", "<3 bytes>", "[2 items]",
                                                "{1 keys}", "1", "true"}));
  EXPECT_EQ(x.estimated_rows, 1u);
  EXPECT_TRUE(QueryExplanation::single_row("SELECT 1", {}).params.empty());
}

TEST(AnchorOrigin, ParsesOnlyTheExactTexts) {
  for (AnchorOrigin o : {AnchorOrigin::Distilled, AnchorOrigin::HandAuthored})
    EXPECT_EQ(parse_anchor_origin(anchor_origin_text(o)), o);
  for (const char* bad : {"Distilled", "HAND-AUTHORED", " distilled", "distilled ", "hand_authored", "handauthored",
                          "fallback-chunked", "boilerplate-dropped", ""})
    EXPECT_FALSE(parse_anchor_origin(bad)) << bad;
  auto refused = decode_anchor_origin("a-17", "handauthored");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "query build error: AccountabilityAnchor `a-17`: unrecognized origin `handauthored` (fail-closed: "
            "unknown origin is NOT unbacked-sweep-exempt)");
}

TEST(SqlstateDetails, WhatTheServerSaidAboutAFailure) {
  redact::testing::PgError unique;
  unique.code_ = "23505";
  unique.message = "duplicate key value violates unique constraint \"users_email_key\"";
  unique.table = "users";
  unique.constraint = "users_email_key";
  DatabaseErrorDetails violation = VantorError::from_driver_error(unique).database_error_details();
  EXPECT_EQ(violation.status_text(), "reported");
  EXPECT_EQ(violation.sqlstate(), "23505");
  EXPECT_EQ(violation.constraint, "users_email_key");
  EXPECT_EQ(violation.table, "users");

  redact::testing::PgError missing;
  missing.code_ = "42P01";
  DatabaseErrorDetails database = VantorError::from_driver_error(missing).database_error_details();
  EXPECT_EQ(database.status_text(), "reported");
  EXPECT_EQ(database.sqlstate(), "42P01");
  EXPECT_FALSE(database.constraint || database.table);

  DatabaseErrorDetails io =
      VantorError::from_driver_error(redact::testing::OtherDriverError("pool timed out", "PoolTimedOut"))
          .database_error_details();
  EXPECT_EQ(io.status_text(), "undetermined");
  EXPECT_EQ(VantorError(VantorError::NotFound{"x"}).database_error_details().status_text(), "undetermined");
}

TEST(RetentionPolicy, MaxDaysSaturatesAtThirtyTwoBits) {
  using retention::RetentionPolicy;
  EXPECT_EQ(retention::max_days(RetentionPolicy::years(7)), 2555u);
  EXPECT_EQ(retention::max_days(RetentionPolicy::years(retention::kMaxYears)), retention::kMaxYears * 365u);
  EXPECT_EQ(retention::max_days(RetentionPolicy::years(retention::kMaxYears + 1)), 4294967295u);
  EXPECT_EQ(retention::max_days(RetentionPolicy::days(30)), 30u);
  EXPECT_FALSE(retention::max_days(RetentionPolicy::indefinite()));
  EXPECT_FALSE(retention::max_days(RetentionPolicy::until_consent_revoked()));
}

}  // namespace
}  // namespace verided::vantor
