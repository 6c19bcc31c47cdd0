// DDL batches, create_tables and transaction begin (tenant binding, PostgreSQL's
// app.current_tenant, the reservoir check) on the real databases.
#include <gtest/gtest.h>

#include "support/event_capture.hpp"
#include "vantor/reservoir.hpp"
#include "vantor/transaction/txn_fixture.hpp"

namespace verided::vantor::connection::testing {
namespace {

// Runs DDL batches, table creation and transaction begin against each configured database, and
// checks what is left behind as well as what is returned. SetUp opens a fresh database for every
// test and skips the test when that database reports an error. Blocking test code reaches the
// asynchronous calls through run_task. Tests outside the fixture open their own database, because
// they need one particular setup, a pool of one connection or a pool they can close.
class DdlAndBegin : public ::testing::TestWithParam<Setup> {
 protected:
  void SetUp() override {
    db_.emplace(GetParam());
    if (!db_->error().empty()) GTEST_SKIP() << db_->error();
  }
  // Optional because the setup parameter is not applied until SetUp, which fills it in.
  std::optional<TxnDb> db_;
};

TEST_P(DdlAndBegin, BatchStopsAtTheFirstFailureAndKeepsWhatRanBefore) {
  // The same base name is asked for twice on purpose: table_name gives a different name on each
  // call, so t and u are separate tables.
  const std::string t = quoted(db_->dialect(), db_->table_name("vtx_ddl"));
  const std::string u = quoted(db_->dialect(), db_->table_name("vtx_ddl"));
  verided::testing::DiagCapture events;
  auto results = run_task(execute_ddl_batch(db_->engine(), {"CREATE TABLE " + t + " (id INTEGER PRIMARY KEY)",
                                                            "CREATE TABLE " + t + " (id INTEGER PRIMARY KEY)",
                                                            "CREATE TABLE " + u + " (id INTEGER PRIMARY KEY)"}));
  ASSERT_TRUE(results) << results.error().to_string();
  // Three statements went in and two results came out: the list ends with the failed statement,
  // and one that was not sent has no entry.
  ASSERT_EQ(results->size(), 2u);
  EXPECT_TRUE((*results)[0].success);
  EXPECT_FALSE((*results)[0].error);
  EXPECT_FALSE((*results)[1].success);
  ASSERT_TRUE((*results)[1].error);
  EXPECT_FALSE((*results)[1].error->empty());
  EXPECT_EQ((*results)[1].sql, "CREATE TABLE " + t + " (id INTEGER PRIMARY KEY)");
  auto warned = events.with_message("DDL statement failed in batch");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(*warned[0].field("event"), "vantor.ddl_batch.statement_failed");
  EXPECT_TRUE(warned[0].field("duration_ms"));
  // The first statement's table exists; the third was never sent.
  EXPECT_EQ(db_->raw("SELECT COUNT(*) AS n FROM " + t).front().find("n")->as_integer(), 0);
  auto third = run_task(db_->engine().execute_raw("SELECT COUNT(*) AS n FROM " + u, {}));
  EXPECT_FALSE(third);
}

TEST_P(DdlAndBegin, EmptyBatchAndCreateTablesWithoutModels) {
  // An empty batch succeeds with an empty list, and create_tables with no registered model
  // succeeds too.
  auto results = run_task(execute_ddl_batch(db_->engine(), {}));
  ASSERT_TRUE(results);
  EXPECT_TRUE(results->empty());
  EXPECT_TRUE(run_task(create_tables(db_->engine())));
}

TEST_P(DdlAndBegin, CreateTablesReportsTheFailedStatement) {
  auto m = ModelDefinition::create("Clash", db_->table_name("vtx_clash")).value();
  m.add_field(key_field()).add_field(field("v", TK::Text));
  // The index gives create_tables a second statement, the one that can fail on a view.
  m.fields[1].index = true;
  // A view holds the table's name: CREATE TABLE IF NOT EXISTS passes, the index cannot be made.
  const std::string view = quoted(db_->dialect(), m.table);
  db_->raw("CREATE VIEW " + view + " AS SELECT 1 AS id, 'x' AS v");
  ASSERT_TRUE(db_->engine().models().register_model(m));
  auto made = run_task(create_tables(db_->engine()));
  ASSERT_FALSE(made);
  const auto* failed = made.error().as<VantorError::DdlFailed>();
  ASSERT_NE(failed, nullptr) << made.error().to_string();
  EXPECT_TRUE(failed->message.starts_with("create_tables failed: ")) << failed->message;
  EXPECT_TRUE(made.error().to_string().starts_with("DDL failed: create_tables failed: "));
  EXPECT_TRUE(failed->sql && failed->sql->starts_with("CREATE INDEX")) << failed->sql.value_or("");
  db_->raw("DROP VIEW " + view);
}

TEST_P(DdlAndBegin, BlankTenantIsRefusedBeforeAnyConnection) {
  // Blank covers more than ASCII spaces: the last value ends in a no-break space.
  for (std::string tenant : {"", "   ", "\t\u00a0"}) {
    auto tx = run_task(begin_with_tenant(db_->engine(), tenant));
    ASSERT_FALSE(tx);
    EXPECT_EQ(tx.error().to_string(),
              "tenant required: model <begin_with_tenant> is multi-tenant but no tenant_id was provided");
  }
}

TEST_P(DdlAndBegin, TenantIsKeptExactlyAsGiven) {
  auto tx = db_->begin(" acme ");
  ASSERT_TRUE(tx);
  EXPECT_EQ(tx->tenant_id(), " acme ");
  const auto& binding = tx->tenant_binding();
  // PostgreSQL can hold the tenant in a session setting, so the value is read back from the server
  // with its spaces intact. The other databases report the binding as not applied and name the
  // dialect, so a caller can tell the difference.
  if (db_->dialect() == Dialect::Postgres) {
    EXPECT_EQ(binding.kind, TenantBinding::Kind::Applied);
    auto rows = run_task(tx->query("SELECT current_setting('app.current_tenant') AS t", {}));
    ASSERT_TRUE(rows) << rows.error().to_string();
    EXPECT_EQ(rows->front().find("t")->as_string().view(), " acme ");
  } else {
    EXPECT_EQ(binding.kind, TenantBinding::Kind::NotApplied);
    EXPECT_EQ(binding.dialect_name, db_->dialect() == Dialect::MySql ? "MySQL" : "SQLite");
  }
  EXPECT_TRUE(run_task(tx->rollback()));
  auto unbound = db_->begin();
  EXPECT_EQ(unbound->tenant_id(), std::nullopt);
  EXPECT_EQ(unbound->tenant_binding().kind, TenantBinding::Kind::Unbound);
  EXPECT_TRUE(run_task(unbound->rollback()));
}

TEST_P(DdlAndBegin, ReservoirBoundEngineRefusesCallersOfNoOrAnotherReservoir) {
  db_->engine().set_reservoir_binding("reservoir-a");
  for (auto boundary : {std::optional<std::string>(), std::optional<std::string>("reservoir-b")}) {
    // The scope sets the caller's reservoir until the end of this pass, so each refusal is tested
    // under one boundary and none is left for the allowed case below.
    reservoir::CallerBoundaryScope scope(boundary);
    auto plain = run_task(begin(db_->engine()));
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().to_string(), "access denied");
    auto tenant = run_task(begin_with_tenant(db_->engine(), "acme"));
    ASSERT_FALSE(tenant);
    EXPECT_EQ(tenant.error().to_string(), "access denied");
  }
  reservoir::CallerBoundaryScope scope(std::string("reservoir-a"));
  auto allowed = run_task(begin(db_->engine()));
  ASSERT_TRUE(allowed) << allowed.error().to_string();
  EXPECT_TRUE(run_task((*allowed)->commit()));
}

INSTANTIATE_TEST_SUITE_P(Databases, DdlAndBegin, ::testing::ValuesIn(kSetups), setup_name);

// The tenant setting is local to its transaction: the next user of the same pooled
// connection (a pool of one) does not see it, after commit or after rollback.
TEST(TenantSetting, EndsWithTheTransactionOnPostgres) {
  // With a single pooled connection, the query after the transaction must reuse the one that
  // carried the tenant; a larger pool could hide a leak behind another connection.
  TxnDb db(kSetups[1], 1);
  if (!db.error().empty()) GTEST_SKIP() << db.error();
  for (bool commit : {true, false}) {
    auto tx = db.begin("acme");
    ASSERT_TRUE(tx);
    EXPECT_TRUE(commit ? run_task(tx->commit()) : run_task(tx->rollback()));
    // The second argument makes PostgreSQL return NULL for an unknown setting instead of raising
    // an error.
    auto after = db.raw("SELECT current_setting('app.current_tenant', true) AS t");
    ASSERT_EQ(after.size(), 1u);
    const Value* t = after.front().find("t");
    // Both forms mean no tenant: a custom setting that was local to a finished transaction can
    // read as an empty string and not as NULL.
    EXPECT_TRUE(t->is_null() || t->as_string().view().empty()) << t->to_text();
  }
}

TEST(ClosedPool, NoBatchStatementAndNoTransaction) {
  TxnDb db(kSetups[0]);
  if (!db.error().empty()) GTEST_SKIP() << db.error();
  run_task(db.engine().primary_pool().close());
  auto results = run_task(execute_ddl_batch(db.engine(), {"CREATE TABLE never_made (id INTEGER)"}));
  // Without a connection the batch fails as a whole, unlike a failing statement, which gives a
  // list with a failed entry.
  ASSERT_FALSE(results);
  EXPECT_TRUE(results.error().to_string().starts_with("database error: ")) << results.error().to_string();
  auto tx = run_task(begin(db.engine()));
  ASSERT_FALSE(tx);
  // Begin wraps the pool failure in its own error kind, whereas the batch above reports a plain
  // database error.
  EXPECT_NE(tx.error().as<VantorError::TransactionBeginFailed>(), nullptr);
  EXPECT_TRUE(tx.error().to_string().starts_with("failed to begin transaction: ")) << tx.error().to_string();
}

}  // namespace
}  // namespace verided::vantor::connection::testing
