// Every built statement run against the real databases: SQLite, PostgreSQL in both type
// modes and MariaDB. Tables come from the model's own CREATE statements; statements are
// translated for the dialect and bound with their hints, as the framework runs them.
#include <functional>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "async/runtime.hpp"
#include "vantor/connection/raw_sql.hpp"
#include "vantor/connection/raw_sql_fixture.hpp"
#include "vantor/query/read_statements.hpp"
#include "vantor/query/scoped_statements.hpp"
#include "vantor/query/value_rules.hpp"
#include "vantor/query/write_statements.hpp"
#include "vantor/sql_text/cast_hints.hpp"
#include "vantor/sql_text/placeholder_translation.hpp"

#include "vantor/model/sql_identifier.hpp"
#include "vantor/model/value_print.hpp"

namespace verided::vantor::query {
namespace {

using connection::Records;
using connection::testing::DbFixture;
using connection::testing::run_task;
using core::Value;
using core::ValueMap;
using model::FieldDef;
using model::FieldType;
using model::ModelDefinition;
using TK = FieldType::Kind;

struct Setup {
  Dialect dialect;
  bool native;
  std::string name;
};

void PrintTo(const Setup& s, std::ostream* os) { *os << s.name; }

const Setup kSetups[] = {{Dialect::Sqlite, false, "sqlite"},
                         {Dialect::Postgres, false, "postgres_any_compat"},
                         {Dialect::Postgres, true, "postgres_native"},
                         {Dialect::MySql, false, "mysql"}};

FieldDef db_field(std::string name, FieldType type, bool nullable = true) {
  FieldDef f = FieldDef::make(std::move(name), std::move(type));
  f.nullable = nullable;
  return f;
}

class StatementsOnEach : public ::testing::TestWithParam<Setup> {
 protected:
  void SetUp() override {
    db_.emplace(GetParam().dialect);
    if (!db_->error().empty()) GTEST_SKIP() << db_->error();
  }
  void TearDown() override {
    if (!db_ || !db_->error().empty()) return;
    for (const auto& t : tables_) db_->exec("DROP TABLE IF EXISTS " + t);
  }

  // A model of this test on the setup's dialect and type mode, its table created.
  ModelDefinition make(ModelDefinition m) {
    m.dialect = GetParam().dialect;
    m.pg_type_mode = GetParam().native ? model::PgTypeMode::Native : model::PgTypeMode::Unset;
    tables_.push_back(m.table);
    auto ddl = m.create_table_sql();
    EXPECT_TRUE(ddl) << ddl.error().to_string();
    // Twice: every statement is idempotent.
    for (int round = 0; round < 2; ++round)
      for (const auto& statement : *ddl) db_->exec(statement);
    return m;
  }

  // The item model: every field type, soft delete, automatic timestamps, a unique text.
  ModelDefinition items() {
    auto m = ModelDefinition::create("Item", connection::testing::unique_name("vm_item")).value();
    FieldDef id = db_field("id", TK::Integer, false);
    id.primary_key = true;
    FieldDef name = db_field("name", TK::Text, false);
    name.required = true;
    name.unique = true;
    FieldDef category = db_field("category", TK::Text, false);
    category.index = true;
    m.add_field(id).add_field(name).add_field(category).add_field(db_field("price", TK::Float, false));
    m.add_field(db_field("qty", TK::Integer, false)).add_field(db_field("active", TK::Boolean, false));
    m.add_field(db_field("meta", TK::Json)).add_field(db_field("seen_at", TK::Timestamp));
    m.add_field(db_field("uid", TK::Uuid)).add_field(db_field("embedding", FieldType::vector(3)));
    m.add_field(db_field("note", FieldType::provenance(TK::Text)));
    m.add_field(db_field("blob", TK::Bytes));
    m.soft_delete(true).auto_timestamps();
    return make(std::move(m));
  }

  Result<Records, VantorError> run(const BuiltStatement& s) {
    auto sql = placeholder_translation::translate_statement(s.sql, GetParam().dialect);
    if (!sql) return std::unexpected(sql.error());
    sql::Query q(*sql);
    connection::bind_values_typed(q, s.values, s.hints.empty() ? sql_cast_hints::apply_cast_hints(*sql) : s.hints);
    auto rows = run_task(db_->pool().fetch_all(std::move(q)));
    if (!rows) return std::unexpected(connection::driver_error(std::move(rows.error())));
    return connection::decode_rows(*rows, GetParam().dialect);
  }
  Records ok(const Result<BuiltStatement, VantorError>& s) {
    EXPECT_TRUE(s) << s.error().to_string();
    if (!s) return {};
    auto rows = run(*s);
    EXPECT_TRUE(rows) << rows.error().to_string() << "\n" << s->sql;
    return rows ? *rows : Records{};
  }
  std::optional<ValueMap> read(const ModelDefinition& m, Value key, bool include_deleted = false) {
    auto rows = ok(build_read_by_pk_sql(m, key, include_deleted));
    if (rows.empty()) return std::nullopt;
    return row_to_record(rows.front(), m);
  }
  std::int64_t count(const ModelDefinition& m, std::optional<Value> filter = std::nullopt) {
    auto rows = ok(build_aggregate_sql(m, {{AggregateOp::Count, "*", "n"}}, {}, filter));
    return rows.empty() ? -1 : rows.front().find("n")->as_integer();
  }
  std::vector<std::int64_t> listed_ids(const ModelDefinition& m, const std::vector<FilterCondition>& conditions) {
    ListQuery list;
    auto document = validate_filter_conditions(conditions);
    EXPECT_TRUE(document) << document.error().to_string();
    auto parsed = parse_filter(*document, m);
    EXPECT_TRUE(parsed) << parsed.error().to_string();
    list.conditions = *parsed;
    list.order_by = "id";
    std::vector<std::int64_t> ids;
    for (const auto& row : ok(build_list_sql(m, list))) ids.push_back(row.find("id")->as_integer());
    return ids;
  }
  std::int64_t insert(const ModelDefinition& m, ValueMap record) {
    const std::string name = record.find("name")->as_string().str();
    ok(build_insert_sql(m, record));
    auto rows = ok(build_list_sql(m, ListQuery{{FilterCondition::compare("name", FilterOp::Kind::Eq, Value(name))}}));
    return rows.empty() ? -1 : rows.front().find("id")->as_integer();
  }

  std::optional<DbFixture> db_;
  std::vector<std::string> tables_;
};

TEST_P(StatementsOnEach, InsertWithoutKeyThenReadBackEveryType) {
  auto m = items();
  ValueMap record{{"name", Value("lamp")},
                  {"category", Value("home")},
                  {"price", Value(12.5)},
                  {"qty", Value(3)},
                  {"active", Value(true)},
                  {"meta", Value(ValueMap{{"a", Value(1)}})},
                  {"seen_at", Value("2024-01-02T03:04:05.250+00:00")},
                  {"uid", Value("6f1c2b7e-0c9a-4c53-9d6e-6a1f2f0b8c11")},
                  {"embedding", Value(core::Array{Value(1.0), Value(0.5), Value(-2.0)})},
                  {"note", Value("from the catalogue")},
                  {"blob", Value::bytes(std::string_view("\0\xff\\x00'", 6))}};
  // The key is generated by the database on every dialect (AUTO_INCREMENT on MySQL).
  const auto id = insert(m, record);
  ASSERT_GT(id, 0);
  auto row = read(m, Value(id));
  ASSERT_TRUE(row);
  EXPECT_EQ(*row->find("name"), Value("lamp"));
  EXPECT_EQ(*row->find("price"), Value(12.5));
  EXPECT_EQ(*row->find("qty"), Value(3));
  EXPECT_EQ(*row->find("active"), Value(true));
  EXPECT_TRUE(row->find("deleted_at")->is_null());
  EXPECT_EQ(*row->find("blob"), Value::bytes(std::string_view("\0\xff\\x00'", 6)));  // a binary column
  const std::string seen = row->find("seen_at")->as_string().str();
  if (GetParam().native)
    EXPECT_EQ(seen.substr(0, 22), "2024-01-02 03:04:05.25");
  else  // a text column and DATETIME(6) alike, microseconds kept
    EXPECT_EQ(seen, "2024-01-02T03:04:05.250000Z");
  // The framework's own times read back in the same form; a native column in the server's
  // own text of the time.
  const std::string created = row->find("created_at")->as_string().str();
  EXPECT_EQ(core::parse_rfc3339(created).has_value(), !GetParam().native) << created;
  if (!GetParam().native) EXPECT_EQ(created.size(), 27u) << created;
  // A missing non-nullable field got its zero value; an omitted nullable one stayed NULL.
  const auto second = insert(m, ValueMap{{"name", Value("bare")}});
  auto bare = read(m, Value(second));
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare->find("qty"), Value(0));
  EXPECT_EQ(*bare->find("active"), Value(false));
  EXPECT_TRUE(bare->find("meta")->is_null());
}

// Upserts write no zero values: every NOT NULL column comes with the record.
ValueMap full(std::int64_t id, const char* name, std::int64_t qty) {
  return ValueMap{{"id", Value(id)},       {"name", Value(name)},   {"qty", Value(qty)},
                  {"category", Value("c")}, {"price", Value(1.0)}, {"active", Value(false)}};
}

TEST_P(StatementsOnEach, InsertIgnoreAndUpsert) {
  auto m = items();
  ok(build_insert_sql(m, ValueMap{{"id", Value(7)}, {"name", Value("a")}, {"qty", Value(1)}}));
  // A duplicate key is ignored.
  ok(build_insert_ignore_sql(m, ValueMap{{"id", Value(7)}, {"name", Value("b")}, {"qty", Value(2)}}));
  EXPECT_EQ(*read(m, Value(7))->find("name"), Value("a"));
  // The upsert changes the row it collides with on the key.
  ok(build_upsert_sql(m, full(7, "a2", 5)));
  auto row = read(m, Value(7));
  EXPECT_EQ(*row->find("name"), Value("a2"));
  EXPECT_EQ(*row->find("qty"), Value(5));
  // And inserts a row it does not collide with.
  ok(build_upsert_sql(m, full(8, "c", 1)));
  EXPECT_EQ(count(m), 2);
}

TEST_P(StatementsOnEach, GuardedUpsertKeepsOtherTenantsAndOtherRows) {
  auto m = ModelDefinition::create("Doc", connection::testing::unique_name("vm_doc")).value();
  FieldDef id = db_field("id", TK::Integer, false);
  id.primary_key = true;
  FieldDef slug = db_field("slug", TK::Text, false);
  slug.unique = true;
  m.add_field(id).add_field(db_field("tenant_id", TK::Text, false)).add_field(slug).add_field(db_field("body", TK::Text));
  m.multi_tenant = true;
  m = make(std::move(m));
  auto upsert = [&](std::int64_t key, const char* tenant, const char* s, const char* body) {
    ValueMap r{{"id", Value(key)}, {"slug", Value(s)}, {"body", Value(body)}};
    auto merged = m.tenant_binding(r, std::string(tenant));
    auto guard = check_upsert_guard_merge(m, merged);
    EXPECT_TRUE(guard);
    return build_upsert_sql(m, r, *guard);
  };
  ok(upsert(1, "t1", "one", "first"));
  ok(upsert(1, "t1", "one", "second"));
  EXPECT_EQ(*read(m, Value(1))->find("body"), Value("second"));
  // Another tenant's upsert on the same key changes nothing (or, on SQLite and
  // PostgreSQL, is skipped by the guard's WHERE).
  ok(upsert(1, "t2", "one", "stolen"));
  auto row = read(m, Value(1));
  EXPECT_EQ(*row->find("body"), Value("second"));
  EXPECT_EQ(*row->find("tenant_id"), Value("t1"));
  if (GetParam().dialect == Dialect::MySql) {
    // A clash on the unique slug with a different key leaves the other row alone.
    ok(upsert(2, "t1", "one", "overwritten"));
    EXPECT_EQ(*read(m, Value(1))->find("body"), Value("second"));
    EXPECT_FALSE(read(m, Value(2)));
  }
}

TEST_P(StatementsOnEach, BulkInsertFiltersAndAggregates) {
  auto m = items();
  core::Array batch;
  for (int i = 1; i <= 6; ++i) {
    ValueMap item{{"id", Value(i)}, {"name", Value(fmt::format("n{}", i))}, {"qty", Value(i * 10)},
                  {"category", Value(i % 2 ? "odd" : "even")}, {"price", Value(i * 1.5)}, {"active", Value(true)}};
    if (i != 3) item.insert("meta", Value("{}"));  // item 3 leaves a nullable field out: NULL literal
    batch.push_back(Value(std::move(item)));
  }
  auto bulk = build_bulk_insert_sql(m, batch);
  ASSERT_TRUE(bulk) << bulk.error().to_string();
  EXPECT_EQ(std::count(bulk->sql.begin(), bulk->sql.end(), '?'), static_cast<long>(bulk->values.size()));
  ok(bulk);
  EXPECT_EQ(count(m), 6);
  EXPECT_TRUE(read(m, Value(3))->find("meta")->is_null());

  // Two typed conditions on one column both apply.
  using K = FilterOp::Kind;
  EXPECT_EQ(listed_ids(m, {FilterCondition::compare("qty", K::Gt, Value(15)),
                           FilterCondition::compare("qty", K::Lt, Value(45))}),
            (std::vector<std::int64_t>{2, 3, 4}));
  // An empty IN matches nothing and binds nothing.
  EXPECT_EQ(count(m, Value(ValueMap{{"qty", Value(ValueMap{{"$in", Value(core::Array{})}})}})), 0);
  EXPECT_EQ(count(m, Value(ValueMap{{"qty", Value(ValueMap{{"$in", Value(core::Array{Value(10), Value(30)})}})}})),
            2);
  EXPECT_EQ(count(m, Value(ValueMap{{"meta", Value(ValueMap{{"$null", Value(true)}})}})), 1);
  EXPECT_EQ(count(m, Value(ValueMap{{"name", Value(ValueMap{{"$like", Value("n%")}})}})), 6);

  // Grouped aggregates with their casts.
  auto grouped = build_aggregate_sql(
      m, {{AggregateOp::Sum, "qty", std::nullopt}, {AggregateOp::Avg, "price", std::nullopt},
          {AggregateOp::Max, "qty", std::string("top")}, {AggregateOp::Count, "*", std::nullopt}},
      {"category"}, Value(ValueMap{{"qty", Value(ValueMap{{"$gte", Value(20)}})}}));
  auto rows = ok(grouped);
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& raw : rows) {
    auto row = decode_aggregate_row(raw, m, {"category"});
    const bool odd = row.find("category")->as_string() == "odd";
    EXPECT_EQ(*row.find("sum_qty"), Value(odd ? 80 : 120)) << row.debug();
    EXPECT_EQ(*row.find("count_star"), Value(odd ? 2 : 3));
    EXPECT_EQ(*row.find("top"), Value(odd ? 50 : 60));
    EXPECT_DOUBLE_EQ(row.find("avg_price")->as_float(), odd ? 6.0 : 6.0);
  }
}

TEST_P(StatementsOnEach, DeletesSoftAndHard) {
  auto m = items();
  for (int i = 1; i <= 4; ++i)
    ok(build_insert_sql(m, ValueMap{{"id", Value(i)}, {"name", Value(fmt::format("d{}", i))}, {"qty", Value(i)}}));
  ok(build_bulk_delete_sql(m, {Value(1), Value(2)}));
  EXPECT_FALSE(read(m, Value(1)));
  auto gone = read(m, Value(1), true);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->find("deleted_at")->is_null());
  ok(build_delete_by_filter_sql(m, Value(ValueMap{{"qty", Value(ValueMap{{"$gte", Value(4)}})}})));
  EXPECT_EQ(count(m), 1);
  EXPECT_EQ(count(m, Value(ValueMap{{"qty", Value(3)}})), 1);

  // Without a soft-delete column the rows go.
  auto plain = ModelDefinition::create("Plain", connection::testing::unique_name("vm_plain")).value();
  FieldDef id = db_field("id", TK::Text, false);
  id.primary_key = true;  // a text key: VARCHAR(255) on MySQL
  plain.add_field(id).add_field(db_field("v", TK::Integer, false));
  plain = make(std::move(plain));
  for (const char* k : {"a", "b", "c"}) ok(build_insert_sql(plain, ValueMap{{"id", Value(k)}, {"v", Value(1)}}));
  ok(build_bulk_delete_sql(plain, {Value("a")}));
  ok(build_delete_by_filter_sql(plain, Value(ValueMap{{"id", Value("b")}})));
  EXPECT_EQ(count(plain), 1);
  EXPECT_TRUE(read(plain, Value("c")));
}

TEST_P(StatementsOnEach, TenantAndRowClassificationSplices) {
  auto m = ModelDefinition::create("Note", connection::testing::unique_name("vm_note")).value();
  FieldDef id = db_field("id", TK::Integer, false);
  id.primary_key = true;
  m.add_field(id).add_field(db_field("tenant_id", TK::Text, false)).add_field(db_field("level", TK::Integer, false));
  m.add_field(db_field("body", TK::Text));
  m.multi_tenant = true;
  m.row_classified_on("level");
  m = make(std::move(m));
  int key = 0;
  for (const char* tenant : {"t1", "t2"})
    for (int level = 0; level <= 3; ++level) {
      ValueMap r{{"id", Value(++key)}, {"level", Value(level)}, {"body", Value("x")}};
      m.tenant_binding(r, std::string(tenant));
      ok(build_insert_sql(m, r));
    }
  auto list = build_list_sql(m, ListQuery{{}, {}, std::string("id"), false, 10, std::nullopt, false});
  ASSERT_TRUE(list);
  auto scoped = scope_where_clause(list->sql, m);
  ASSERT_TRUE(scoped);
  BuiltStatement s{*scoped, list->values, {}};
  s.values.insert(s.values.begin(), Value("t1"));
  auto classified = apply_row_classification_filter(m, s, 2);
  auto rows = ok(classified);
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& row : rows) {
    EXPECT_EQ(*row.find("tenant_id"), Value("t1"));
    EXPECT_LE(row.find("level")->as_integer(), 2);
  }
  // The tenant conjunct of a single-row write.
  auto [keys, column] = inject_tenant_into_record(m, "id", Value(5), std::string("t2"));
  EXPECT_EQ(column, std::optional<std::string>("tenant_id"));
  auto where = render_filter_condition(*parse_filter(Value(ValueMap{{"id", Value(5)}}), m), std::nullopt,
                                       m.dialect, m);
  auto confined = append_tenant_conjunct(m, **where, std::string("t1"));
  ASSERT_TRUE(confined);
  BuiltStatement none{fmt::format("SELECT id FROM {} WHERE {}", *m.quoted_table(), confined->text), confined->values,
                      {}};
  EXPECT_TRUE(ok(none).empty());  // row 5 belongs to t2
}

TEST_P(StatementsOnEach, CompositeUniqueGroupsAreCreated) {
  auto m = ModelDefinition::create("Edge", connection::testing::unique_name("vm_edge")).value();
  FieldDef id = db_field("id", TK::Integer, false);
  id.primary_key = true;
  m.add_field(id).add_field(db_field("src", TK::Text, false)).add_field(db_field("dst", TK::Text, false));
  m.unique_constraints.push_back({"src", "dst"});
  m = make(std::move(m));
  ok(build_insert_sql(m, ValueMap{{"src", Value("a")}, {"dst", Value("b")}}));
  ok(build_insert_sql(m, ValueMap{{"src", Value("a")}, {"dst", Value("c")}}));
  auto again = build_insert_sql(m, ValueMap{{"src", Value("a")}, {"dst", Value("b")}});
  auto refused = run(*again);
  ASSERT_FALSE(refused);  // a unique violation (SQLite reports no SQLSTATE)
  ok(build_insert_ignore_sql(m, ValueMap{{"src", Value("a")}, {"dst", Value("b")}}));
  EXPECT_EQ(count(m), 2);
}

// Times kept as text are written in one UTC form, so that the column's order is time order
// and filters compare instants whatever form a time is given in; MariaDB's DATETIME(6)
// keeps the microseconds. A native TIMESTAMPTZ column, the reference, agrees.
TEST_P(StatementsOnEach, TimesOrderAndFilterAsInstants) {
  auto m = ModelDefinition::create("Event", connection::testing::unique_name("vm_event")).value();
  FieldDef id = db_field("id", TK::Integer, false);
  id.primary_key = true;
  m.add_field(id).add_field(db_field("at", TK::Timestamp));
  m = make(std::move(m));
  struct Row {
    std::int64_t id;
    const char* given;
    const char* read;  // kept as text or in DATETIME(6)
  };
  const Row rows[] = {
      {1, "2026-12-27T12:00:00+02:00", "2026-12-27T10:00:00.000000Z"},
      {2, "2026-12-27T10:00:00.5Z", "2026-12-27T10:00:00.500000Z"},
      {3, "2026-12-27T09:59:59.999999Z", "2026-12-27T09:59:59.999999Z"},
      {4, "2026-12-27T05:00:00.000001-05:00", "2026-12-27T10:00:00.000001Z"},
      {5, "2026-12-27 10:00:00.25", "2026-12-27T10:00:00.250000Z"},
  };
  for (const auto& r : rows) ok(build_insert_sql(m, ValueMap{{"id", Value(r.id)}, {"at", Value(r.given)}}));
  if (!GetParam().native)
    for (const auto& r : rows) EXPECT_EQ(*read(m, Value(r.id))->find("at"), Value(r.read)) << r.given;

  ListQuery by_time;
  by_time.order_by = "at";
  std::vector<std::int64_t> order;
  for (const auto& row : ok(build_list_sql(m, by_time))) order.push_back(row.find("id")->as_integer());
  EXPECT_EQ(order, (std::vector<std::int64_t>{3, 1, 4, 5, 2}));

  using K = FilterOp::Kind;
  EXPECT_EQ(listed_ids(m, {FilterCondition::compare("at", K::Gt, Value("2026-12-27T11:00:00+01:00"))}),
            (std::vector<std::int64_t>{2, 4, 5}));
  EXPECT_EQ(listed_ids(m, {FilterCondition::compare("at", K::Eq, Value("2026-12-27T10:00:00Z"))}),
            (std::vector<std::int64_t>{1}));
  EXPECT_EQ(listed_ids(m, {FilterCondition::in_list("at", {Value("2026-12-27T10:00:00.500+00:00"),
                                                           Value("2026-12-27 10:00:00.000001")})}),
            (std::vector<std::int64_t>{2, 4}));
  EXPECT_EQ(listed_ids(m, {FilterCondition::compare("at", K::Lte, Value("2026-12-27T09:59:59.9999994Z"))}),
            (std::vector<std::int64_t>{3}));

  // Rows written before, in the forms of then, still read: a text column's as they were
  // written, an old DATETIME column's whole seconds in the one form.
  if (GetParam().dialect == Dialect::MySql) {
    db_->exec(fmt::format("ALTER TABLE `{}` MODIFY `at` DATETIME NULL", m.table));
    db_->exec(fmt::format("INSERT INTO `{}` (`id`, `at`) VALUES (9, '2020-05-06 07:08:09')", m.table));
    EXPECT_EQ(*read(m, Value(9))->find("at"), Value("2020-05-06T07:08:09.000000Z"));
  } else if (!GetParam().native) {
    for (const char* old : {"2020-05-06T09:08:09+02:00", "2020-05-06 07:08:09.5+00", "2020-05-06T07:08:09.25+00:00"}) {
      db_->exec(fmt::format("DELETE FROM \"{}\" WHERE \"id\" = 9", m.table));
      db_->exec(fmt::format("INSERT INTO \"{}\" (\"id\", \"at\") VALUES (9, '{}')", m.table, old));
      EXPECT_EQ(*read(m, Value(9))->find("at"), Value(old));
    }
  }
}

// The listing's ORDER BY names a field of the model or nothing: an unknown name is refused,
// by name with the model's fields, before any statement exists (SQLite would read a quoted
// unknown name as a text literal and order by nothing), and the direction is descending
// only for "desc".
TEST(ListOrdering, UnknownColumnIsRefusedAndDirectionIsDescOnlyForDesc) {
  ModelDefinition m = *ModelDefinition::create("Item", "items");
  FieldDef id = db_field("id", TK::Integer, false);
  id.primary_key = true;
  m.add_field(id).add_field(db_field("title", TK::Text));
  ListQuery list;
  list.order_by = "secret_col";
  auto refused = build_list_sql(m, list);
  ASSERT_FALSE(refused);
  const std::string text = refused.error().to_string();
  EXPECT_EQ(text, "query build error: unknown column in ORDER BY ('secret_col'; model Item has the fields \"id\", "
                  "\"title\")");
  for (const char* desc : {"desc", "DESC", "Desc", " desc\n"})
    EXPECT_TRUE(read_order_direction(std::string(desc)).value()) << desc;
  for (const char* asc : {"asc", "ASC"}) EXPECT_FALSE(read_order_direction(std::string(asc)).value()) << asc;
  EXPECT_FALSE(read_order_direction(std::nullopt).value());
  // A direction that is neither is refused, not read as ascending.
  struct Unknown {
    const char* text;
    const char* suggestion;
  };
  for (const Unknown& unknown : {Unknown{"descending", " (did you mean \"desc\"?)"}, Unknown{"up", ""}, Unknown{"", ""},
                                 Unknown{"dsc", " (did you mean \"asc\"?)"}}) {
    auto refused_direction = read_order_direction(std::string(unknown.text));
    ASSERT_FALSE(refused_direction) << unknown.text;
    EXPECT_EQ(refused_direction.error().to_string(),
              fmt::format("query build error: order_dir is \"{}\", which is not an order direction; the known values "
                          "are \"asc\", \"desc\"{}",
                          unknown.text, unknown.suggestion));
  }
}

// A name that is no field of the model is refused by every builder that writes a caller's
// name into the statement, whichever form the name came in (typed conditions, a filter
// document, a selected column, a patch key), on every dialect: on SQLite a quoted unknown
// name is a text literal, so `"titel" = 'a'` matches no row and `"titel" != 'a'` every row.
TEST(UnknownFields, EveryBuilderRefusesThemByName) {
  using Built = Result<BuiltStatement, VantorError>;
  const auto titel = [](FilterOp::Kind kind) {
    return std::vector<FilterCondition>{FilterCondition::compare("titel", kind, Value("a"))};
  };
  const Value document(ValueMap{{"titel", Value("a")}});
  const Value by_key(ValueMap{{"id", Value(1)}});
  const Value patch(ValueMap{{"titel", Value("z")}});
  struct Case {
    std::string_view name;
    std::function<Built(const ModelDefinition&)> build;
    std::string_view prefix;
  };
  const std::vector<Case> cases = {
      {"list eq", [&](const auto& m) { return build_list_sql(m, ListQuery{titel(FilterOp::Kind::Eq)}); },
       "invalid filter operator: unknown column ("},
      {"list ne", [&](const auto& m) { return build_list_sql(m, ListQuery{titel(FilterOp::Kind::Ne)}); },
       "invalid filter operator: unknown column ("},
      {"list column", [&](const auto& m) { return build_list_sql(m, ListQuery{{}, {"titel"}}); },
       "query build error: unknown column in SELECT ("},
      {"page", [&](const auto& m) { return build_list_sql(m, &document, std::nullopt, std::nullopt, 1, 0, false); },
       "invalid filter operator: unknown column ("},
      {"count", [&](const auto& m) { return build_count_sql(m, document, false); },
       "invalid filter operator: unknown column ("},
      {"update filter", [&](const auto& m) { return build_update_sql(m, document, Value(ValueMap{{"title", Value("z")}})); },
       "invalid filter operator: unknown column ("},
      {"update patch", [&](const auto& m) { return build_update_sql(m, by_key, patch); },
       "query build error: unknown column in update fields ("},
      {"delete", [&](const auto& m) { return build_delete_by_filter_sql(m, document); },
       "invalid filter operator: unknown column ("},
      {"aggregate", [&](const auto& m) { return build_aggregate_sql(m, {{AggregateOp::Count, "*", {}}}, {}, document); },
       "invalid filter operator: unknown column ("},
  };
  for (const auto& setup : kSetups) {
    ModelDefinition m = *ModelDefinition::create("Post", "posts");
    m.dialect = setup.dialect;
    if (setup.native) m.pg_type_mode = model::PgTypeMode::Native;
    FieldDef id = db_field("id", TK::Integer, false);
    id.primary_key = true;
    m.add_field(id).add_field(db_field("title", TK::Text));
    for (const Case& c : cases) {
      auto built = c.build(m);
      ASSERT_FALSE(built) << setup.name << " " << c.name << ": " << built->sql;
      EXPECT_EQ(built.error().to_string(),
                std::string(c.prefix) + "'titel'; model Post has the fields \"id\", \"title\")")
          << setup.name << " " << c.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Dialects, StatementsOnEach, ::testing::ValuesIn(kSetups),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace verided::vantor::query
