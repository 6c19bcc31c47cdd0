// Filters, write and read statements as texts, binds and hints; the value rules. What the
// statements do on real databases is in statements_db_test.cpp.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "async/runtime.hpp"
#include "vantor/model/sql_identifier.hpp"
#include "vantor/query/read_statements.hpp"
#include "vantor/query/value_rules.hpp"
#include "vantor/query/write_statements.hpp"
#include "vantor/sql_text/cast_hints.hpp"

#include "vantor/model/value_print.hpp"

namespace verided::vantor::query {
namespace {

using core::Value;
using core::ValueMap;
using model::FieldDef;
using model::FieldType;
using model::identifier_fingerprint;
using TK = FieldType::Kind;
using K = FilterOp::Kind;
using E = VantorError;

FieldDef field(std::string name, FieldType type, bool nullable = false) {
  FieldDef f = FieldDef::make(std::move(name), std::move(type));
  f.nullable = nullable;
  return f;
}

// Tests reach into this model by position: 0 is id, 1 name, 2 age, 3 uid and 4 salary. Salary is
// the only classified column (PII, level 3), and uid is there for the casts of native mode.
ModelDefinition people(Dialect d = Dialect::Sqlite, bool native = false) {
  auto m = ModelDefinition::create("Person", "people").value();
  m.dialect = d;
  if (native) m.pg_type_mode = model::PgTypeMode::Native;
  FieldDef id = field("id", TK::Integer);
  id.primary_key = true;
  FieldDef salary = field("salary", TK::Float, true);
  salary.classification = DataClassification::PII;
  m.add_field(id).add_field(field("name", TK::Text)).add_field(field("age", TK::Integer));
  m.add_field(field("uid", TK::Uuid, true)).add_field(salary);
  return m;
}

std::string text(const Result<std::optional<WhereClause>, VantorError>& r) {
  if (!r) return "error: " + r.error().to_string();
  return *r ? (*r)->text : "<none>";
}

// Runs the two stages as one: parse_filter turns the document into conditions and checks them
// against the model, then render_filter_condition writes the SQL. An error from either stage comes
// out the same way; soft names the soft-delete column to add, if any.
Result<std::optional<WhereClause>, VantorError> where(const Value& filter, const ModelDefinition& m,
                                                      std::optional<std::string> soft = std::nullopt) {
  auto c = parse_filter(filter, m);
  if (!c) return std::unexpected(c.error());
  return render_filter_condition(*c, soft, m.dialect, m);
}

Value obj(std::initializer_list<ValueMap::Entry> entries) { return Value(ValueMap(entries)); }

// Conditions come out sorted by key and not as written, first by column and then by operator
// within a column. Equal filters therefore give equal SQL text, and the values follow the order of
// the placeholders.
TEST(Filters, DocumentsRenderInKeyOrderWithBoundValues) {
  auto m = people();
  // The document is written with name before age and $lt before $gt; the result has age first,
  // with $gt (5) before $lt (10), and the bound values are 5, 10, "b".
  auto r = where(obj({{"name", Value("b")}, {"age", obj({{"$lt", Value(10)}, {"$gt", Value(5)}})}}), m);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->text, "\"age\" > ? AND \"age\" < ? AND \"name\" = ?");
  EXPECT_EQ((*r)->values, (std::vector<Value>{Value(5), Value(10), Value("b")}));
  EXPECT_EQ(text(where(obj({{"name", obj({{"$null", Value(true)}})}}), m)), "\"name\" IS NULL");
  EXPECT_EQ(text(where(obj({{"age", obj({{"$in", Value(core::Array{Value(1), Value(2)})}})}}), m)),
            "\"age\" IN (?, ?)");
  // An empty IN binds nothing and matches nothing on every dialect.
  auto empty_in = where(obj({{"age", obj({{"$in", Value(core::Array{})}})}}), m);
  EXPECT_EQ(text(empty_in), "1 = 0");
  EXPECT_TRUE((*empty_in)->values.empty());
  // A null filter places no condition. With a soft-delete column given, the clause consists of
  // that check alone, so leaving out the filter does not bring deleted rows back.
  EXPECT_EQ(text(where(Value(), m)), "<none>");
  EXPECT_EQ(text(where(Value(), m, "deleted_at")), "\"deleted_at\" IS NULL");
  // An object without operators adds nothing for its column, and as it is the only column there is
  // no clause at all.
  EXPECT_EQ(text(where(obj({{"age", obj({})}}), m)), "<none>");

  auto mysql = people(Dialect::MySql);
  EXPECT_EQ(text(where(obj({{"age", obj({{"$ne", Value(1)}})}}), mysql)), "`age` != ?");
  auto native = people(Dialect::Postgres, true);
  EXPECT_EQ(text(where(obj({{"uid", Value("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b")}}), native)), "\"uid\" = ?::UUID");
  // LIKE works on text, so here the column is cast to text and the pattern is bound without a
  // cast; casting "a%" to UUID would fail.
  EXPECT_EQ(text(where(obj({{"uid", obj({{"$like", Value("a%")}})}}), native)), "\"uid\"::text LIKE ?");
}

TEST(Filters, RefusalsNameTheOperatorAndTheColumn) {
  auto m = people();
  struct Case {
    Value filter;
    std::string message;
  };
  // A template whose two "{}" stand for the column and the operator. The braces in the advice at
  // the end hold text, so a search for "{}" does not find them.
  const std::string bare =
      "column {} is compared against a bare null via {}; in SQL a bare comparison against NULL is never true, so "
      "this filter would match no rows and return an empty result with no error. Spell the intent: {\"$null\": true} "
      "for IS NULL, {\"$null\": false} for IS NOT NULL, or omit the column to place no filter on it";
  // Each replace takes the first "{}" still present, so the column must be filled in before the
  // operator. The template is copied first, as the cases use it several times.
  auto bare_for = [&](std::string column, std::string via) {
    std::string s = bare;
    s.replace(s.find("{}"), 2, "'" + column + "'");
    s.replace(s.find("{}"), 2, via);
    return s;
  };
  const std::vector<Case> cases = {
      {Value(3), "filter must be an object"},
      {obj({{"titel", Value(1)}}),
       "unknown column ('titel'; model Person has the fields \"id\", \"name\", \"age\", \"uid\", \"salary\")"},
      {obj({{"age", obj({{"$regex", Value(1)}})}}), "unknown operator: $regex"},
      {obj({{"name", Value()}}), bare_for("name", "the equality shorthand")},
      {obj({{"age", obj({{"$gt", Value()}})}}), bare_for("age", "$gt")},
      {obj({{"age", obj({{"$in", Value(core::Array{Value(1), Value()})}})}}), bare_for("age", "$in")},
      {obj({{"age", obj({{"$in", Value(1)}})}}), "$in requires an array value"},
      {obj({{"age", obj({{"$null", Value("yes")}})}}), "$null requires a boolean value"},
  };
  // Only parse_filter is called, which shows that these filters are refused before any SQL is
  // rendered.
  for (const auto& c : cases) {
    auto r = parse_filter(c.filter, m);
    ASSERT_FALSE(r) << c.filter.debug();
    EXPECT_EQ(r.error().to_string(), "invalid filter operator: " + c.message);
  }
}

// validate_filter_conditions folds a list of typed conditions into one filter document. A document
// holds each column once, so conditions on the same column have to be merged into one object of
// operators, or the later would replace the earlier.
TEST(Filters, TypedConditionsOnOneColumnAllApply) {
  auto doc = validate_filter_conditions({FilterCondition::compare("age", K::Gt, Value(5)),
                                         FilterCondition::compare("age", K::Lt, Value(10)),
                                         FilterCondition::compare("name", K::Eq, Value("x"))});
  ASSERT_TRUE(doc);
  // Two operators on age share one object, while the single equality on name is written in the
  // short form, as the bare value.
  EXPECT_EQ(*doc, obj({{"age", obj({{"$gt", Value(5)}, {"$lt", Value(10)}})}, {"name", Value("x")}}));
  EXPECT_EQ(text(where(*doc, people())), "\"age\" > ? AND \"age\" < ? AND \"name\" = ?");
  // An equality and a range on one column: both kept.
  auto eq_and_range = validate_filter_conditions(
      {FilterCondition::compare("age", K::Eq, Value(7)), FilterCondition::compare("age", K::Gte, Value(1))});
  // Next to another operator the short form is impossible, so the equality is spelled out as $eq.
  EXPECT_EQ(*eq_and_range, obj({{"age", obj({{"$eq", Value(7)}, {"$gte", Value(1)}})}}));
  // The same operator twice: identical is harmless, different would lose one.
  EXPECT_TRUE(validate_filter_conditions(
      {FilterCondition::compare("age", K::Gt, Value(1)), FilterCondition::compare("age", K::Gt, Value(1))}));
  // Both conditions would need the same $gt key with values 1 and 2, and keeping either would
  // silently drop the other. The list is refused instead.
  auto clash = validate_filter_conditions(
      {FilterCondition::compare("age", K::Gt, Value(1)), FilterCondition::compare("age", K::Gt, Value(2))});
  ASSERT_FALSE(clash);
  EXPECT_TRUE(clash.error().as<E::InvalidFilter>());

  // A typed empty list is refused, unlike an empty $in in a document, which renders as 1 = 0.
  auto empty_in = validate_filter_conditions({FilterCondition::in_list("age", {})});
  ASSERT_FALSE(empty_in);
  EXPECT_NE(empty_in.error().to_string().find("uses operator In but carries no value"), std::string::npos);
  auto null_value = validate_filter_conditions({FilterCondition::compare("age", K::Gt, Value())});
  EXPECT_NE(null_value.error().to_string().find("uses operator Gt against a bare null"), std::string::npos);
  EXPECT_EQ(*validate_filter_conditions({FilterCondition::null_check("age", false)}),
            obj({{"age", obj({{"$null", Value(false)}})}}));
}

// merge_tenant_filter adds the tenant's equality to the caller's conditions. The caller may repeat
// that equality, but any other condition on the tenant column is an error.
TEST(Filters, TenantMergeAcceptsOnlyTheTenantEquality) {
  auto m = people();
  m.add_field(field("tenant_id", TK::Text));
  // A Result around an optional: success holding nothing means that there is no filter to apply,
  // as the model is not multi-tenant yet and no conditions were given.
  EXPECT_EQ(*merge_tenant_filter(m, std::nullopt, std::nullopt), std::nullopt);
  m.multi_tenant = true;
  // Once the model is multi-tenant, a missing tenant is an error and not an unfiltered query over
  // the rows of all tenants.
  EXPECT_TRUE(merge_tenant_filter(m, std::nullopt, std::nullopt).error().as<E::TenantRequired>());
  EXPECT_EQ(**merge_tenant_filter(m, std::nullopt, std::string("t1")), obj({{"tenant_id", Value("t1")}}));
  EXPECT_TRUE(merge_tenant_filter(m, std::vector{FilterCondition::compare("tenant_id", K::Eq, Value("t1"))},
                                  std::string("t1")));
  // The IN list holds only the caller's own tenant and would select the same rows, yet it is
  // refused too: the check accepts the one form it can compare directly and does not reason about
  // the others.
  for (const auto& bad : {FilterCondition::compare("tenant_id", K::Eq, Value("t2")),
                          FilterCondition::in_list("tenant_id", {Value("t1")}),
                          FilterCondition::compare("tenant_id", K::Ne, Value("t1"))}) {
    auto r = merge_tenant_filter(m, std::vector{bad}, std::string("t1"));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().to_string().find("filter condition on tenant column 'tenant_id' of model 'Person' conflicts"),
              std::string::npos);
  }
}

TEST(Filters, ClassifiedColumnsAreGuardedByClearanceWhateverTheOperator) {
  auto m = people();
  // For a null position the filter must pass with no clearance set; otherwise it names the place
  // in the query that the refusal has to report.
  struct Case {
    Value filter;
    const char* position;  // null: accepted below the field's level
  };
  const Case cases[] = {
      // An equality or IN list is as telling as a range: counts over bisected IN lists
      // would recover a masked value.
      {obj({{"salary", Value(1.0)}}), "WHERE filter"},
      {obj({{"salary", obj({{"$eq", Value(1.0)}})}}), "WHERE filter"},
      {obj({{"salary", obj({{"$in", Value(core::Array{Value(1.0), Value(2.0)})}})}}),
       "WHERE filter"},
      {obj({{"salary", obj({{"$gt", Value(1.0)}})}}), "WHERE range/ordering filter"},
      {obj({{"salary", obj({{"$ne", Value(1.0)}})}}), "WHERE range/ordering filter"},
      {obj({{"salary", obj({{"$null", Value(false)}})}}), "WHERE range/ordering filter"},
      {obj({{"id", obj({{"$gt", Value(1)}})}}), nullptr},  // the key
      {obj({{"id", Value(1)}}), nullptr},
      {obj({{"name", Value("a")}}), nullptr},  // no classification of its own
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter.debug());
    // No clearance scope is open at this point, so the filter is judged as coming from a caller
    // without clearance, which is below the PII level of salary.
    auto r = where(c.filter, m);
    if (!c.position) {
      EXPECT_TRUE(r) << text(r);
      continue;
    }
    ASSERT_FALSE(r);
    const auto* refused = r.error().as<E::ClassifiedColumnRefused>();
    ASSERT_TRUE(refused) << r.error().to_string();
    EXPECT_EQ(refused->position, c.position);
    EXPECT_EQ(refused->column_fingerprint, identifier_fingerprint("salary"));
    {
      // Clearance 3 equals the level of salary, so an equal level is enough. The scope object ends
      // with the inner block, and the next case starts without clearance again.
      async::CallerClearanceScope clearance(std::uint8_t{3});
      EXPECT_TRUE(where(c.filter, m));
    }
  }
  // Typed conditions are guarded where they are rendered, not only when parsed from a
  // document.
  EXPECT_FALSE(render_filter_condition({FilterCondition::in_list("salary", {Value(1.0)})},
                                       std::nullopt, m.dialect, m));
  // The result converts to false when the reference is refused, so this line expects a refusal for
  // grouping, and the one after the flag is set expects none.
  EXPECT_FALSE(refuse_classified_column(m, "salary", QueryUsage::Grouping));
  m.fields[4].allow_query_reference = true;
  EXPECT_TRUE(refuse_classified_column(m, "salary", QueryUsage::Grouping));
  // allow_query_reference, set on position 4 (salary) above, opens the column to filters of every
  // kind in the table, still without any clearance.
  for (const auto& c : cases) EXPECT_TRUE(where(c.filter, m)) << c.filter.debug();
}

// Tests index into the built values, so the order matters: label 0, age 1, rank 2, when 3, then
// created_at 4 and updated_at 5. The id and memo take no place unless the record supplies them,
// the one being the key and the other nullable.
ModelDefinition stamped(Dialect d = Dialect::Sqlite) {
  auto m = ModelDefinition::create("Thing", "things").value();
  m.dialect = d;
  FieldDef id = field("id", TK::Integer);
  id.primary_key = true;
  FieldDef rank = field("rank", TK::Integer);
  rank.default_value = Value(9);
  FieldDef label = field("label", TK::Text);
  label.required = true;
  m.add_field(id).add_field(label).add_field(field("age", TK::Integer)).add_field(rank);
  m.add_field(field("when", TK::Timestamp)).add_field(field("memo", TK::Text, true));
  m.auto_timestamps();
  return m;
}

// Checks which columns an insert lists and where their values come from. Supplied fields are bound
// as given, a missing field uses its default or else a zero value of its type, and a missing
// nullable field is left out.
TEST(WriteStatements, InsertColumnsValuesAndHints) {
  using sql_cast_hints::CastKind;
  using sql_cast_hints::hint_code;
  auto m = stamped(Dialect::Postgres);
  // A null id counts as no id: the column is left out and the database generates the key.
  auto s = build_insert_sql(m, ValueMap{{"label", Value("a")}, {"id", Value()}});
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_EQ(s->sql,
            "INSERT INTO \"things\" (\"label\", \"age\", \"rank\", \"when\", \"created_at\", \"updated_at\") VALUES (?, "
            "?, ?, ?, ?, ?)");
  ASSERT_EQ(s->values.size(), 6u);
  // Filled values: age has no default and gets 0, rank gets its declared 9, and the text-stored
  // time gets an empty text.
  EXPECT_EQ(s->values[1], Value(0));
  EXPECT_EQ(s->values[2], Value(9));
  EXPECT_EQ(s->values[3], Value(""));
  const auto text = hint_code(CastKind::Text), big = hint_code(CastKind::Int8);
  // There is one hint for each value, in the same order. Times are hinted as text because this
  // model does not use native types, so its time columns are TEXT.
  EXPECT_EQ(s->hints, (std::vector<std::uint8_t>{text, big, big, text, text, text}));
  auto keyed = build_insert_sql(m, ValueMap{{"label", Value("a")}, {"id", Value(7)}});
  // A supplied key is written and comes first, in the order of the model's fields, although the
  // record names label before it.
  EXPECT_TRUE(keyed->sql.starts_with("INSERT INTO \"things\" (\"id\", \"label\", ")) << keyed->sql;

  // created_at is a real column, so the message says that it may not be written, not that it is
  // unknown.
  auto not_writable = build_insert_sql(m, ValueMap{{"label", Value("a")}, {"created_at", Value("x")}});
  EXPECT_EQ(not_writable.error().to_string(),
            "query build error: column 'created_at' is not writable (primary key, auto-managed, or soft-delete)");
  auto unknown = build_insert_sql(m, ValueMap{{"label", Value("a")}, {"nope", Value(1)}});
  EXPECT_EQ(unknown.error().to_string(),
            "query build error: unknown column in insert fields (" + m.unknown_field_text("nope") + ")");
  // An empty record is refused for label, the only required field. The other missing fields can be
  // filled or omitted.
  EXPECT_EQ(build_insert_sql(m, ValueMap{}).error().to_string(), "query build error: missing required field: label");
  // The caller writes this column itself.
  auto handled = build_insert_sql(m, ValueMap{{"label", Value("a")}, {"age", Value(1)}}, std::string("age"));
  // The column named in the third argument is left out of the statement even though the record has
  // a value for it.
  EXPECT_EQ(handled->sql.find("\"age\""), std::string::npos);
}

// A time given as text is written in the form its column keeps: one UTC form of fixed width
// in a text column, so that text order is time order, and DATETIME(6)'s on MySQL; a native
// TIMESTAMPTZ column takes it as given. Filter values are bound the same way; a text that is
// no time is refused.
TEST(WriteStatements, TimestampsAreWrittenInTheFormTheirColumnKeeps) {
  // One given text with the two forms expected from it; the native PostgreSQL column needs no
  // entry, as it must receive the given text unchanged.
  struct Case {
    const char* given;
    const char* text;   // SQLite and PostgreSQL in "any_compat" mode
    const char* mysql;  // DATETIME(6)
  };
  // The first row moves 03:04:05+02:00 back two hours to 01:04:05 UTC. In the fourth,
  // 20:04:05.5-05:00 plus five hours crosses midnight into 2 January. Digits beyond the sixth are
  // cut and not rounded: .123456789 becomes .123456.
  const Case cases[] = {
      {"2024-01-02T03:04:05+02:00", "2024-01-02T01:04:05.000000Z", "2024-01-02 01:04:05.000000"},
      {"2024-01-02T01:04:05.25Z", "2024-01-02T01:04:05.250000Z", "2024-01-02 01:04:05.250000"},
      {"2024-01-02t01:04:05.123456789z", "2024-01-02T01:04:05.123456Z", "2024-01-02 01:04:05.123456"},
      {"2024-01-01T20:04:05.5-05:00", "2024-01-02T01:04:05.500000Z", "2024-01-02 01:04:05.500000"},
      // PostgreSQL's own text of a time (an offset of hours alone), and no offset at all: UTC.
      {"2024-01-02 01:04:05.5+00", "2024-01-02T01:04:05.500000Z", "2024-01-02 01:04:05.500000"},
      {"2024-01-02T01:04:05", "2024-01-02T01:04:05.000000Z", "2024-01-02 01:04:05.000000"},
      {"2024-01-02 01:04:05.7", "2024-01-02T01:04:05.700000Z", "2024-01-02 01:04:05.700000"},
      {"2024-01-02T01:04:05.000000Z", "2024-01-02T01:04:05.000000Z", "2024-01-02 01:04:05.000000"},
  };
  auto native = stamped(Dialect::Postgres);
  native.pg_type_mode = model::PgTypeMode::Native;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    const ValueMap record{{"label", Value("a")}, {"when", Value(c.given)}};
    const Value filter = obj({{"when", obj({{"$gte", Value(c.given)}})}});
    // The two text-column dialects share one expected form and MySQL has its own. The record and
    // the filter are the same for all three, so any difference comes from the dialect.
    for (auto [d, wanted] : {std::pair{Dialect::Sqlite, c.text}, std::pair{Dialect::Postgres, c.text},
                             std::pair{Dialect::MySql, c.mysql}}) {
      auto m = stamped(d);
      auto s = build_insert_sql(m, record);
      ASSERT_TRUE(s) << s.error().to_string();
      EXPECT_EQ(s->values[3], Value(wanted));
      // The filter must bind exactly what the insert stores. In a text column the comparison is
      // between texts, and a value left in its original form, such as one with an offset, would
      // sort wrongly.
      EXPECT_EQ((*where(filter, m))->values, std::vector<Value>{Value(wanted)});
    }
    EXPECT_EQ(build_insert_sql(native, record)->values[3], Value(c.given));
  }
  // A text that is no time is refused on every dialect, native or not, written or compared:
  // a text column would keep it and a typed one refuse it.
  for (const char* not_a_time : {"2024-01-02", "2024-13-02T01:04:05Z", "soon", ""}) {
    SCOPED_TRACE(not_a_time);
    for (const auto& m : {stamped(Dialect::Sqlite), stamped(Dialect::Postgres), stamped(Dialect::MySql), native}) {
      auto s = build_insert_sql(m, ValueMap{{"label", Value("a")}, {"when", Value(not_a_time)}});
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().to_string(),
                "query build error: type mismatch for field 'when': expected Timestamp, got String (the text does not "
                "read as a time: give RFC 3339 text such as \"2024-05-01T12:00:00Z\")");
      // The same text is refused as a filter value, so a mistyped time does not turn into a
      // comparison that quietly selects the wrong rows.
      EXPECT_FALSE(where(obj({{"when", obj({{"$gte", Value(not_a_time)}})}}), m));
    }
  }
  // The framework's own times: the same forms, the native one cast by its placeholder.
  for (auto [d, size] : {std::pair{Dialect::Sqlite, 27u}, std::pair{Dialect::Postgres, 27u},
                         std::pair{Dialect::MySql, 26u}}) {
    // The widths follow from the forms: "2024-01-02T01:04:05.000000Z" has 27 characters, and the
    // MySQL form, with a space for the T and no Z, has 26.
    auto s = build_insert_sql(stamped(d), ValueMap{{"label", Value("a")}});
    EXPECT_EQ(s->values[4].as_string().size(), size);  // created_at
    EXPECT_TRUE(s->sql.ends_with("?, ?)")) << s->sql;
  }
  auto s = build_insert_sql(native, ValueMap{{"label", Value("a")}});
  // In native mode the two generated times are still bound as text, so their placeholders need the
  // cast to the column's type.
  EXPECT_TRUE(s->sql.ends_with("?::TIMESTAMPTZ, ?::TIMESTAMPTZ)")) << s->sql;
  EXPECT_TRUE(core::parse_rfc3339(s->values[4].as_string().view()));
  // The way back, from the text MySQL gives for a DATETIME to RFC 3339 in UTC. A missing fraction
  // is padded to six digits, so stored and returned times have the same width, and a text that is
  // no time gives nullopt.
  EXPECT_EQ(mysql_datetime_to_rfc3339("2024-01-02 01:04:05.250000"), "2024-01-02T01:04:05.250000Z");
  EXPECT_EQ(mysql_datetime_to_rfc3339("2024-01-02 01:04:05"), "2024-01-02T01:04:05.000000Z");
  EXPECT_EQ(mysql_datetime_to_rfc3339("yesterday"), std::nullopt);
}

TEST(WriteStatements, BytesFieldsBindAsBytes) {
  for (auto d : {Dialect::Sqlite, Dialect::Postgres, Dialect::MySql}) {
    auto m = stamped(d);
    // The field is added after the automatic times, yet its value is expected at position 4, after
    // label, age, rank and when. An insert writes the caller's fields first and the auto-managed
    // ones last, whatever their place in the model.
    m.add_field(field("digest", TK::Bytes));
    auto s = build_insert_sql(m, ValueMap{{"label", Value("a")}});
    ASSERT_TRUE(s) << s.error().to_string();
    // A missing NOT NULL binary column is given empty bytes, never an empty text.
    EXPECT_EQ(s->values[4], Value::bytes(""));
    EXPECT_EQ(s->hints[4], sql_cast_hints::hint_code(sql_cast_hints::CastKind::Bytes));
  }
  // Bytes and text are never taken for each other, in either direction; an empty value is no
  // exception, as the type decides and not the content.
  EXPECT_EQ(field_value_mismatch(FieldDef::make("digest", TK::Bytes), Value(core::SharedBytes())), std::nullopt);
  EXPECT_EQ(field_value_mismatch(FieldDef::make("digest", TK::Bytes), Value("x")),
            "type mismatch for field 'digest': expected Bytes, got String");
  EXPECT_EQ(field_value_mismatch(FieldDef::make("label", TK::Text), Value(core::SharedBytes())),
            "type mismatch for field 'label': expected Text, got Bytes");
}

// The model of the insert plan cases: `stamped` with a vector column.
ModelDefinition stamped_with_vector(Dialect d, bool native = false) {
  auto m = stamped(d);
  if (native) m.pg_type_mode = model::PgTypeMode::Native;
  // Nullable, so a record without a vector simply omits the column and needs no made-up vector of
  // the right size.
  m.add_field(field("emb", FieldType::vector(2), true));
  return m;
}

// An insert as a plan writes it for a record of its shape.
Result<BuiltStatement, VantorError> planned(const PlannedInsert& built, const ModelDefinition& m, const ValueMap& r) {
  // The SQL text is copied from the plan, and only values and hints are produced for this record.
  // That is the saving a plan offers, and it holds only for a record that fits the plan, so
  // callers check fits first.
  BuiltStatement s{built.statement.sql, {}, {}};
  // The plan passes each value with its hint to the callback in placeholder order, so the two
  // lists stay aligned. If it stops with an error, the partly filled statement is dropped.
  auto written = built.plan.write_values(m, r, [&](const Value& v, std::uint8_t hint) {
    s.values.push_back(v);
    s.hints.push_back(hint);
  });
  if (!written) return std::unexpected(written.error());
  return s;
}

// Equal, or both times read from the clock in the same form (RFC 3339 or MySQL's DATETIME),
// not the same instant. Not by length: RFC 3339 drops the fraction's trailing zeros.
bool same_or_both_times(const Value& a, const Value& b) {
  if (a == b) return true;
  auto time_like = [](const Value& v) {
    // 19 is the length of "2024-01-02T03:04:05", the shortest form with seconds. The length is
    // tested before the character at 4 is read, and it also makes the read of position 10 below
    // valid.
    return v.is_string() && v.as_string().size() >= 19 && v.as_string().view()[4] == '-';
  };
  // Position 10 holds the separator, T in RFC 3339 and a space in MySQL's form, so a time written
  // in the wrong dialect's form is still caught.
  return time_like(a) && time_like(b) && a.as_string().view()[10] == b.as_string().view()[10];
}

// Compares everything a statement consists of. The sizes are asserted before the loop because it
// indexes both lists by the length of the first.
void expect_same_insert(const BuiltStatement& a, const BuiltStatement& b) {
  EXPECT_EQ(a.sql, b.sql);
  EXPECT_EQ(a.hints, b.hints);
  ASSERT_EQ(a.values.size(), b.values.size());
  for (std::size_t i = 0; i < a.values.size(); ++i)
    EXPECT_TRUE(same_or_both_times(a.values[i], b.values[i]))
        << i << ": " << a.values[i].debug() << " vs " << b.values[i].debug();
}

// InsertPlan::build makes the statement for a first record and keeps a plan for later ones. The
// reference is always build_insert_sql: both the first statement and the one the plan writes for
// the next record must equal what it gives.
TEST(InsertPlan, ARecordOfThePlansShapeGetsWhatBuildInsertGivesIt) {
  const Value when("2024-01-02T03:04:05+02:00");
  struct Case {
    const char* name;
    ModelDefinition model;
    ValueMap first, next;
  };
  // In each pair the second record has the shape of the first but other values. Shape means which
  // fields are present and whether the key is null: a null memo still fits the plan made with memo
  // "m", because memo is not the key.
  const std::vector<Case> cases = {
      {"defaults and zero values", stamped_with_vector(Dialect::Sqlite), {{"label", Value("a")}},
       {{"label", Value("b")}}},
      {"a key, a time and a vector", stamped_with_vector(Dialect::Sqlite),
       {{"id", Value(1)}, {"label", Value("a")}, {"when", when}, {"emb", Value("[1,2]")}},
       {{"id", Value(2)}, {"label", Value("b")}, {"when", Value("2025-01-01T00:00:00Z")}, {"emb", Value("[3,4]")}}},
      {"a null key is left out", stamped_with_vector(Dialect::Sqlite), {{"id", Value()}, {"label", Value("a")}},
       {{"id", Value()}, {"label", Value("b")}}},
      {"native typed columns", stamped_with_vector(Dialect::Postgres, true),
       {{"id", Value(1)}, {"label", Value("a")}, {"memo", Value("m")}},
       {{"id", Value(2)}, {"label", Value("b")}, {"memo", Value()}}},
      {"MySQL times rewritten", stamped_with_vector(Dialect::MySql), {{"label", Value("a")}, {"when", when}},
       {{"label", Value("b")}, {"when", Value("2025-06-07T08:09:10Z")}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto built = InsertPlan::build(c.model, c.first);
    ASSERT_TRUE(built) << built.error().to_string();
    expect_same_insert(built->statement, *build_insert_sql(c.model, c.first));
    // The plan's hints must be those of the built statement, since a caller may take them once and
    // reuse them for each record.
    EXPECT_EQ(built->plan.hints(), built->statement.hints);
    // Asserted and not merely expected, because writing a record that does not fit would put
    // values under the wrong placeholders.
    ASSERT_TRUE(built->plan.fits(c.next));
    auto next = planned(*built, c.model, c.next);
    ASSERT_TRUE(next) << next.error().to_string();
    expect_same_insert(*next, *build_insert_sql(c.model, c.next));
  }
}

// The plan's SQL lists fixed columns, so a record needing other columns must be turned away by
// fits. A record of the right shape with a bad value passes fits and has to be refused while its
// values are written.
TEST(InsertPlan, OtherShapesDoNotFitAndValueChecksStillApply) {
  const auto m = stamped_with_vector(Dialect::Sqlite);
  const ValueMap first{{"id", Value(5)}, {"label", Value("a")}, {"age", Value(1)}, {"emb", Value("[1,2]")}};
  auto built = InsertPlan::build(m, first);
  ASSERT_TRUE(built);
  // A null key counts as another shape because build_insert_sql leaves the key column out for it.
  // The last record has as many fields as the plan, four, but nope in place of emb, so counting
  // the fields is not enough.
  const std::vector<ValueMap> other_shapes = {
      {{"label", Value("a")}, {"age", Value(1)}, {"emb", Value("[1,2]")}},                               // no key
      {{"id", Value()}, {"label", Value("a")}, {"age", Value(1)}, {"emb", Value("[1,2]")}},              // null key
      {{"id", Value(5)}, {"label", Value("a")}, {"emb", Value("[1,2]")}},                                // a field less
      {{"id", Value(5)}, {"label", Value("a")}, {"age", Value(1)}, {"emb", Value()}, {"memo", Value()}},  // one more
      {{"id", Value(5)}, {"label", Value("a")}, {"age", Value(1)}, {"nope", Value(1)}},                   // another
  };
  for (const auto& r : other_shapes) EXPECT_FALSE(built->plan.fits(r)) << r.to_text();

  // Of the plan's shape, with a value build_insert_sql refuses: the same refusal.
  const ValueMap bad{{"id", Value(6)}, {"label", Value("b")}, {"age", Value(2)}, {"emb", Value("[1,")}};
  // fits looks at the shape only; the unfinished vector "[1," is found later, by write_values,
  // with the same message as from build_insert_sql.
  ASSERT_TRUE(built->plan.fits(bad));
  auto refused = planned(*built, m, bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), build_insert_sql(m, bad).error().to_string());
  // The plan's build fails as build_insert_sql does.
  EXPECT_EQ(InsertPlan::build(m, ValueMap{{"age", Value(1)}}).error().to_string(),
            "query build error: missing required field: label");
}

TEST(WriteStatements, UpsertConflictClauses) {
  const std::vector<std::string> cols{"name"};
  const std::optional<std::string> guard("tenant_id");
  // With no columns to update, a conflicting row is left as it is.
  EXPECT_EQ(*upsert_conflict_clause(Dialect::Sqlite, "t", "id", {}, std::nullopt), "ON CONFLICT(\"id\") DO NOTHING");
  EXPECT_EQ(*upsert_conflict_clause(Dialect::Postgres, "t", "id", cols, std::nullopt),
            "ON CONFLICT(\"id\") DO UPDATE SET \"name\" = excluded.\"name\"");
  EXPECT_EQ(*upsert_conflict_clause(Dialect::Postgres, "t", "id", cols, guard),
            "ON CONFLICT(\"id\") DO UPDATE SET \"name\" = excluded.\"name\" WHERE \"t\".\"tenant_id\" = "
            "excluded.\"tenant_id\"");
  // MySQL has no DO NOTHING, so the key is assigned to itself, which changes nothing.
  EXPECT_EQ(*upsert_conflict_clause(Dialect::MySql, "t", "id", {}, std::nullopt), "ON DUPLICATE KEY UPDATE `id` = `id`");
  EXPECT_EQ(*upsert_conflict_clause(Dialect::MySql, "t", "id", cols, std::nullopt),
            "ON DUPLICATE KEY UPDATE `name` = VALUES(`name`)");
  // ON DUPLICATE KEY UPDATE takes no WHERE, so the guard moves into an IF for each column that
  // keeps the old value when it fails. The key is compared too, because in MySQL a conflict on any
  // unique index leads here, and the row hit may have another id.
  EXPECT_EQ(*upsert_conflict_clause(Dialect::MySql, "t", "id", cols, guard),
            "ON DUPLICATE KEY UPDATE `name` = IF(`tenant_id` = VALUES(`tenant_id`) AND `id` = VALUES(`id`), "
            "VALUES(`name`), `name`)");
  // A clearance bound joins the guard: a conflicting row above the level is left as it is.
  const std::optional<ClearanceBound> bound(ClearanceBound{"classification_level", 3});
  // The bound's column is qualified with the table name, so it tests the level of the stored row
  // and not that of the incoming one. The level itself is written into the text as a number and
  // takes no placeholder.
  EXPECT_EQ(*upsert_conflict_clause(Dialect::Sqlite, "t", "id", cols, std::nullopt, bound),
            "ON CONFLICT(\"id\") DO UPDATE SET \"name\" = excluded.\"name\" WHERE \"t\".\"classification_level\" <= 3");
  EXPECT_EQ(*upsert_conflict_clause(Dialect::Postgres, "t", "id", cols, guard, bound),
            "ON CONFLICT(\"id\") DO UPDATE SET \"name\" = excluded.\"name\" WHERE \"t\".\"tenant_id\" = "
            "excluded.\"tenant_id\" AND \"t\".\"classification_level\" <= 3");
  EXPECT_EQ(*upsert_conflict_clause(Dialect::MySql, "t", "id", cols, std::nullopt, bound),
            "ON DUPLICATE KEY UPDATE `name` = IF(`classification_level` <= 3, VALUES(`name`), `name`)");
  // All three conditions must hold before a column changes: same tenant, same key, and a stored
  // level of at most 3.
  EXPECT_EQ(*upsert_conflict_clause(Dialect::MySql, "t", "id", cols, guard, bound),
            "ON DUPLICATE KEY UPDATE `name` = IF(`tenant_id` = VALUES(`tenant_id`) AND `id` = VALUES(`id`) AND "
            "`classification_level` <= 3, VALUES(`name`), `name`)");
  auto bad = upsert_conflict_clause(Dialect::MySql, "t", "id", {"bad col"}, std::nullopt);
  EXPECT_TRUE(bad.error().to_string().starts_with(
      "invalid SQL identifier: upsert conflict clause argument `update_columns` is not usable as a SQL identifier: "));

  auto m = stamped();
  m.add_field(field("tenant_id", TK::Text));
  m.multi_tenant = true;
  // On a multi-tenant model a guard is mandatory. Without one, a record whose id belongs to
  // another tenant would overwrite that tenant's row.
  EXPECT_NE(build_upsert_sql(m, ValueMap{{"label", Value("a")}}).error().to_string().find("upserted with no conflict guard"),
            std::string::npos);
  // A guard that is no valid identifier is described by its length, 9 bytes for "bad-guard",
  // instead of being quoted in the message.
  EXPECT_NE(build_upsert_sql(m, ValueMap{{"label", Value("a")}}, std::string("bad-guard"))
                .error()
                .to_string()
                .find("(got 9 bytes"),
            std::string::npos);
  ValueMap r{{"id", Value(1)}, {"label", Value("a")}};
  // Adds the tenant to the record under the model's tenant column, so that the guard has a value
  // to compare with on the incoming side.
  m.tenant_binding(r, std::string("t1"));
  auto up = build_upsert_sql(m, r, std::string("tenant_id"));
  ASSERT_TRUE(up) << up.error().to_string();
  // Only what the record supplied is updated, plus updated_at. Columns the insert merely filled,
  // such as age and rank, keep their stored values on conflict; created_at is kept too, and
  // tenant_id appears in the guard alone.
  EXPECT_EQ(up->sql.substr(up->sql.find("ON CONFLICT")),
            "ON CONFLICT(\"id\") DO UPDATE SET \"label\" = excluded.\"label\", \"updated_at\" = excluded.\"updated_at\" "
            "WHERE \"things\".\"tenant_id\" = excluded.\"tenant_id\"");
}

TEST(WriteStatements, BulkInsertAndDeletes) {
  auto m = stamped();
  // All rows of one INSERT share a column list, so the key must be given by every item or by none.
  // The message names the first item of each kind: 0 has an id and 2 does not.
  auto mixed = build_bulk_insert_sql(m, {Value(ValueMap{{"id", Value(1)}, {"label", Value("a")}}),
                                         Value(ValueMap{{"id", Value(2)}, {"label", Value("b")}}),
                                         Value(ValueMap{{"label", Value("c")}})});
  ASSERT_FALSE(mixed);
  EXPECT_NE(mixed.error().to_string().find("item 0 supplies `id`, item 2 omits it."), std::string::npos);
  EXPECT_EQ(build_bulk_insert_sql(m, {}).error().to_string(), "query build error: bulk insert requires at least one item");
  EXPECT_EQ(build_bulk_insert_sql(m, {Value(1)}).error().to_string(), "query build error: bulk insert items must be objects");
  auto bulk = build_bulk_insert_sql(m, {Value(ValueMap{{"label", Value("a")}, {"memo", Value("m")}}),
                                        Value(ValueMap{{"label", Value("b")}})});
  ASSERT_TRUE(bulk);
  EXPECT_NE(bulk->sql.find("(?, NULL, NULL, NULL, NULL, ?, ?)"), std::string::npos) << bulk->sql;
  // A column written as the literal NULL binds nothing, so the number of placeholders must still
  // equal the number of values; otherwise the later values would shift to the wrong columns.
  EXPECT_EQ(static_cast<std::size_t>(std::count(bulk->sql.begin(), bulk->sql.end(), '?')), bulk->values.size());

  m.soft_delete(true);
  // With soft delete on, the delete is an UPDATE that sets the two times. The last condition
  // leaves rows alone that were deleted before, so they keep their first deletion time.
  auto soft = build_bulk_delete_sql(m, {Value(1), Value(2), Value(3)});
  EXPECT_EQ(soft->sql,
            "UPDATE \"things\" SET \"deleted_at\" = ?, \"updated_at\" = ? WHERE \"id\" IN (?, ?, ?) AND \"deleted_at\" IS "
            "NULL");
  // Two times for SET come first and then the three ids, five values in all, so the first id is at
  // position 2.
  EXPECT_EQ(soft->values.size(), 5u);
  EXPECT_EQ(soft->values[2], Value(1));
  // An empty object and a null filter both render no condition, and a delete without one would
  // cover the whole table. Both are refused.
  EXPECT_EQ(build_delete_by_filter_sql(m, obj({})).error().to_string(),
            "query build error: filter-based delete requires at least one condition");
  EXPECT_EQ(build_delete_by_filter_sql(m, Value()).error().to_string(),
            "query build error: filter-based delete requires at least one condition");
  EXPECT_EQ(build_bulk_delete_sql(m, {}).error().to_string(), "query build error: bulk delete requires at least one id");
}

// These helpers take the tenant or the guard column from the caller and check it against the
// model. Each is tried on the same model before and after it becomes multi-tenant, since a
// mismatch in either direction must be an error.
TEST(WriteStatements, TenantPiecesAndTheirConsistencyChecks) {
  auto m = stamped();
  m.add_field(field("tenant_id", TK::Text));
  // The model is not multi-tenant yet, so the tenant passed in is ignored and the condition comes
  // back unchanged, although a tenant_id column exists.
  auto plain = append_tenant_conjunct(m, {"\"id\" = ?", {Value(1)}}, std::string("t1"));
  EXPECT_EQ(plain->text, "\"id\" = ?");
  EXPECT_EQ(*check_upsert_guard_merge(m, std::nullopt), std::nullopt);
  // Naming a guard for a model without tenants is a contradiction between caller and model, and so
  // is naming a column to strip from an update, checked next.
  EXPECT_NE(check_upsert_guard_merge(m, std::string("tenant_id")).error().to_string().find("there is NO conflict guard"),
            std::string::npos);
  EXPECT_NE(check_update_predicate_strip(m, std::string("tenant_id")).error().to_string().find("NOTHING is stripped"),
            std::string::npos);
  m.multi_tenant = true;
  auto conj = append_tenant_conjunct(m, {"\"id\" = ?", {Value(1)}}, std::string("t1"));
  // The tenant's condition goes after the existing ones and its value to the end of the list,
  // which keeps values and placeholders in step.
  EXPECT_EQ(conj->text, "\"id\" = ? AND \"tenant_id\" = ?");
  EXPECT_EQ(conj->values.back(), Value("t1"));
  EXPECT_TRUE(append_tenant_conjunct(m, {"x", {}}, std::nullopt).error().as<E::TenantRequired>());
  EXPECT_EQ(*check_upsert_guard_merge(m, std::string("tenant_id")), std::optional<std::string>("tenant_id"));
  // A guard on a column other than the model's tenant column is refused even though one was given,
  // because it would compare the wrong column.
  EXPECT_NE(check_upsert_guard_merge(m, std::string("org")).error().to_string().find("carries the tenant under org"),
            std::string::npos);
  EXPECT_NE(check_update_predicate_strip(m, std::nullopt).error().to_string().find("NO tenant conjunct"),
            std::string::npos);
  auto [record, column] = inject_tenant_into_record(m, "id", Value(4), std::string("t1"));
  EXPECT_EQ(record, (ValueMap{{"id", Value(4)}, {"tenant_id", Value("t1")}}));

  auto p = people();
  // Fields that may be named are returned by name and the rest only as a count, so a message can
  // be built without revealing classified or unknown names. The two others here are salary (PII)
  // and zzz, which the model does not have.
  auto [public_fields, others] =
      classified_fields_in_patch(p, ValueMap{{"id", Value(1)}, {"salary", Value(2.0)}, {"zzz", Value(1)}});
  EXPECT_EQ(public_fields, std::vector<std::string>{"id"});
  EXPECT_EQ(others, 2u);
}

TEST(ReadStatements, ReadByKeyAndAggregates) {
  auto m = people(Dialect::Postgres);
  // Adds a deleted_at column, which then shows up in the select list and as the condition at the
  // end of the queries below.
  m.soft_delete(true);
  auto read = build_read_by_pk_sql(m, Value(3), false);
  EXPECT_EQ(read->sql,
            "SELECT \"id\", \"name\", \"age\", \"uid\", \"salary\", \"deleted_at\" FROM \"people\" WHERE \"id\" = ? AND "
            "\"deleted_at\" IS NULL");
  // The last argument asks for deleted rows as well, and then the condition is absent.
  EXPECT_EQ(build_read_by_pk_sql(m, Value(3), true)->sql.find("IS NULL"), std::string::npos);

  // An aggregate without an alias is named after its function and column, as in sum_age, with the
  // wildcard spelled count_star. The filter and the soft-delete check go before GROUP BY, so they
  // restrict the rows that are counted.
  auto agg = build_aggregate_sql(m, {{AggregateOp::Count, "*", std::nullopt}, {AggregateOp::Sum, "age", std::nullopt},
                                     {AggregateOp::Avg, "age", std::string("mean")}},
                                 {"name"}, obj({{"age", obj({{"$gt", Value(1)}})}}));
  ASSERT_TRUE(agg) << agg.error().to_string();
  // PostgreSQL returns the sum and the average of BIGINT values as NUMERIC; the casts turn them
  // back into an integer and a double, the kinds a caller expects.
  EXPECT_EQ(agg->sql,
            "SELECT \"name\", COUNT(*) as \"count_star\", SUM(\"age\")::bigint as \"sum_age\", AVG(\"age\")::float8 as "
            "\"mean\" FROM \"people\" WHERE \"age\" > ? AND \"deleted_at\" IS NULL GROUP BY \"name\"");
  // MySQL sums integers as DECIMAL, hence its own cast. SQLite needs none, as the next line shows.
  EXPECT_EQ(*aggregate_expression(people(Dialect::MySql), AggregateOp::Sum, "age"), "CAST(SUM(`age`) AS SIGNED)");
  EXPECT_EQ(*aggregate_expression(people(), AggregateOp::Avg, "age"), "AVG(\"age\")");
  auto native = people(Dialect::Postgres, true);
  // A native column is turned into text before MIN is applied, the same form in which a plain
  // select returns it.
  EXPECT_EQ(*aggregate_expression(native, AggregateOp::Min, "uid"), "MIN(\"uid\"::text)");

  struct Case {
    std::vector<AggregateSpec> specs;
    std::vector<std::string> group_by;
    std::string message;
  };
  // Each case has one fault. Only COUNT accepts the wildcard, and unknown columns are reported
  // with the clause they were used in, GROUP BY or the function's name.
  const std::vector<Case> cases = {
      {{}, {}, "aggregate query requires at least one AggregateSpec"},
      {{{AggregateOp::Sum, "*", std::nullopt}}, {}, "SUM does not support wildcard field \"*\"; specify a column name"},
      {{{AggregateOp::Count, "*", std::nullopt}}, {"nope"}, "unknown column in GROUP BY (" + m.unknown_field_text("nope") + ")"},
      {{{AggregateOp::Max, "nope", std::nullopt}}, {}, "unknown column in MAX (" + m.unknown_field_text("nope") + ")"},
      {{{AggregateOp::Count, "*", std::string("bad alias")}}, {},
       "invalid aggregate alias (" + identifier_fingerprint("bad alias") + ") (must match [a-zA-Z_][a-zA-Z0-9_]*)"},
  };
  for (const auto& c : cases) EXPECT_EQ(build_aggregate_sql(m, c.specs, c.group_by, std::nullopt).error().to_string(),
                                        "query build error: " + c.message);
  // The alias "name" equals the grouped column, which would give two output columns of one name
  // and make the row ambiguous to read by name.
  auto duplicate = build_aggregate_sql(m, {{AggregateOp::Count, "*", std::string("name")}}, {"name"}, std::nullopt);
  EXPECT_NE(duplicate.error().to_string().find("duplicate output column name in aggregate SELECT list: name"),
            std::string::npos);
  // A classified column may not be grouped or summed by a caller below its level.
  EXPECT_TRUE(build_aggregate_sql(m, {{AggregateOp::Count, "*", std::nullopt}}, {"salary"}, std::nullopt)
                  .error()
                  .as<E::ClassifiedColumnRefused>());
}

// Both helpers work on finished SQL text and insert a condition at the right place: at the front
// of an existing WHERE, or as a new WHERE before GROUP BY, ORDER BY or the end.
TEST(ReadStatements, TenantAndClassificationSplices) {
  auto m = people();
  m.add_field(field("tenant_id", TK::Text)).add_field(field("classification_level", TK::Integer));
  // The tenant's placeholder comes before those already in the WHERE, and this helper returns text
  // only, so the caller has to bind the tenant ahead of the values for that clause.
  EXPECT_EQ(*scope_where_clause("SELECT a FROM t WHERE x = ?", m), "SELECT a FROM t WHERE \"tenant_id\" = ? AND x = ?");
  EXPECT_EQ(*scope_where_clause("SELECT a FROM t ORDER BY a LIMIT 5", m),
            "SELECT a FROM t WHERE \"tenant_id\" = ? ORDER BY a LIMIT 5");
  EXPECT_EQ(*scope_where_clause("SELECT a FROM t", m), "SELECT a FROM t WHERE \"tenant_id\" = ?");

  BuiltStatement s{"SELECT a FROM t WHERE a = ? ORDER BY b", {Value("v")}, {}};
  // Without row classification the statement passes through unchanged, and the level given is not
  // used.
  EXPECT_EQ(apply_row_classification_filter(m, s, 2)->sql, s.sql);  // not row-classified
  m.row_classified = true;
  auto spliced = apply_row_classification_filter(m, s, 2);
  // The original condition is put in parentheses. Without them, an OR inside it would bind more
  // loosely than the added AND, and rows above the level could come through.
  EXPECT_EQ(spliced->sql, "SELECT a FROM t WHERE \"classification_level\" <= ? AND (a = ?) ORDER BY b");
  // The level's placeholder now precedes the one for a, so its value 2 is inserted in front of "v"
  // and not appended.
  EXPECT_EQ(spliced->values, (std::vector<Value>{Value(2), Value("v")}));
  auto grouped = apply_row_classification_filter(m, {"SELECT a, ? FROM t GROUP BY a", {Value(1)}, {}}, 1);
  // Here a placeholder in the select list comes before the new WHERE, so the level's value belongs
  // second. The position is found by counting the placeholders ahead of the insertion point.
  EXPECT_EQ(grouped->sql, "SELECT a, ? FROM t WHERE \"classification_level\" <= ? GROUP BY a");
  EXPECT_EQ(grouped->values, (std::vector<Value>{Value(1), Value(1)}));
  auto literal = apply_row_classification_filter(m, {"SELECT a FROM t WHERE a = '?' AND b = ?", {Value(1)}, {}}, 1);
  // The count does not skip quoted text, so the '?' literal makes 2 placeholders for 1 value. With
  // the numbers apart, the place for the level's value cannot be known, and the statement is
  // refused.
  EXPECT_NE(literal.error().to_string().find("carries 2 `?` placeholder(s) for 1 bound value(s)"), std::string::npos);
}

TEST(ValueRules, VectorsTextsAndKinds) {
  // Spaces are allowed around the brackets and around each element. An empty pair of brackets is a
  // valid literal with no elements; whether that size suits a field is for check_vector_value to
  // decide.
  EXPECT_EQ(*parse_vector_literal("  [ 1, 2.5 ,3 ] "), (std::vector<double>{1, 2.5, 3}));
  EXPECT_TRUE(parse_vector_literal("[ ]")->empty());
  struct Bad {
    const char* text;
    std::string message;
  };
  // A lone "[" is not taken as its own closing bracket. A doubled or trailing comma leaves an
  // empty element, which is reported as such and not skipped, and inf is refused although number
  // parsers commonly accept it.
  for (const auto& b : std::vector<Bad>{{"1,2,3", "vector literal must be bracketed as `[..]`, got \"1,2,3\""},
                                        {"[", "vector literal must be bracketed as `[..]`, got \"[\""},
                                        {"[1,,2]", "vector literal element \"\" is not a finite number"},
                                        {"[1,2,]", "vector literal element \"\" is not a finite number"},
                                        {"[1, inf]", "vector literal element \"inf\" is not a finite number"},
                                        {"[1, abc]", "vector literal element \"abc\" is not a finite number"}})
    EXPECT_EQ(parse_vector_literal(b.text).error().to_string(), b.message);
  EXPECT_EQ(*format_vector_literal({1.0, 0.25, -3.0}), "[1,0.25,-3]");
  // Large numbers are written out in full, without an exponent, and whole numbers without a
  // decimal point.
  EXPECT_EQ(*format_vector_literal({1e21}), "[1000000000000000000000]");
  EXPECT_EQ(format_vector_literal({0.0, std::nan("")}).error().to_string(),
            "vector element at index 1 is non-finite (NaN); vectors require finite values");

  const FieldType vec = FieldType::vector(2);
  // The array is checked element by element and the message gives the position, counted from 0.
  // The value itself is not repeated.
  EXPECT_EQ(check_vector_value("embedding", vec, Value(core::Array{Value(0.5), Value(std::nan(""))})).error().to_string(),
            "query build error: invalid vector value for field 'embedding': element at index 1 is non-finite");
  EXPECT_EQ(check_vector_value("embedding", vec, Value(core::Array{Value(1), Value("x")})).error().to_string(),
            "query build error: invalid vector value for field 'embedding': element at index 1 is String, not a "
            "number");
  // A vector given as text is parsed and its size compared with the field's 2, so text and array
  // forms meet the same rules.
  EXPECT_EQ(check_vector_value("embedding", vec, Value("[1, 2, 3]")).error().to_string(),
            "query build error: invalid vector value for field 'embedding': it has 3 elements, and the field holds "
            "vectors of 2");
  EXPECT_FALSE(check_vector_value("embedding", vec, Value(core::Array{Value(1)})));
  EXPECT_TRUE(check_vector_value("embedding", vec, Value(core::Array{Value(1), Value(0.5)})));
  // The check looks through a provenance wrapper to the vector inside. For a field of another type
  // it does nothing, so the same broken text is fine in a Text column.
  EXPECT_FALSE(check_vector_value("embedding", FieldType::provenance(vec), Value("[1,")));
  EXPECT_TRUE(check_vector_value("name", TK::Text, Value("[1,")));

  const auto mismatch = [](FieldType type, Value value) {
    return field_value_mismatch(FieldDef::make("f", std::move(type)), value);
  };
  // An integer is accepted where a float is expected, as it converts to one. The other way only
  // whole numbers would fit, so 2.5 is refused for an Integer field.
  EXPECT_EQ(mismatch(TK::Float, Value(1)), std::nullopt);
  EXPECT_EQ(mismatch(TK::Integer, Value("1")), "type mismatch for field 'f': expected Integer, got String");
  EXPECT_EQ(mismatch(TK::Integer, Value(2.5)),
            "type mismatch for field 'f': expected Integer, got Float (2.5 is not a whole number)");
  // When only comparing, 2.5 is allowed against an integer column: a condition such as age > 2.5
  // has a clear meaning, while storing 2.5 there would lose the fraction.
  EXPECT_EQ(field_value_mismatch(FieldDef::make("f", TK::Integer), Value(2.5), FieldUse::Compare), std::nullopt);
  EXPECT_EQ(mismatch(TK::Json, Value(core::Array{})), std::nullopt);
  EXPECT_EQ(mismatch(TK::Json, Value(ValueMap{})), std::nullopt);
  // All wrappers are removed before the kinds are compared, but the message on the next check
  // prints the type as declared, with its wrapper.
  EXPECT_EQ(mismatch(FieldType::provenance(FieldType::provenance(TK::Integer)), Value(1)), std::nullopt);
  EXPECT_EQ(mismatch(FieldType::provenance(TK::Text), Value(core::SharedBytes())),
            "type mismatch for field 'f': expected Provenance(Text), got Bytes");
}

TEST(ValueRules, TimesInRfc3339) {
  using namespace std::chrono;
  const auto day = sys_days(year(2024) / 1 / 2);
  // Builds 2024-01-02 03:04:05 UTC plus a given fraction, so the cases differ only in their digits
  // after the second.
  const auto at = [&](nanoseconds extra) { return core::UtcTime::from(day + hours(3) + minutes(4) + seconds(5) + extra); };
  // The fraction takes 0, 3, 6 or 9 digits, the fewest that lose nothing: 250 ms gives .250, one
  // more microsecond needs six digits, and one nanosecond needs nine. The width therefore varies,
  // unlike the fixed form written to text columns.
  EXPECT_EQ(format_rfc3339(at(nanoseconds(0))), "2024-01-02T03:04:05+00:00");
  EXPECT_EQ(format_rfc3339(at(milliseconds(250))), "2024-01-02T03:04:05.250+00:00");
  EXPECT_EQ(format_rfc3339(at(microseconds(250001))), "2024-01-02T03:04:05.250001+00:00");
  EXPECT_EQ(format_rfc3339(at(nanoseconds(1))), "2024-01-02T03:04:05.000000001+00:00");
  const std::string now = now_timestamp().as_string().str();
  EXPECT_TRUE(core::parse_rfc3339(now)) << now;
  // The current time ends in the numeric offset, six characters long, and not in Z. Its fraction
  // can vary from run to run, so only the ending and the fact that it parses are checked.
  EXPECT_EQ(now.substr(now.size() - 6), "+00:00");
}

}  // namespace
}  // namespace verided::vantor::query
