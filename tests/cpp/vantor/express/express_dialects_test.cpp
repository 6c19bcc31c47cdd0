// The express statements against the real servers: PostgreSQL (also in native type mode),
// MariaDB and SQLite run the same road of create, read, update, list, count, delete and
// restore; the created key comes from the row the insert wrote; constraint kinds come
// from each server.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <tuple>

#include "vantor/express/express_fixture.hpp"

namespace verided::vantor::express {
namespace {

using namespace testing;
using async::ClearanceVerdict;
using async::ClearanceVerdictScope;

std::string title(const Record& r) { return std::string(r.find("title")->as_string().view()); }

class ExpressOnEach : public ::testing::TestWithParam<Dialect> {
 protected:
  void SetUp() override {
    db_.emplace(GetParam());
    if (!db_->error().empty()) GTEST_SKIP() << db_->error();
  }
  VantorExpress& x() { return db_->x(); }
  std::optional<ExpressDb> db_;
};

TEST_P(ExpressOnEach, TheRoadOfOneRecord) {
  db_->add(doc_model(db_->table()));
  ClearanceVerdictScope clearance(ClearanceVerdict::verified(2));
  const std::optional<std::string> t = "t1";
  auto created = run_task(x().create_scoped("Doc", {{"title", Value("one")}, {"body", Value("b")}}, true,
                                            {t, DataClassification::Internal}));
  ASSERT_TRUE(created) << created.error().to_string();
  const Value id = *created->find("id");
  ASSERT_TRUE(id.is_integer());
  EXPECT_EQ(created->find("tenant_id")->as_string().view(), "t1");
  auto supplied = run_task(x().create_scoped("Doc", {{"id", Value(1000)}, {"title", Value("two")}}, true,
                                             {t, DataClassification::Public}));
  ASSERT_TRUE(supplied) << supplied.error().to_string();
  EXPECT_EQ(supplied->find("id")->as_integer(), 1000);

  auto read = run_task(x().read("Doc", id, {}, t));
  ASSERT_TRUE(read && *read) << (read ? "" : read.error().to_string());
  EXPECT_EQ(title(**read), "one");
  EXPECT_FALSE(*run_task(x().read("Doc", id, {}, std::string("t2"))));

  auto updated = run_task(x().update("Doc", id, {{"title", Value("uno")}}, true, {t, {}}));
  ASSERT_TRUE(updated) << updated.error().to_string();
  EXPECT_EQ(title(*updated), "uno");

  ListOptions o;
  o.tenant_id = t;
  o.order_by = "title";
  o.limit = 10;
  auto listed = run_task(x().list("Doc", o));
  ASSERT_TRUE(listed) << listed.error().to_string();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ(title((*listed)[0]), "two");
  EXPECT_EQ(*run_task(x().count("Doc", std::nullopt, t)), 2);

  EXPECT_TRUE(*run_task(x().remove("Doc", id, t)));
  EXPECT_FALSE(*run_task(x().read("Doc", id, {}, t)));
  EXPECT_EQ(*run_task(x().count("Doc", std::nullopt, t)), 1);
  EXPECT_TRUE(*run_task(x().restore("Doc", id, t)));
  EXPECT_EQ(title(**run_task(x().read("Doc", id, {}, t))), "uno");
}

TEST_P(ExpressOnEach, UpsertInsertsUpdatesAndNeverTakesAnotherTenantsRow) {
  db_->add(doc_model(db_->table()));
  ClearanceVerdictScope clearance(ClearanceVerdict::verified(2));
  auto write = [&](std::string tenant, std::string title) {
    return run_task(x().upsert("Doc", {{"id", Value(10)}, {"title", Value(title)}}, true,
                               {tenant, DataClassification::Public}));
  };
  auto inserted = write("t1", "first");
  ASSERT_TRUE(inserted) << inserted.error().to_string();
  EXPECT_EQ(title(*inserted), "first");
  auto updated = write("t1", "second");
  ASSERT_TRUE(updated) << updated.error().to_string();
  EXPECT_EQ(title(*updated), "second");
  auto taken = write("t2", "stolen");
  ASSERT_FALSE(taken);
  EXPECT_TRUE(taken.error().as<VantorError::NotFound>()) << taken.error().debug();
  EXPECT_EQ(title(**run_task(x().read("Doc", Value(10), {}, std::string("t1")))), "second");
}

TEST_P(ExpressOnEach, AggregatesStayInsideTheTenantAndMaskBySource) {
  db_->add(sale_model(db_->table()));
  for (auto [tenant, region, amount] : {std::tuple{"A", "north", 5}, {"A", "north", 7}, {"A", "south", 1},
                                       {"B", "north", 100}}) {
    auto r = run_task(x().create_scoped("Sale", {{"region", Value(region)}, {"amount", Value(amount)},
                                                 {"cost", Value(amount * 2)}},
                                        true, {std::string(tenant), {}}));
    ASSERT_TRUE(r) << r.error().to_string();
  }
  const std::optional<std::string> a = "A";
  auto counted = run_task(x().count_by("Sale", "region", std::nullopt, a));
  ASSERT_TRUE(counted) << counted.error().to_string();
  std::map<std::string, std::int64_t> counts;
  for (auto& r : *counted) counts[std::string(r.find("region")->as_string().view())] = r.find("count")->as_integer();
  EXPECT_EQ(counts, (std::map<std::string, std::int64_t>{{"north", 2}, {"south", 1}}));

  auto summed = run_task(x().sum_by("Sale", "amount", "region",
                                    std::vector{query::FilterCondition::compare("region", query::FilterOp::Kind::Eq,
                                                                                Value("north"))},
                                    a));
  ASSERT_TRUE(summed) << summed.error().to_string();
  ASSERT_EQ(summed->size(), 1u);
  EXPECT_EQ(summed->front().find("sum")->to_text(), "12");

  // A classified column is no operand below its clearance; at it, the figure is plain.
  const std::vector<query::AggregateSpec> max_cost{{query::AggregateOp::Max, "cost", std::nullopt}};
  auto hidden = run_task(x().aggregate("Sale", max_cost, {}, std::nullopt, a));
  ASSERT_FALSE(hidden);
  EXPECT_TRUE(hidden.error().as<VantorError::ClassifiedColumnRefused>());
  ClearanceVerdictScope cleared(ClearanceVerdict::verified(3));
  auto shown = run_task(x().aggregate("Sale", max_cost, {}, std::nullopt, a));
  ASSERT_TRUE(shown) << shown.error().to_string();
  EXPECT_EQ(shown->front().find("max_cost")->to_text(), "14");
}

TEST_P(ExpressOnEach, BulkUpsertRollsBackAsAWholeWhenAKeyBelongsToAnotherTenant) {
  db_->add(sale_model(db_->table()));
  auto sale = [](int id, std::string region) {
    return Record{{"id", Value(id)}, {"region", Value(std::move(region))}, {"amount", Value(id)}};
  };
  auto first = run_task(x().bulk_upsert("Sale", {sale(1, "n"), sale(2, "s")}, {std::string("A"), {}}));
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->succeeded, 2u);
  auto second = run_task(x().bulk_upsert("Sale", {sale(1, "east"), sale(3, "w")}, {std::string("A"), {}}));
  ASSERT_TRUE(second) << second.error().to_string();
  auto one = run_task(x().read("Sale", Value(1), {}, std::string("A")));
  ASSERT_TRUE(one && *one);
  EXPECT_EQ((**one).find("region")->as_string().view(), "east");

  auto refused = run_task(x().bulk_upsert("Sale", {sale(50, "b"), sale(2, "stolen")}, {std::string("B"), {}}));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().as<VantorError::NotFound>()) << refused.error().debug();
  EXPECT_FALSE(*run_task(x().read("Sale", Value(50), {}, std::string("B"))));  // rolled back
  EXPECT_EQ((**run_task(x().read("Sale", Value(2), {}, std::string("A")))).find("region")->as_string().view(), "s");
  EXPECT_EQ(*run_task(x().count("Sale", std::nullopt, std::string("A"))), 3);
}

TEST_P(ExpressOnEach, ConstraintViolationsKeepTheirKind) {
  // SQLite reports no SQLSTATE; the driver-error conversion gives it Database.
  if (GetParam() == Dialect::Sqlite) GTEST_SKIP() << "no SQLSTATE on SQLite";
  const std::string table = db_->table();
  auto m = note_model(table);
  m.fields[1].unique = true;
  db_->add(m);
  ASSERT_TRUE(run_task(x().create("Note", {{"title", Value("same")}})));
  auto again = run_task(x().create("Note", {{"title", Value("same")}}));
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().as<VantorError::ConstraintViolation>()) << again.error().debug();
}

INSTANTIATE_TEST_SUITE_P(Dialects, ExpressOnEach, ::testing::Values(Dialect::Sqlite, Dialect::Postgres, Dialect::MySql),
                         [](const auto& info) { return dialect_label(info.param); });

// A trigger that inserts into another table with its own sequence: the key returned is
// still the created row's own (a last-value query would name the other sequence).
TEST(ExpressPostgres, TheCreatedKeyIsTheInsertedRowsEvenWhenATriggerAdvancesAnotherSequence) {
  ExpressDb db(Dialect::Postgres);
  if (!db.error().empty()) GTEST_SKIP() << db.error();
  const std::string notes = db.table();
  const std::string audit = db.table("vxa");
  db.add(note_model(notes));
  db.exec(fmt::format("CREATE TABLE \"{}\" (id BIGSERIAL PRIMARY KEY, note BIGINT)", audit));
  db.exec(fmt::format("SELECT setval(pg_get_serial_sequence('\"{}\"', 'id'), 5000)", audit));
  db.exec(fmt::format(
      "CREATE FUNCTION \"{0}_f\"() RETURNS trigger AS $$ BEGIN INSERT INTO \"{1}\" (note) VALUES (NEW.id); "
      "RETURN NEW; END $$ LANGUAGE plpgsql",
      notes, audit));
  db.exec(fmt::format("CREATE TRIGGER \"{0}_t\" AFTER INSERT ON \"{0}\" FOR EACH ROW EXECUTE FUNCTION \"{0}_f\"()",
                      notes));
  auto created = run_task(db.x().create("Note", {{"title", Value("first")}}));
  ASSERT_TRUE(created) << created.error().to_string();
  EXPECT_EQ(created->find("id")->as_integer(), 1);
  EXPECT_EQ(title(*created), "first");
  db.exec(fmt::format("DROP TABLE \"{}\"", notes));
  db.exec(fmt::format("DROP FUNCTION \"{}_f\"()", notes));
}

// 66000 binds: past PostgreSQL's 65535 the rows go in two statements of one transaction.
TEST(ExpressPostgres, BulkCreatePastTheBindLimit) {
  ExpressDb db(Dialect::Postgres);
  if (!db.error().empty()) GTEST_SKIP() << db.error();
  db.add(note_model(db.table()));
  std::vector<Record> rows;
  for (int i = 0; i < 33000; ++i) rows.push_back({{"title", Value(fmt::format("t{}", i))}, {"secret", Value("s")}});
  auto created = run_task(db.x().bulk_create("Note", std::move(rows), true, {}));
  ASSERT_TRUE(created) << created.error().to_string();
  EXPECT_EQ(created->size(), 33000u);
}

// Native type mode: a Uuid key, JSON and timestamp columns with typed placeholders.
TEST(ExpressPostgres, NativeTypeModeRoundTrip) {
  ExpressDb db(Dialect::Postgres);
  if (!db.error().empty()) GTEST_SKIP() << db.error();
  auto m = ModelDefinition::create("Event", db.table());
  m->add_field(key_field(Kind::Uuid))
      .add_field(field("title", Kind::Text))
      .add_field(field("data", Kind::Json))
      .add_field(field("at", Kind::Timestamp))
      .soft_delete(true);
  m->pg_type_mode = model::PgTypeMode::Native;
  db.add(*m);
  const std::string id = "7d444840-9dc0-11d1-b245-5ffdce74fad2";
  auto created = run_task(db.x().create("Event", {{"id", Value(id)},
                                                  {"title", Value("t")},
                                                  {"data", Value(R"({"a":1})")},
                                                  {"at", Value("2024-01-02T03:04:05Z")}}));
  ASSERT_TRUE(created) << created.error().to_string();
  EXPECT_EQ(created->find("id")->as_string().view(), id);
  auto updated = run_task(db.x().update("Event", Value(id), {{"title", Value("u")}}, true, {}));
  ASSERT_TRUE(updated) << updated.error().to_string();
  EXPECT_EQ(title(*updated), "u");
  EXPECT_TRUE(*run_task(db.x().remove("Event", Value(id), std::nullopt)));
  EXPECT_TRUE(*run_task(db.x().restore("Event", Value(id), std::nullopt)));
  // An object reaches a JSONB column as valid JSON, quotes escaped; one holding a number
  // JSON has no text for is refused before it reaches the column.
  core::ValueMap data{{"q", Value("a\"b")}, {"n", Value(1)}};
  auto with_json = run_task(db.x().update("Event", Value(id), {{"data", Value(data)}}, true, {}));
  ASSERT_TRUE(with_json) << with_json.error().to_string();
  EXPECT_EQ(with_json->find("data")->as_string().view(), R"({"n": 1, "q": "a\"b"})");
  data["n"] = Value(std::nan(""));
  auto non_finite = run_task(db.x().update("Event", Value(id), {{"data", Value(data)}}, true, {}));
  ASSERT_FALSE(non_finite);
  EXPECT_EQ(non_finite.error().to_string(), "query build error: type mismatch for field 'data': expected Json, got "
                                            "Object (it holds NaN, which JSON cannot carry)");
  auto refused = run_task(db.x().read("Event", Value(5)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().as<VantorError::QueryBuild>()->text, "primary key 'id' is Uuid and cannot accept an integer id (model: 'Event')");
}

// MariaDB: a text key left out has no generated value to return; the create says so
// instead of reading back whatever LAST_INSERT_ID() last named.
TEST(ExpressMariaDb, ATextKeyMustBeSupplied) {
  ExpressDb db(Dialect::MySql);
  if (!db.error().empty()) GTEST_SKIP() << db.error();
  auto m = ModelDefinition::create("Tag", db.table());
  FieldDef key = key_field(Kind::Text);
  m->add_field(key).add_field(field("title", Kind::Text));
  db.add(*m);
  auto ok = run_task(db.x().create("Tag", {{"id", Value("k1")}, {"title", Value("t")}}));
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(ok->find("id")->as_string().view(), "k1");
  auto missing = run_task(db.x().create("Tag", {{"title", Value("t")}}));
  ASSERT_FALSE(missing);
}

}  // namespace
}  // namespace verided::vantor::express
