// The List node's statement as built, before any database sees it, and the tenant read
// scope of the express reads.
#include <gtest/gtest.h>

#include "vantor/express/statements.hpp"
#include "vantor/model/sql_identifier.hpp"
#include "vantor/query/read_statements.hpp"

namespace verided::vantor::query {
namespace {

using core::Value;
using core::ValueMap;
using model::FieldDef;
using model::FieldType;
using model::ModelDefinition;
using TK = FieldType::Kind;

// The soft-delete model shared by the tests here: only deleted_at is nullable, and
// soft_delete(true) is what makes a list statement hide deleted rows unless it is told to include
// them. The dialect is a parameter because it decides the quoting and placeholders the tests
// compare.
ModelDefinition orders(Dialect dialect) {
  auto m = ModelDefinition::create("Order", "orders").value();
  FieldDef id = FieldDef::make("id", TK::Integer);
  id.primary_key = true;
  m.add_field(id);
  m.add_field(FieldDef::make("status", TK::Text));
  m.add_field(FieldDef::make("created_at", TK::Timestamp));
  FieldDef deleted = FieldDef::make("deleted_at", TK::Timestamp);
  deleted.nullable = true;
  m.add_field(deleted);
  m.soft_delete(true);
  m.dialect = dialect;
  return m;
}

std::optional<std::string> text(const char* t) { return std::string(t); }

// Filter first, then the soft-delete condition, then ordering and paging. Values are bound in the
// order of their placeholders.
TEST(ListStatement, FilterSoftDeleteOrderAndPagingInTheirPlaces) {
  const auto m = orders(Dialect::Sqlite);
  const Value filter(ValueMap{{"status", "open"}});
  auto built = build_list_sql(m, &filter, text("created_at"), text("DESC"), 20, 40, false);
  ASSERT_TRUE(built) << built.error().to_string();
  EXPECT_EQ(built->sql,
            "SELECT \"id\", \"status\", \"created_at\", \"deleted_at\" FROM \"orders\" WHERE \"status\" = ? AND "
            "\"deleted_at\" IS NULL ORDER BY \"created_at\" DESC LIMIT ? OFFSET ?");
  // Three question marks need three values: "open", then 20 for LIMIT, then 40 for OFFSET. The IS
  // NULL test binds nothing.
  ASSERT_EQ(built->values.size(), 3u);
  EXPECT_EQ(built->values[0], Value("open"));
  EXPECT_EQ(built->values[1], Value(20));
  EXPECT_EQ(built->values[2], Value(40));

  // With no filter and deleted rows included there is no WHERE at all, and a direction without an
  // order_by column adds no ORDER BY.
  auto plain = build_list_sql(m, nullptr, std::nullopt, text("desc"), 100, 0, true);
  EXPECT_EQ(plain->sql, "SELECT \"id\", \"status\", \"created_at\", \"deleted_at\" FROM \"orders\" LIMIT ? OFFSET ?");
}

TEST(ListStatement, DirectionIsAscOrDescAndNothingElse) {
  const auto m = orders(Dialect::MySql);
  const struct {
    const char* dir;
    // Case and surrounding blanks are forgiven: "DeSc" and "desc " both come out as DESC. Only the
    // fixed keyword reaches the SQL, not the caller's spelling.
    const char* expected;
  } cases[] = {{"DeSc", "DESC"}, {"desc ", "DESC"}, {"asc", "ASC"}};
  for (const auto& c : cases) {
    auto built = build_list_sql(m, nullptr, text("id"), text(c.dir), 1, 0, false);
    ASSERT_TRUE(built);
    EXPECT_NE(built->sql.find(std::string("ORDER BY `id` ") + c.expected + " LIMIT"), std::string::npos) << c.dir;
  }
  // Read as ascending, "descending" would hand back the rows in the order not asked for.
  auto refused = build_list_sql(m, nullptr, text("id"), text("descending"), 1, 0, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "query build error: order_dir is \"descending\", which is not an order direction; the known values are "
            "\"asc\", \"desc\" (did you mean \"desc\"?)");
}

// Each call removes the fault reported before it, so the next check becomes visible.
TEST(ListStatement, RefusalsComeInTheirOrderAndNameTheField) {
  const auto m = orders(Dialect::Sqlite);
  // Three arguments are bad here, the column, the limit and the offset, and the limit is the one
  // reported.
  auto negative = build_list_sql(m, nullptr, text("nope"), std::nullopt, -1, -3, false);
  EXPECT_EQ(negative.error().to_string(), "query build error: LIMIT must be non-negative, got -1");
  auto offset = build_list_sql(m, nullptr, std::nullopt, std::nullopt, 1, -3, false);
  EXPECT_EQ(offset.error().to_string(), "query build error: OFFSET must be non-negative, got -3");
  // Paging is valid now, so the column is checked against the model's fields. The expected text is
  // built with unknown_field_text so that the wording stays in one place.
  auto unknown = build_list_sql(m, nullptr, text("password_hash"), std::nullopt, 1, 0, false);
  EXPECT_EQ(unknown.error().to_string(),
            "query build error: unknown column in ORDER BY (" + m.unknown_field_text("password_hash") + ")");
  const Value not_object("x");
  auto filter = build_list_sql(m, &not_object, std::nullopt, std::nullopt, 1, 0, false);
  EXPECT_EQ(filter.error().to_string(), "invalid filter operator: filter must be an object");
}

// In native mode the select list casts created_at to text under its own name. PostgreSQL resolves
// a bare ORDER BY name to that output alias and would sort the text, so the column must be
// qualified with its table to sort by the timestamp.
TEST(ListStatement, NativePostgresOrdersByTheTypedColumn) {
  auto m = orders(Dialect::Postgres);
  m.pg_type_mode = model::PgTypeMode::Native;
  auto built = build_list_sql(m, nullptr, text("created_at"), std::nullopt, 5, 0, false);
  ASSERT_TRUE(built);
  EXPECT_NE(built->sql.find("\"created_at\"::text AS \"created_at\""), std::string::npos);
  EXPECT_NE(built->sql.find("ORDER BY \"orders\".\"created_at\" ASC"), std::string::npos) << built->sql;
}

// tenant_condition returns a result holding an optional: the outer level is failure, the inner one
// is whether a scope applies.
TEST(TenantCondition, ScopesWhateverTheModelAndKeepsTheIdAsGiven) {
  auto plain = orders(Dialect::Sqlite);
  EXPECT_FALSE(*express::tenant_condition(plain, std::nullopt));
  // This model never named a tenant column, yet a given id still scopes the read, on tenant_id. A
  // single blank counts as an id and is kept untrimmed.
  auto scope = express::tenant_condition(plain, std::string(" "));
  ASSERT_TRUE(scope && *scope);
  EXPECT_EQ((*scope)->column, "tenant_id");
  EXPECT_EQ((*scope)->value, " ");
  EXPECT_FALSE((*scope)->upper_bound);

  auto tenanted = orders(Dialect::Sqlite);
  tenanted.multi_tenant_on("org");
  EXPECT_EQ((*express::tenant_condition(tenanted, std::string("acme")))->column, "org");
  EXPECT_FALSE(*express::tenant_condition(tenanted, std::nullopt));
  // The blank makes the column name an invalid identifier, which comes back as an error from
  // tenant_condition. Comparing rfind(prefix, 0) with 0 tests that the message starts with the
  // prefix.
  tenanted.multi_tenant_on("bad column");
  EXPECT_EQ(express::tenant_condition(tenanted, std::string("acme")).error().to_string().rfind("invalid SQL identifier: ", 0),
            0u);
}

}  // namespace
}  // namespace verided::vantor::query
