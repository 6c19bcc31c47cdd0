// Field types and model definitions: column types per dialect and type mode, the SQL
// pieces that depend on a field's type, the checks in their order and the CREATE
// statements (their execution is in statements_db_test.cpp); model snapshots.
#include <gtest/gtest.h>

#include <functional>

#include "vantor/model/model_definition.hpp"
#include "vantor/model/model_snapshot.hpp"
#include "vantor/model/sql_identifier.hpp"

namespace verided::vantor::model {
namespace {

using TK = FieldType::Kind;
using E = VantorError;

// Everything apart from nullable is left as FieldDef::make sets it, and a test then changes the
// one member it is about. Fields are NOT NULL unless the third argument is true, which is why most
// columns in the expected CREATE statements carry NOT NULL.
FieldDef field(std::string name, FieldType type, bool nullable = false) {
  FieldDef f = FieldDef::make(std::move(name), std::move(type));
  f.nullable = nullable;
  return f;
}

FieldDef key(std::string name = "id", FieldType type = TK::Integer) {
  FieldDef f = field(std::move(name), std::move(type));
  f.primary_key = true;
  return f;
}

// The native flag is set for whatever dialect is passed, so a test can ask for native mode on
// SQLite or MySQL and show that nothing changes there. Callers add their own fields, as the
// returned model has none.
ModelDefinition model(Dialect dialect = Dialect::Sqlite, bool native = false, std::string table = "events") {
  auto m = ModelDefinition::create("Event", std::move(table)).value();
  m.dialect = dialect;
  if (native) m.pg_type_mode = PgTypeMode::Native;
  return m;
}

// Success becomes an empty text, so comparing with an expected message also fails when the check
// under test unexpectedly passes.
std::string error_text(const Result<void, VantorError>& r) { return r ? "" : r.error().to_string(); }

// Each type is checked in four settings: SQLite, PostgreSQL with and without native types, and
// MySQL. A provenance type takes the column type of what it wraps at any depth, so the doubly
// wrapped Text row must read the same as plain Text.
TEST(FieldTypes, ColumnTypesPerDialectAndMode) {
  struct Case {
    FieldType type;
    const char* sqlite;
    const char* pg;
    const char* pg_native;
    const char* mysql;
  };
  const Case cases[] = {
      {TK::Integer, "INTEGER", "BIGINT", "BIGINT", "BIGINT"},
      {TK::Float, "REAL", "DOUBLE PRECISION", "DOUBLE PRECISION", "DOUBLE"},
      {TK::Text, "TEXT", "TEXT", "TEXT", "TEXT"},
      {TK::Boolean, "INTEGER", "BOOLEAN", "BOOLEAN", "TINYINT(1)"},
      {TK::Timestamp, "TEXT", "TEXT", "TIMESTAMPTZ", "DATETIME(6)"},
      {TK::Json, "TEXT", "TEXT", "JSONB", "JSON"},
      {TK::Uuid, "TEXT", "TEXT", "UUID", "CHAR(36)"},
      {FieldType::vector(1536), "TEXT", "TEXT", "TEXT", "JSON"},
      {FieldType::provenance(FieldType::provenance(TK::Text)), "TEXT", "TEXT", "TEXT", "TEXT"},
      {FieldType::provenance(TK::Timestamp), "TEXT", "TEXT", "TIMESTAMPTZ", "DATETIME(6)"},
      {TK::Bytes, "BLOB", "BYTEA", "BYTEA", "LONGBLOB"},
  };
  // SQLite and MySQL are asked with the native flag on, so a PostgreSQL type leaking into them
  // would show: Uuid must stay TEXT and CHAR(36) even though the flag is true.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type.debug());
    EXPECT_EQ(c.type.sql_type(Dialect::Sqlite, true), c.sqlite);
    EXPECT_EQ(c.type.sql_type(Dialect::Postgres, false), c.pg);
    EXPECT_EQ(c.type.sql_type(Dialect::Postgres, true), c.pg_native);
    EXPECT_EQ(c.type.sql_type(Dialect::MySql, true), c.mysql);
  }
  // The debug text keeps every wrapper, unlike the column type. Validation messages print it, for
  // example "as Provenance(Integer)" in the row classification case further down.
  EXPECT_EQ(FieldType::provenance(FieldType::provenance(TK::Integer)).debug(), "Provenance(Provenance(Integer))");
  EXPECT_EQ(FieldType::vector(3).debug(), "Vector(3)");
  EXPECT_EQ(FieldType::provenance(TK::Bytes).debug(), "Provenance(Bytes)");
  EXPECT_EQ(kind_name(TK::Bytes), "bytes");
}

// A fill literal looks through exactly one provenance wrapper. Provenance(Timestamp) is filled as
// a Timestamp, but Provenance(Provenance(Integer)) leaves Provenance(Integer) after one step,
// which is not Integer, and so gets '' instead of 0.
TEST(FieldTypes, FillLiteralsRemoveOneWrapper) {
  // The literal has to suit the column type chosen by the same flag. Without native types the
  // column is TEXT and takes an empty text; with them it is TIMESTAMPTZ, which PostgreSQL would
  // not let hold '', so the current time is used.
  EXPECT_EQ(FieldType::provenance(TK::Timestamp).fill_literal(Dialect::Postgres, false), "''");
  EXPECT_EQ(FieldType::provenance(TK::Timestamp).fill_literal(Dialect::Postgres, true), "now()");
  EXPECT_EQ(FieldType(TK::Uuid).fill_literal(Dialect::Postgres, true), "'00000000-0000-0000-0000-000000000000'");
  EXPECT_EQ(FieldType::provenance(FieldType::provenance(TK::Integer)).fill_literal(Dialect::Postgres, false), "''");
  EXPECT_EQ(FieldType(TK::Integer).fill_literal(Dialect::MySql, false), "0");
  EXPECT_EQ(FieldType(TK::Boolean).fill_literal(Dialect::Sqlite, false), "false");
  EXPECT_EQ(FieldType::vector(2).fill_literal(Dialect::Sqlite, false), "'[]'");
  EXPECT_EQ(FieldType(TK::Json).fill_literal(Dialect::MySql, false), "'{}'");
  EXPECT_EQ(FieldType(TK::Bytes).fill_literal(Dialect::Postgres, true), "''");
  // MySQL and SQLite write empty bytes as a hexadecimal literal, whereas PostgreSQL reads a plain
  // '' as an empty BYTEA.
  EXPECT_EQ(FieldType(TK::Bytes).fill_literal(Dialect::MySql, false), "X''");
  EXPECT_EQ(FieldType(TK::Bytes).fill_literal(Dialect::Sqlite, false), "X''");
}

// In native mode values travel as text: a placeholder casts the bound text to the column's type,
// and a select casts the column back to text. The second half checks that none of this happens
// when native mode is off or the dialect is not PostgreSQL.
TEST(FieldTypes, PlaceholdersSelectAndGroupByFollowTheNativeMode) {
  auto native = model(Dialect::Postgres, true);
  native.add_field(key()).add_field(field("created_at", FieldType::provenance(TK::Timestamp)));
  native.add_field(field("payload", TK::Json)).add_field(field("title", TK::Text));
  EXPECT_EQ(native.bind_placeholder(FieldType::provenance(TK::Timestamp)), "?::TIMESTAMPTZ");
  EXPECT_EQ(native.bind_placeholder(TK::Uuid), "?::UUID");
  // The cast is aliased back to the column's own name, so a reader of the row still finds it under
  // "created_at".
  EXPECT_EQ(*native.select_expression("created_at"), "\"created_at\"::text AS \"created_at\"");
  // A name the model does not have is quoted and passed through without a cast; only a name that
  // is no valid identifier, as on the next line, is refused.
  EXPECT_EQ(*native.select_expression("other"), "\"other\"");
  EXPECT_FALSE(native.select_expression("has space"));
  // A column that is selected through a cast is grouped by its table-qualified name, which can
  // only mean the stored column and not the text alias of the same name. A Text column has no cast
  // and needs no qualifier.
  EXPECT_EQ(*native.group_by_reference("payload"), "\"events\".\"payload\"");
  EXPECT_EQ(*native.group_by_reference("title"), "\"title\"");

  // The loop variable is a copy on purpose: elements of an initializer list are const, and the
  // body adds fields to each model.
  for (auto unset : {model(Dialect::Postgres), model(Dialect::MySql, true), model(Dialect::Sqlite, true)}) {
    unset.add_field(key()).add_field(field("created_at", FieldType::provenance(TK::Timestamp)));
    EXPECT_EQ(unset.bind_placeholder(TK::Timestamp), "?");
    // The expected text is built with the model's own quote because MySQL uses backticks where the
    // other two use double quotes.
    EXPECT_EQ(*unset.group_by_reference("created_at"), *unset.quote("created_at"));
    EXPECT_EQ(*unset.select_list(), *unset.quote("id") + ", " + *unset.quote("created_at"));
  }
}

// Covers the length limit from both sides, 63 characters accepted and 64 refused, then the order
// of the two checks. The refusal carries a fingerprint of the name in place of the name itself.
TEST(ModelDefinitions, CreationChecksTableThenName) {
  EXPECT_TRUE(ModelDefinition::create("M", std::string(63, 't')));
  auto long_table = ModelDefinition::create("M", std::string(64, 't'));
  ASSERT_FALSE(long_table);
  EXPECT_EQ(long_table.error().to_string(),
            "invalid SQL identifier: table name must be a valid SQL identifier (" +
                identifier_fingerprint(std::string(64, 't')) +
                ", must match [a-zA-Z_][a-zA-Z0-9_]* and be <= 63 chars)");
  // Both arguments are bad here, and the error is the one about the table (a fingerprint of length
  // 0), which shows that the table is checked first. The empty model name is reported only once
  // the table is valid.
  auto both_bad = ModelDefinition::create("", "");
  ASSERT_FALSE(both_bad);
  EXPECT_NE(both_bad.error().to_string().find("(len=0+h="), std::string::npos);
  EXPECT_EQ(ModelDefinition::create("", "ok").error().to_string(), "model definition error: model name must not be empty");
}

// Each case takes a valid model, makes one change and compares the whole message. The members are
// public and can be altered after create, so validate has to repeat checks such as the one on the
// model name.
TEST(ModelDefinitions, ValidateReportsTheFirstFailureInOrder) {
  // A fresh model for every case, so changes do not add up. The cases rely on these positions: 0
  // is the key, 1 is tenant_id and 2 is classification_level; fields added by a case start at 3.
  auto base = [] {
    auto m = ModelDefinition::create("Order", "orders").value();
    m.add_field(key()).add_field(field("tenant_id", TK::Text)).add_field(field("classification_level", TK::Integer));
    return m;
  };
  struct Case {
    std::function<void(ModelDefinition&)> change;
    std::string message;
  };
  const std::string prefix = "model definition error: ";
  const std::vector<Case> cases = {
      {[](auto& m) { m.name = "User Profile"; },
       "invalid model name (" + identifier_fingerprint("User Profile") + ") (must match [a-zA-Z_][a-zA-Z0-9_]*)"},
      {[](auto& m) { m.fields.clear(); }, "model has no fields"},
      {[](auto& m) { m.add_field(field("bad-name", TK::Text)); },
       "invalid field name (" + identifier_fingerprint("bad-name") + ") (must match [a-zA-Z_][a-zA-Z0-9_]*)"},
      {[](auto& m) { m.fields[0].primary_key = false; }, "model must have a primary key field"},
      {[](auto& m) { m.add_field(key("second")); }, "model must have exactly one primary key"},
      {[](auto& m) {
         m.add_field(field("a", TK::Timestamp)).add_field(field("b", TK::Timestamp));
         // The flags are set directly on the two fields just added, at positions 3 and 4, which
         // gives a model with two soft-delete columns.
         m.fields[3].soft_delete = m.fields[4].soft_delete = true;
       },
       "model must have at most one soft-delete column"},
      {[](auto& m) { m.multi_tenant_on("org"); },
       "model Order declares tenant column org but has no such field; declare it with .field(org, ...) or correct the "
       "name passed to .multi_tenant_on()"},
      {[](auto& m) { m.multi_tenant_on("id"); },
       "model Order names its primary key id as the tenant column; the tenant discriminator must be a separate field, "
       "or every row is its own tenant"},
      {[](auto& m) {
         m.row_classified = true;
         // A wrapped integer is refused as well: the classification column must be exactly
         // Integer, although Provenance(Integer) has the same column type.
         m.fields[2].field_type = FieldType::provenance(TK::Integer);
       },
       "model Order declares row classification column classification_level as Provenance(Integer); it must be "
       "FieldType.integer() because it stores a sensitivity RANK (0..=5) compared with `<=`, and a non-integer column "
       "orders those levels wrongly"},
      {[](auto& m) {
         // The column is a plain Integer and exists, so the earlier tenant and type checks pass
         // and the clash between the two roles is what gets reported.
         m.multi_tenant_on("classification_level");
         m.row_classified = true;
       },
       "model Order names classification_level as BOTH its tenant column and its row classification column; they "
       "must be separate fields, or the classification merge overwrites the tenant id and the row escapes its tenant "
       "scope"},
      {[](auto& m) { m.fields[1].references = ForeignKey{"bad table", "id"}; },
       "invalid foreign key table name: bad table in field tenant_id (must match [a-zA-Z_][a-zA-Z0-9_]*)"},
  };
  // The unchanged model must pass, otherwise a failure below could come from the base and not from
  // the change.
  EXPECT_TRUE(base().validate());
  for (const auto& c : cases) {
    auto m = base();
    c.change(m);
    EXPECT_EQ(error_text(m.validate()), prefix + c.message);
  }
  // Setting multi_tenant directly, without multi_tenant_on, leaves the tenant column at its
  // default name. With that field erased, the message must name tenant_id.
  auto tenantless = base();
  tenantless.fields.erase(tenantless.fields.begin() + 1);
  tenantless.multi_tenant = true;
  EXPECT_NE(error_text(tenantless.validate()).find("tenant column tenant_id but has no such field; declare it with "
                                                   ".field(tenant_id, ...)"),
            std::string::npos);
}

// Both builders can be repeated without adding a column twice, and soft_delete prefers a field the
// model already has over appending one.
TEST(ModelDefinitions, SoftDeleteAndTimestampBuilders) {
  auto m = model();
  m.add_field(key()).add_field(field("deleted_at", TK::Text));
  m.soft_delete(false);
  EXPECT_FALSE(m.soft_delete_field());
  // The existing deleted_at field is adopted: it becomes nullable, since a row that is not deleted
  // holds NULL there, but it keeps its declared Text type.
  m.soft_delete(true);
  ASSERT_EQ(m.soft_delete_field(), &m.fields[1]);
  EXPECT_TRUE(m.fields[1].nullable);
  EXPECT_EQ(m.fields[1].field_type, FieldType(TK::Text));
  m.soft_delete(true);
  EXPECT_EQ(m.fields.size(), 2u);

  m.auto_timestamps().auto_timestamps();
  EXPECT_EQ(m.field_names(), (std::vector<std::string>{"id", "deleted_at", "created_at", "updated_at"}));
  EXPECT_TRUE(m.fields[2].auto_managed && !m.fields[2].nullable);
  // Nothing is left for a caller to write: the key, the soft-delete column and the two
  // auto-managed times are all excluded.
  EXPECT_TRUE(m.writable_fields().empty());

  auto appended = model();
  // With no deleted_at field to adopt, one is appended, and then its type is Timestamp.
  appended.add_field(key()).soft_delete(true);
  EXPECT_EQ(appended.fields.back().name, "deleted_at");
  EXPECT_EQ(appended.fields.back().field_type, FieldType(TK::Timestamp));
}

TEST(ModelDefinitions, CreateTablePerDialect) {
  // One model is built for all dialects so that only the dialect and the key type vary. It holds
  // one column for each feature: provenance, unique, a nullable reference with an index, and a
  // two-column unique constraint.
  auto build = [](Dialect d, FieldType key_type) {
    auto m = model(d, false, "items");
    FieldDef price = field("price", FieldType::provenance(TK::Float));
    FieldDef sku = field("sku", TK::Text);
    sku.unique = true;
    FieldDef owner = field("owner", TK::Integer, true);
    owner.references = ForeignKey{"users", "id"};
    owner.index = true;
    m.add_field(key("id", std::move(key_type))).add_field(price).add_field(sku).add_field(owner);
    m.add_field(field("a", TK::Text)).add_field(field("b", TK::Integer));
    m.unique_constraints.push_back({"a", "b"});
    return *m.create_table_sql();
  };
  // The provenance column price_provenance comes after all declared fields, is nullable, and
  // precedes the table constraints. The index on owner is a second statement, to be run after the
  // table exists.
  EXPECT_EQ(build(Dialect::Sqlite, TK::Integer),
            (std::vector<std::string>{
                "CREATE TABLE IF NOT EXISTS \"items\" (\"id\" INTEGER PRIMARY KEY, \"price\" REAL NOT NULL, \"sku\" TEXT "
                "NOT NULL UNIQUE, \"owner\" INTEGER REFERENCES \"users\"(\"id\"), \"a\" TEXT NOT NULL, \"b\" INTEGER NOT "
                "NULL, \"price_provenance\" TEXT, UNIQUE (\"a\", \"b\"))",
                "CREATE INDEX IF NOT EXISTS \"idx_items_owner\" ON \"items\" (\"owner\")"}));
  EXPECT_TRUE(build(Dialect::Postgres, TK::Integer)[0].starts_with(
      "CREATE TABLE IF NOT EXISTS \"items\" (\"id\" BIGSERIAL PRIMARY KEY, \"price\""));
  // A wrapped integer key is a plain BIGINT: only a key of exactly Integer gets the generated
  // BIGSERIAL.
  EXPECT_TRUE(build(Dialect::Postgres, FieldType::provenance(TK::Integer))[0].starts_with(
      "CREATE TABLE IF NOT EXISTS \"items\" (\"id\" BIGINT PRIMARY KEY, \"price\""));
  // MySQL: a generated integer key, and VARCHAR for text keys and unique columns.
  EXPECT_EQ(build(Dialect::MySql, TK::Integer)[0],
            "CREATE TABLE IF NOT EXISTS `items` (`id` BIGINT PRIMARY KEY AUTO_INCREMENT, `price` DOUBLE NOT NULL, `sku` "
            "VARCHAR(255) NOT NULL UNIQUE, `owner` BIGINT REFERENCES `users`(`id`), `a` VARCHAR(255) NOT NULL, `b` "
            "BIGINT NOT NULL, `price_provenance` TEXT, UNIQUE (`a`, `b`))");
  // A text key gets a bounded VARCHAR because MySQL cannot index a TEXT column without a prefix
  // length. The column "a" above is VARCHAR for the same reason, being part of the unique
  // constraint.
  EXPECT_TRUE(build(Dialect::MySql, TK::Text)[0].starts_with(
      "CREATE TABLE IF NOT EXISTS `items` (`id` VARCHAR(255) PRIMARY KEY, `price`"));

  // An index name longer than 63 bytes fails the whole creation.
  auto long_index = model(Dialect::Sqlite, false, std::string(60, 't'));
  FieldDef indexed = field("v", TK::Text);
  indexed.index = true;
  long_index.add_field(key()).add_field(indexed);
  // The table name alone is valid at 60 characters, but the index name is "idx_" + table + "_v",
  // so 4 + 60 + 2 = 66 characters, over the limit of 63.
  auto refused = long_index.create_table_sql();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().as<E::InvalidIdentifier>());
}

TEST(ModelDefinitions, ScopeAndPolicyChecks) {
  auto m = ModelDefinition::create("User", "users").value();
  FieldDef email = field("email", TK::Text);
  FieldDef ssn = field("ssn", TK::Text);
  ssn.classification = DataClassification::PII;
  FieldDef stamp = field("created_at", TK::Timestamp);
  stamp.auto_managed = true;
  // Positions used below: 1 is email, with no classification of its own, 2 is ssn, declared PII, 3
  // is the auto-managed time and 4 the appended deleted_at.
  m.add_field(key()).add_field(email).add_field(ssn).add_field(stamp).soft_delete(true);

  EXPECT_TRUE(m.check_write_scope(std::nullopt));
  m.row_classified = true;
  EXPECT_EQ(error_text(m.check_write_scope(std::nullopt)),
            "row classification required: model User is row-classified but no classification was provided");
  EXPECT_TRUE(m.check_write_scope(2));

  ClassificationPolicy policy;
  // Public entries for the soft-delete and auto-managed columns do not count as lowering, and an
  // entry for another model is not this model's concern, so this policy passes.
  policy[{"User", "deleted_at"}] = {DataClassification::Public, false};
  policy[{"User", "created_at"}] = {DataClassification::Public, false};
  policy[{"Other", "nothing"}] = {DataClassification::Public, false};
  EXPECT_TRUE(m.check_deployment_policy(policy));
  policy[{"User", "email"}] = {DataClassification::Sensitive, false};  // lowers the default 5
  auto lowered = m.check_deployment_policy(policy);
  ASSERT_FALSE(lowered);
  const auto* l = lowered.error().as<E::DeploymentClassificationLowered>();
  ASSERT_TRUE(l);
  EXPECT_EQ(l->declared, DataClassification::HighlyConfidential);
  policy[{"User", "email"}].acknowledge_lowering = true;
  EXPECT_TRUE(m.check_deployment_policy(policy));
  // The lowering of email stays acknowledged, so the misspelled field is the only thing left to
  // refuse. The error carries its fingerprint, not its name.
  policy[{"User", "emial"}] = {DataClassification::PII, false};
  auto unknown = m.check_deployment_policy(policy);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().as<E::DeploymentClassificationUnknownField>()->field_fingerprint,
            identifier_fingerprint("emial"));

  // The window is opened on every field, yet only email is listed: it alone is a caller's column
  // without a declared classification. In its window it counts as 0 and afterwards as the default
  // 5, while ssn stays at its declared 3 throughout.
  for (auto& f : m.fields) f.migration_window = true;
  EXPECT_EQ(m.migration_window_fields(), std::vector<std::string>{"email"});
  EXPECT_EQ(effective_classification(m.fields[1]), 0);
  EXPECT_EQ(effective_classification(m.fields[2]), 3);
  m.fields[1].migration_window = false;
  EXPECT_EQ(effective_classification(m.fields[1]), 5);
  EXPECT_EQ(effective_classification(*m.soft_delete_field()), 0);
}

// A snapshot matches a model exactly when the model equals its copy, whatever changed in
// place since it was taken: inside the model's own bytes, in the arrays it owns, in a
// text too long for its object; and a change undone matches again.
TEST(ModelSnapshots, MatchOnlyAnEqualModel) {
  auto base = [] {
    auto m = model(Dialect::Postgres);
    // One name is short and one has 24 characters, more than common string implementations keep
    // inside the object, so the cases cover text stored both inside the field and outside it.
    m.add_field(key()).add_field(field("name", TK::Text)).add_field(field("a_field_with_a_long_name", TK::Integer));
    m.add_field(field("source", FieldType::provenance(TK::Text), true));
    m.unique_constraints.push_back({"name"});
    return m;
  };
  struct Case {
    const char* name;
    std::function<void(ModelDefinition&)> change;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"unchanged", [](ModelDefinition&) {}, true},
      {"a flag", [](ModelDefinition& m) { m.fields[1].required = true; }, false},
      {"a short name", [](ModelDefinition& m) { m.fields[1].name[0] = 'N'; }, false},
      {"a long name", [](ModelDefinition& m) { m.fields[2].name.back() = 'E'; }, false},
      {"the table", [](ModelDefinition& m) { m.table += "_x"; }, false},
      {"a constraint", [](ModelDefinition& m) { m.unique_constraints[0][0] = "id"; }, false},
      {"a field more", [](ModelDefinition& m) { m.add_field(field("extra", TK::Text)); }, false},
      {"a default", [](ModelDefinition& m) { m.fields[2].default_value = core::Value(1); }, false},
      {"a wrapped type", [](ModelDefinition& m) { m.fields[3].field_type = FieldType::provenance(TK::Json); }, false},
      {"changed and changed back",
       [](ModelDefinition& m) {
         // The long text makes the string take outside storage, which it may keep when the short
         // name returns. The object's bytes can then differ from those in the snapshot while the
         // value is equal, and the snapshot must still match.
         m.fields[1].name = "a text far too long to sit inside its own object";
         m.fields[1].name = "name";
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelDefinition m = base();
    // The snapshot is taken before the change and then compared with the same object, so it has to
    // hold its own copy; a mere reference to the model would match whatever was changed.
    const ModelSnapshot snapshot(m);
    c.change(m);
    EXPECT_EQ(snapshot.matches(m), c.matches);
    EXPECT_EQ(snapshot.matches(m), m == snapshot.model());
  }
  // An equal model elsewhere matches; one with an array default, which takes no byte
  // test, matches by its members.
  const ModelDefinition m = base();
  EXPECT_TRUE(ModelSnapshot(m).matches(base()));
  ModelDefinition listed = base();
  listed.fields[1].default_value = core::Value(core::Array{core::Value(1)});
  const ModelSnapshot of_listed(listed);
  EXPECT_TRUE(of_listed.matches(listed));
  // The array grows in place. Had the snapshot shared it with the model, both would have changed
  // together and the difference would go unseen.
  listed.fields[1].default_value->as_array().push_back(core::Value(2));
  EXPECT_FALSE(of_listed.matches(listed));
}

}  // namespace
}  // namespace verided::vantor::model
