// The scope proofs of final statement texts, scoped statement preparation, and the
// update, delete-by-key and count builders (pure; no database).
#include <gtest/gtest.h>

#include "support/event_capture.hpp"
#include "vantor/query/scoped_statements.hpp"
#include "vantor/tenancy/tenant_scope.hpp"
#include "vantor/transaction/txn_fixture.hpp"

namespace verided::vantor::connection::testing {
namespace {

using tenant_scope::sql_constrains_column;

// Each row gives a statement, a column and the kind of proof asked for, and the check must judge
// the text by its structure, not by a plain search. A column name inside a string literal, a
// comment, a longer identifier or the select list proves nothing, while a qualified, quoted or
// upper-case name in the condition does.
TEST(ScopeProof, StatementsThatDoAndDoNotConstrainTheColumn) {
  struct Case {
    std::string sql;
    std::string column;
    // Chooses which operators count as proof. With false the rows accept = and IN; with true they
    // accept < and <=, so "classification_level = 2" is expected to fail although it also limits
    // the rows.
    bool upper_bound;
    bool proves;
  };
  const Case cases[] = {
      {"SELECT * FROM t WHERE id = ? AND tenant_id = ?", "tenant_id", false, true},
      {"SELECT * FROM t WHERE (\"t\".\"tenant_id\" IN (?))", "tenant_id", false, true},
      {"SELECT * FROM t WHERE note = 'AND tenant_id = 1'", "tenant_id", false, false},
      {"SELECT * FROM t WHERE tenant_id_old = ?", "tenant_id", false, false},
      {"SELECT * FROM t WHERE TENANT_ID = ?", "tenant_id", false, true},
      {"SELECT * FROM t WHERE x.tenant_id= ?", "tenant_id", false, true},
      // A disjunct binds no row: "a = 1" alone lets every tenant's rows through.
      {"SELECT * FROM t WHERE a = 1 OR tenant_id = ?", "tenant_id", false, false},
      {"SELECT * FROM t WHERE a = 1 -- AND tenant_id = 1\n", "tenant_id", false, false},
      {"SELECT * FROM t WHERE a = 1 /* AND tenant_id = 1 */", "tenant_id", false, false},
      {"SELECT tenant_id FROM t", "tenant_id", false, false},
      {"SELECT * FROM t WHERE `tenant_id` = ?", "tenant_id", false, true},
      {"SELECT * FROM t WHERE tenant_id != ?", "tenant_id", false, false},
      {"SELECT * FROM t WHERE a = 1 AND classification_level <= $3", "classification_level", true, true},
      {"SELECT * FROM t WHERE a = 1 AND classification_level = 2", "classification_level", true, false},
      {"SELECT * FROM t WHERE classification_level < 3", "classification_level", true, true},
      {"SELECT * FROM t WHERE classification_level >= 3", "classification_level", true, false},
      {"SELECT * FROM t WHERE \"classification_level\" <= ? AND (\"id\" = ?)", "classification_level", true, true},
      {"SELECT * FROM t WHERE tenant_id = ?", "", false, false},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed SQL
  // tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(sql_constrains_column(c.sql, c.column, c.upper_bound), c.proves) << c.sql;
}

TEST(ScopeProof, ChecksAndScopes) {
  auto orders = orders_model();
  // With the multi-tenant flag false, neither a scope nor a statement is needed, so even an empty
  // text passes.
  EXPECT_TRUE(tenant_scope::check_tenant_scope("Order", false, std::nullopt, ""));
  // "SELECT 1" constrains no column either, yet the missing tenant is what gets reported: that
  // check comes before the proof of the statement.
  EXPECT_EQ(tenant_scope::check_tenant_scope("Order", true, std::nullopt, "SELECT 1").error().to_string(),
            "tenant required: model Order is multi-tenant but no tenant_id was provided");
  auto scope = tenant_scope::tenant_scope_of(orders, " acme ");
  // Two layers are tested here: the call succeeded, and it yielded a scope. Both must hold before
  // the value is read below.
  ASSERT_TRUE(scope && *scope);
  // The tenant value keeps its surrounding spaces, but a value of spaces alone is refused as no
  // tenant at all.
  EXPECT_EQ((*scope)->value, " acme ");
  EXPECT_FALSE(tenant_scope::tenant_scope_of(orders, "   "));
  EXPECT_EQ(tenant_scope::check_tenant_scope("Order", true, *scope, "SELECT * FROM t").error().to_string(),
            "read scope unproven: source 'Order' requires a scoped read but its executed query does not constrain "
            "column 'tenant_id'; refusing to return rows");
  auto docs = docs_model();
  // The order model is multi-tenant but not row-classified, so this check passes a statement
  // without any tenant condition. For the document model the same call demands an upper bound on
  // the classification column.
  EXPECT_TRUE(tenant_scope::scope_for_model(orders, 0, "SELECT 1"));
  EXPECT_FALSE(tenant_scope::scope_for_model(docs, 2, "SELECT * FROM d WHERE id = ?"));
  EXPECT_TRUE(tenant_scope::scope_for_model(docs, 2, "SELECT * FROM d WHERE classification_level <= ?"));
}

TEST(ScopeProof, PreparedStatementIsTranslatedSuffixedAndProven) {
  auto orders = orders_model();
  orders.dialect = Dialect::Postgres;
  // The markers are numbered from left to right, so the two ? become $1 and $2, and the suffix is
  // appended after the condition.
  auto text = tenant_scope::prepare_scoped_statement(Dialect::Postgres, orders, "acme", 0,
                                                     "SELECT * FROM t WHERE id = ? AND tenant_id = ?", " FOR UPDATE");
  ASSERT_TRUE(text) << text.error().to_string();
  EXPECT_EQ(*text, "SELECT * FROM t WHERE id = $1 AND tenant_id = $2 FOR UPDATE");
  auto unscoped = tenant_scope::prepare_scoped_statement(Dialect::Postgres, orders, "acme", 0,
                                                         "SELECT * FROM t WHERE id = ?", "");
  ASSERT_FALSE(unscoped);
  // The error type separates the two refusals: here a tenant was given but the text does not bind
  // it, while below no tenant was given at all.
  EXPECT_NE(unscoped.error().as<VantorError::TenantScopeUnproven>(), nullptr);
  EXPECT_NE(tenant_scope::prepare_scoped_statement(Dialect::Sqlite, orders, std::nullopt, 0, "SELECT 1", "")
                .error()
                .as<VantorError::TenantRequired>(),
            nullptr);
}

Record patch_with(std::initializer_list<std::pair<const char*, Value>> entries) {
  Record r;
  for (const auto& [k, v] : entries) r[k] = v;
  return r;
}

// The two protected columns fare differently. A tenant column in the patch is stripped with an
// event and the update goes on, while a classification column stops the whole update.
TEST(UpdateBuilder, StripsTenantAndClassificationAndRefusesTheRest) {
  auto orders = orders_model();
  // The key carries the tenant as well as the id, and both end up in the WHERE clause. The patch
  // below names tenant "b", which must not reach the SET list.
  const Value key(patch_with({{"id", Value(1)}, {"tenant_id", Value("acme")}}));
  verided::testing::DiagCapture events;
  auto built = query::build_update_sql(orders, key, Value(patch_with({{"name", Value("n")}, {"tenant_id", Value("b")}})),
                                       std::string("tenant_id"));
  ASSERT_TRUE(built) << built.error().to_string();
  EXPECT_EQ(built->sql, "UPDATE \"vtx_order\" SET \"name\" = ? WHERE \"id\" = ? AND \"tenant_id\" = ?");
  EXPECT_EQ(built->values.size(), 3u);
  // Must hold before hints[1] is read; index 1 belongs to the id, the second marker of the
  // statement.
  ASSERT_EQ(built->hints.size(), 3u);
  EXPECT_EQ(built->hints[1], 255);
  EXPECT_EQ(events.with_message("update patch key stripped as tenant-identity column").size(), 1u);

  // The message is kept without the "query build error: " prefix, which the loop adds for each
  // case.
  struct Refusal {
    Value patch;
    std::string message;
  };
  const Refusal refusals[] = {
      {Value(1), "update fields must be an object"},
      {Value(Record{}), "no fields provided to update"},
      {Value(patch_with({{"tenant_id", Value("b")}})),
       "no updatable fields provided: the patch named only tenant-identity or row-classification columns, neither of "
       "which an update may re-assign"},
      {Value(patch_with({{"id", Value(2)}})), "column 'id' is not writable (primary key, auto-managed, or soft-delete)"},
  };
  // A patch holding only the tenant column is not empty when it arrives but is after stripping, so
  // it gets another message than the empty record.
  for (const auto& r : refusals)
    EXPECT_EQ(query::build_update_sql(orders, key, r.patch, std::string("tenant_id")).error().to_string(),
              "query build error: " + r.message);
  // The guard column is written into the statement, so one past 63 bytes is refused.
  auto long_guard = query::build_update_sql(orders, key, Value(patch_with({{"name", Value("n")}})), std::string(64, 'g'));
  // The patch itself is valid, so only the 64-byte guard name can cause this refusal.
  ASSERT_FALSE(long_guard);
  EXPECT_EQ(long_guard.error().to_string(),
            "query build error: tenant guard column for model " + orders.name +
                " is not a valid SQL identifier of at most 63 bytes (got 64 bytes, must match [a-zA-Z_][a-zA-Z0-9_]*). "
                "It is interpolated as an identifier, so it is rejected rather than escaped.");
  auto unknown = query::build_update_sql(orders, key, Value(patch_with({{"nope", Value(1)}})), std::string("tenant_id"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(),
            "query build error: unknown column in update fields (" + orders.unknown_field_text("nope") + ")");

  auto docs = docs_model();
  // No guard column is passed, as this model has no tenant column.
  EXPECT_FALSE(query::build_update_sql(docs, Value(patch_with({{"id", Value(1)}})),
                                       Value(patch_with({{"classification_level", Value(0)}}))));
  // Beside a writable column the classification is refused too, never dropped in silence.
  auto reclassified = query::build_update_sql(
      docs, Value(patch_with({{"id", Value(1)}})),
      Value(patch_with({{"title", Value("t")}, {"classification_level", Value(0)}})));
  ASSERT_FALSE(reclassified);
  EXPECT_EQ(reclassified.error().to_string(),
            "query build error: update may not re-assign the row-classification column of model Doc; the row keeps "
            "the classification it was written with");
}

// The model decides the form of the delete: the note model has a soft-delete field and gets an
// UPDATE, the order model has none and gets a DELETE.
TEST(DeleteAndCountBuilders, HardSoftAndCounted) {
  auto notes = notes_model();
  notes.dialect = Dialect::Postgres;
  // The builder leaves ? markers even for PostgreSQL; numbering them belongs to the later
  // preparation step. The IS NULL condition keeps a second delete from overwriting the first
  // deletion time.
  auto soft = query::build_delete_by_pk_sql(notes, Value(3));
  ASSERT_TRUE(soft);
  EXPECT_TRUE(soft->soft);
  // A text column keeps the time in the form it is given: no cast to the server's own text.
  EXPECT_EQ(soft->statement.sql,
            "UPDATE \"vtx_note\" SET \"deleted_at\" = ? WHERE \"id\" = ? AND \"deleted_at\" IS NULL");
  // The key's marker follows the one for the deletion time, so the key must be the last value.
  EXPECT_EQ(soft->statement.values.back(), Value(3));
  notes.pg_type_mode = model::PgTypeMode::Native;
  EXPECT_EQ(query::build_delete_by_pk_sql(notes, Value(3))->statement.sql,
            "UPDATE \"vtx_note\" SET \"deleted_at\" = ?::TIMESTAMPTZ WHERE \"id\" = ? AND \"deleted_at\" IS NULL");
  // The same model serves the counts below, so the type mode is put back first.
  notes.pg_type_mode = model::PgTypeMode::Unset;
  auto orders = orders_model();
  orders.dialect = Dialect::MySql;
  // A bare value serves as the key of a model with a single key column, here id.
  auto hard = query::build_delete_by_pk_sql(orders, Value(3));
  ASSERT_TRUE(hard);
  EXPECT_FALSE(hard->soft);
  EXPECT_EQ(hard->statement.sql, "DELETE FROM `vtx_order` WHERE `id` = ?");

  // Passing false hides soft-deleted rows, which adds a condition even though no filter is given.
  auto counted = query::build_count_sql(notes, std::nullopt, false);
  ASSERT_TRUE(counted);
  EXPECT_EQ(counted->sql, "SELECT COUNT(*) as count FROM \"vtx_note\" WHERE \"deleted_at\" IS NULL");
  // Passing true counts deleted rows too, so the filter on body is the only condition left.
  auto all = query::build_count_sql(notes, Value(patch_with({{"body", Value("x")}})), true);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->sql, "SELECT COUNT(*) as count FROM \"vtx_note\" WHERE \"body\" = ?");
}

}  // namespace
}  // namespace verided::vantor::connection::testing
