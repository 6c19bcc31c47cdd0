// The List, Count and bulk write nodes of a model, run as workflows on the engine against
// SQLite, PostgreSQL and MariaDB: pages and totals under tenant bindings and the row
// clearance, bulk batches that one error abandons whole, chunking within the bind budget,
// read-backs of exactly the rows written, and the outcome events.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "async/runtime.hpp"
#include "engine/runtime.hpp"
#include "support/event_capture.hpp"
#include "vantor/connection/raw_sql_fixture.hpp"
#include "vantor/express/express.hpp"
#include "vantor/nodes/registration.hpp"
#include "workflow/node_registry.hpp"
#include "workflow/workflow_builder.hpp"

namespace verided::vantor::nodes {
namespace {

using connection::testing::DbFixture;
using connection::testing::run_task;
using connection::testing::unique_name;
using core::Value;
using core::ValueMap;
using model::FieldDef;
using model::FieldType;
using model::ModelDefinition;
using TK = FieldType::Kind;

// The target under which the completion event of a bulk write is expected, apart from the one used
// for List and Count.
constexpr std::string_view kBulkTarget = "verided_vantor::nodes::bulk";

// Fields are nullable unless told otherwise, so raw inserts and node inputs in the tests may leave
// columns out.
FieldDef field(std::string name, FieldType type, bool nullable = true) {
  FieldDef f = FieldDef::make(std::move(name), std::move(type));
  f.nullable = nullable;
  return f;
}

// An integer key can be left to the database to generate; with a text key the caller supplies the
// value in each record.
FieldDef key_field(FieldType type = TK::Integer) {
  FieldDef id = field("id", std::move(type), false);
  id.primary_key = true;
  return id;
}

// What one node run gave: its outputs, or the node's error text.
struct Outcome {
  std::optional<ValueMap> outputs;
  std::string error;

  const ValueMap& out() const { return *outputs; }
  // The accessors dereference the outputs and the found value without a check, so they may be used
  // only for a run that succeeded and has that output.
  std::int64_t integer(std::string_view key) const { return outputs->find(key)->as_integer(); }
  const core::Array& records() const { return outputs->find("records")->as_array(); }
};

class NodesOnEach : public ::testing::TestWithParam<Dialect> {
 protected:
  void SetUp() override {
    db_.emplace(GetParam(), 4);
    // Returns from SetUp, so a dialect whose database reported an error is skipped and its test
    // body does not run.
    if (!db_->error().empty()) GTEST_SKIP() << db_->error();
    async_ = *async::Runtime::create(async::RuntimeOptions{async::RuntimeFlavour::MultiThread, 2, "nodes-test"});
  }

  // The model on this dialect, its table created and its nodes registered.
  std::shared_ptr<const ModelDefinition> make(ModelDefinition m) {
    // The dialect and the table name must be set before the SQL is made and before the model
    // becomes const, since the table and the nodes are both built from this definition.
    m.dialect = GetParam();
    // The name goes through the fixture, so tests address the table by the returned model's table
    // and not by the literal they passed in.
    m.table = db_->name(m.table);
    auto ddl = m.create_table_sql();
    EXPECT_TRUE(ddl) << ddl.error().to_string();
    for (const auto& statement : *ddl) db_->exec(statement);
    auto shared = std::make_shared<const ModelDefinition>(std::move(m));
    // No replica pool is given, so reads use the same pool as the writes and see them at once.
    auto registered = register_model_nodes(*registry_, shared, db_->pool(), std::nullopt, {});
    EXPECT_TRUE(registered) << registered.error().to_string();
    return shared;
  }

  // Orders: a generated integer key, a status, an amount and a soft-delete marker.
  std::shared_ptr<const ModelDefinition> orders(std::string name = "Order") {
    auto m = ModelDefinition::create(std::move(name), "vn_order").value();
    m.add_field(key_field());
    m.add_field(field("status", TK::Text));
    m.add_field(field("amount", TK::Integer));
    m.add_field(field("deleted_at", TK::Timestamp));
    // With this set, lists and counts leave out rows that have the marker, and deletes write the
    // marker instead of removing the row.
    m.soft_delete(true);
    return make(std::move(m));
  }

  // The node of `type` as the one node of a workflow, with `config` as its inputs and
  // `workflow_inputs` as the run's.
  Outcome run(const std::string& type, ValueMap config, ValueMap workflow_inputs = {}) {
    workflow::WorkflowBuilder builder;
    builder.add_node(type, "n", std::move(config));
    auto wf = std::move(builder).build(*registry_);
    EXPECT_TRUE(wf) << wf.error().message();
    // Made at the first run, after make() has registered the node types, and reused by later runs
    // of the test.
    if (!runtime_) {
      runtime_ = *engine::Runtime::create(engine::RuntimeConfig::defaults(), registry_, async_);
    }
    auto result = runtime_->run(*wf, std::move(workflow_inputs));
    if (!result) {
      // The node's own error is taken out of the run error, so expected texts need not name the
      // workflow or the node. Other run errors keep their message.
      const auto* failed = result.error().get_if<engine::run_errors::NodeFailed>();
      return {std::nullopt, failed ? failed->source->message() : result.error().message()};
    }
    return {result->results.at("n"), {}};
  }

  // Writes with raw SQL past the nodes, so a test can plant rows that a node would not write in
  // its scope: another tenant's, higher levels, or already soft-deleted ones. The values text may
  // hold several parenthesised rows.
  void insert(const std::string& table, const std::string& columns, const std::string& values) {
    db_->exec(fmt::format("INSERT INTO {} ({}) VALUES {}", live_db::quote(GetParam(), table), columns, values));
  }

  // Counts with raw SQL, so soft-deleted rows and rows of other tenants are included. A failed
  // query gives -1, which no expected count can equal.
  std::int64_t count_rows(const std::string& table, const std::string& where = "1 = 1") {
    auto rows = run_task(db_->pool().fetch_one(
        sql::Query(fmt::format("SELECT COUNT(*) FROM {} WHERE {}", live_db::quote(GetParam(), table), where))));
    EXPECT_TRUE(rows);
    return rows ? *rows->get<std::int64_t>(0) : -1;
  }

  // Wraps a list as the "items" input of the bulk nodes.
  static ValueMap items(core::Array list) { return ValueMap{{"items", Value(std::move(list))}}; }
  // An order without a key, for which the database generates one. The same pair also serves as the
  // patch in the bulk update tests.
  static ValueMap order(std::string status, std::int64_t amount) {
    return ValueMap{{"status", Value(status)}, {"amount", amount}};
  }
  // Keeps the order of the records, so the tests can check the sort order of a read-back as well
  // as its content.
  static std::vector<std::int64_t> ids_of(const core::Array& records) {
    std::vector<std::int64_t> ids;
    for (const Value& r : records) ids.push_back(r.as_object().find("id")->as_integer());
    return ids;
  }

  // Destruction runs in reverse order, so the engine runtime handle is released before the
  // registry and the async runtime, and the database goes last.
  std::optional<DbFixture> db_;
  std::shared_ptr<async::Runtime> async_;
  std::shared_ptr<workflow::NodeRegistry> registry_ = std::make_shared<workflow::NodeRegistry>();
  std::shared_ptr<engine::Runtime> runtime_;
};

std::string dialect_label(const ::testing::TestParamInfo<Dialect>& info) { return live_db::dialect_name(info.param); }

// ---- List and Count ----

TEST_P(NodesOnEach, ListPagesFilterOrderAndTotalAgreeWithCount) {
  auto m = orders();
  // Four open orders and a closed one, then an open order that is already soft-deleted. Lists and
  // counts without include_deleted must therefore see five rows, four of them open.
  insert(m->table, "status, amount",
         "('open', 10), ('open', 20), ('open', 30), ('closed', 40), ('open', 50)");
  insert(m->table, "status, amount, deleted_at", "('open', 60, '2024-01-01 00:00:00')");

  auto all = run("ListOrder", {});
  ASSERT_TRUE(all.outputs) << all.error;
  EXPECT_EQ(all.integer("count"), 5);
  EXPECT_EQ(all.integer("total"), 5);

  // The open amounts in descending order are 50, 30, 20, 10. Skipping one and taking two gives 30
  // and 20. The mixed case of "DeSc" shows that the direction is matched without regard to case.
  ValueMap page{{"filter", Value(ValueMap{{"status", "open"}})},
                {"order_by", "amount"},
                {"order_dir", "DeSc"},
                {"limit", 2},
                {"offset", 1}};
  auto listed = run("ListOrder", page);
  ASSERT_TRUE(listed.outputs) << listed.error;
  std::vector<std::int64_t> amounts;
  for (const Value& r : listed.records()) amounts.push_back(r.as_object().find("amount")->as_integer());
  EXPECT_EQ(amounts, (std::vector<std::int64_t>{30, 20}));
  // The count is the size of this page, while the total counts every row the filter matches,
  // whatever the limit and offset.
  EXPECT_EQ(listed.integer("count"), 2);
  EXPECT_EQ(listed.integer("total"), 4);
  // A record holds every field of the model, the soft-delete marker included.
  EXPECT_EQ(listed.records().front().as_object().size(), m->fields.size());

  // A count has no page: a limit given to it is refused, never read as a bound on the count.
  EXPECT_EQ(run("CountOrder", {{"filter", Value(ValueMap{{"status", "open"}})}, {"limit", 1}}).error.rfind(
                "unknown parameter(s) for node 'CountOrder': [\"limit\"]", 0),
            0u);
  auto counted = run("CountOrder", {{"filter", Value(ValueMap{{"status", "open"}})}});
  ASSERT_TRUE(counted.outputs) << counted.error;
  EXPECT_EQ(counted.integer("count"), 4);

  auto with_deleted = run("CountOrder", {{"include_deleted", true}});
  // The five live rows and the soft-deleted one.
  EXPECT_EQ(with_deleted.integer("count"), 6);
  // A limit of 0 is a real limit and gives an empty page, not an unlimited one; the total is still
  // counted.
  auto empty_page = run("ListOrder", {{"limit", 0}});
  EXPECT_EQ(empty_page.integer("count"), 0);
  EXPECT_EQ(empty_page.integer("total"), 5);
  auto ascending = run("ListOrder", {{"order_by", "amount"}, {"order_dir", "asc"}, {"limit", 10}});
  EXPECT_EQ(ascending.records().front().as_object().find("amount")->as_integer(), 10);
}

TEST_P(NodesOnEach, ListAndCountRefuseBeforeAnyStatement) {
  auto m = orders();
  struct Case {
    const char* type;
    ValueMap inputs;
    std::string message;
  };
  // The first case has two faults, a negative limit and an unknown column, and the limit is the
  // one reported. Zero is allowed, as the empty page in the test above shows.
  const Case cases[] = {
      {"ListOrder", {{"limit", -1}, {"order_by", "nope"}}, "query build error: LIMIT must be non-negative, got -1"},
      {"ListOrder", {{"offset", -3}}, "query build error: OFFSET must be non-negative, got -3"},
      {"ListOrder", {{"filter", "x"}}, "invalid filter operator: filter must be an object"},
      {"CountOrder", {{"filter", "x"}}, "invalid filter operator: filter must be an object"},
      // "descending" is not "desc": refused, not read as ascending.
      {"ListOrder", {{"order_by", "amount"}, {"order_dir", "descending"}},
       "query build error: order_dir is \"descending\", which is not an order direction; the known values are "
       "\"asc\", \"desc\" (did you mean \"desc\"?)"},
  };
  for (const auto& c : cases) {
    auto outcome = run(c.type, c.inputs);
    EXPECT_EQ(outcome.error, "node execution failed: " + c.message) << c.type;
  }
  // A page setting or a flag of another kind is refused: dropped, a limit of 10.0 would list
  // every row and include_deleted "yes" would hide the deleted ones asked for.
  const std::pair<ValueMap, std::string> wrong_kinds[] = {
      {{{"limit", 10.0}}, "invalid input 'limit': expected an integer"},
      {{{"offset", "1"}}, "invalid input 'offset': expected an integer"},
      {{{"order_by", 3}}, "invalid input 'order_by': expected a string"},
      {{{"order_dir", true}}, "invalid input 'order_dir': expected a string"},
      {{{"include_deleted", "yes"}}, "invalid input 'include_deleted': expected a boolean"},
  };
  // A value of the wrong kind is refused while the inputs are read, so these messages lack the
  // "node execution failed" prefix of the cases above.
  for (const auto& [inputs, message] : wrong_kinds) {
    auto outcome = run("ListOrder", inputs);
    EXPECT_TRUE(outcome.error.starts_with(message)) << outcome.error;
  }
  // Count checks the flag as List does: the integer 1 is not taken for true.
  EXPECT_TRUE(run("CountOrder", {{"include_deleted", 1}}).error.starts_with(
      "invalid input 'include_deleted': expected a boolean"));
  // The name of an unknown column is repeated in the error, with the model named after it.
  auto unknown = run("ListOrder", {{"order_by", "secret_column_name"}});
  EXPECT_NE(unknown.error.find("unknown column in ORDER BY ('secret_column_name'; model "), std::string::npos)
      << unknown.error;
}

TEST_P(NodesOnEach, ListAndCountStayInsideTheTenantAndTheRowClearance) {
  auto m = ModelDefinition::create("Doc", "vn_doc").value();
  m.add_field(key_field());
  m.add_field(field("tenant_id", TK::Text));
  m.add_field(field("title", TK::Text));
  m.add_field(field("classification_level", TK::Integer));
  m.multi_tenant_on("tenant_id");
  m.row_classified_on("classification_level");
  auto doc = make(std::move(m));
  // For tenant a there are two rows at level 0 and one at level 3, and tenant b has one at level
  // 0. Dropping the tenant predicate would give 3 rows, and so would dropping the clearance; only
  // both together give 2.
  insert(doc->table, "tenant_id, title, classification_level",
         "('a', 'a0', 0), ('a', 'a3', 3), ('b', 'b0', 0), ('a', 'a0bis', 0)");

  auto refused = run("ListDoc", {});
  EXPECT_NE(refused.error.find("unscoped node refused: `List`"), std::string::npos) << refused.error;

  const ValueMap tenant_a{{"__tenant_id__", "a"}};
  auto listed = run("ListDoc", {}, tenant_a);
  ASSERT_TRUE(listed.outputs) << listed.error;
  EXPECT_EQ(listed.integer("total"), 2);  // no clearance: level 0 only
  for (const Value& r : listed.records()) {
    // The binding's column is left out of the records, while the classification column stays in
    // them.
    EXPECT_EQ(r.as_object().find("tenant_id"), nullptr);
    EXPECT_EQ(r.as_object().find("classification_level")->as_integer(), 0);
  }
  // The count must agree with the total of the list, so it has to apply the same tenant and
  // clearance conditions.
  auto counted = run("CountDoc", {}, tenant_a);
  EXPECT_EQ(counted.integer("count"), 2);
}

TEST_P(NodesOnEach, StatementEventsCarryTheLogSafeTextAndNoValues) {
  auto m = orders();
  // The capture starts after the table is made and lasts to the end of the test, so it holds the
  // events of all three runs.
  testing::DiagCapture capture;
  const ValueMap secret{{"filter", Value(ValueMap{{"status", "s3cr3t"}})}};
  ASSERT_TRUE(run("ListOrder", secret).outputs);
  ASSERT_TRUE(run("CountOrder", secret).outputs);
  ASSERT_TRUE(run("BulkDeleteOrder", secret).outputs);
  const std::pair<const char*, const char*> expected[] = {{"executing list", "verided_vantor::nodes::crud"},
                                                          {"executing count", "verided_vantor::nodes::crud"},
                                                          {"executing bulk delete", "verided_vantor::nodes::bulk"}};
  for (const auto& [message, target] : expected) {
    auto events = capture.with_message(message);
    // One event per run, and the size is asserted before the event is indexed.
    ASSERT_EQ(events.size(), 1u) << message;
    EXPECT_EQ(events[0].target, target);
    ASSERT_EQ(events[0].fields.size(), 1u);
    EXPECT_EQ(events[0].fields[0].name, "sql");
    // The logged text has "= ?" on every dialect, PostgreSQL included, and the filter value stays
    // out of it.
    EXPECT_NE(events[0].fields[0].value.find("= ?"), std::string::npos) << events[0].fields[0].value;
    EXPECT_EQ(events[0].fields[0].value.find("s3cr3t"), std::string::npos);
  }
}

// ---- BulkCreate ----

TEST_P(NodesOnEach, BulkCreateChunksAndReadsBackExactlyTheRowsItWrote) {
  auto m = orders();
  // A row with a far greater key that this call does not write.
  insert(m->table, "id, status, amount", "(1000000, 'other', 0)");
  testing::DiagCapture capture;
  core::Array list;
  // With 1000 rows to a chunk, 2500 items make two full chunks and a last one of 500.
  for (int i = 0; i < 2500; ++i) list.emplace_back(order("new", i));
  auto created = run("BulkCreateOrder", items(std::move(list)));
  ASSERT_TRUE(created.outputs) << created.error;
  EXPECT_EQ(created.integer("created_count"), 2500);
  const auto ids = ids_of(created.records());
  ASSERT_EQ(ids.size(), 2500u);
  // Walking the ids backwards must be ascending, so the records come back with the greatest key
  // first, across the chunks as a whole.
  EXPECT_TRUE(std::is_sorted(ids.rbegin(), ids.rend()));
  // Where generated keys stay below 1000000, a read-back of the 2500 greatest keys would pick up
  // the row this call did not write.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 1000000), 0);

  std::vector<std::string> sizes;
  for (const auto& e : capture.with_message("executing bulk create chunk"))
    for (const auto& f : e.fields)
      if (f.name == "chunk_size") sizes.push_back(f.value);
  EXPECT_EQ(sizes, (std::vector<std::string>{"1000", "1000", "500"}));
  auto complete = capture.with_message("vantor.bulk.complete");
  // There is one completion event for the whole call, not one for each chunk.
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete[0].target, kBulkTarget);
}

TEST_P(NodesOnEach, BulkCreateOfTextKeysReturnsTheWrittenRows) {
  auto m = ModelDefinition::create("Tag", "vn_tag").value();
  m.add_field(key_field(TK::Text));
  m.add_field(field("label", TK::Text));
  auto tag = make(std::move(m));
  // This key sorts after both new ones, so a read-back of the two greatest keys would return it in
  // place of "a".
  insert(tag->table, "id, label", "('zzz', 'not mine')");
  core::Array list{Value(ValueMap{{"id", "b"}, {"label", "B"}}), Value(ValueMap{{"id", "a"}, {"label", "A"}})};
  // The list may also be given under the name "records" instead of "items".
  auto created = run("BulkCreateTag", {{"records", Value(std::move(list))}});
  ASSERT_TRUE(created.outputs) << created.error;
  std::vector<std::string> keys;
  for (const Value& r : created.records()) keys.emplace_back(r.as_object().find("id")->as_string().view());
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a"}));
}

TEST_P(NodesOnEach, BulkCreateFailureInALaterChunkLeavesNothing) {
  auto m = orders();
  testing::DiagCapture capture;
  core::Array list;
  for (int i = 1; i <= 2500; ++i) list.emplace_back(ValueMap{{"id", i}, {"status", "x"}, {"amount", i}});
  // Index 2100 lies in the third chunk, which holds 2000 to 2499, and key 5 was already written by
  // the first chunk. The failure therefore comes after 2000 rows have been sent.
  list[2100] = Value(ValueMap{{"id", 5}, {"status", "dup"}, {"amount", 0}});  // third chunk, duplicate key
  auto failed = run("BulkCreateOrder", items(std::move(list)));
  EXPECT_EQ(failed.error.rfind("node execution failed: bulk create failed: ", 0), 0u) << failed.error;
  // No row at all is left, so the chunks share one transaction. With a commit for each chunk, 2000
  // rows would remain.
  EXPECT_EQ(count_rows(m->table), 0);
  EXPECT_TRUE(capture.with_message("vantor.bulk.complete").empty());

  // An empty list is a valid call that writes nothing, not a missing input.
  auto empty = run("BulkCreateOrder", items({}));
  EXPECT_EQ(empty.integer("created_count"), 0);
  // When "items" is present it is the one that counts, even with a valid list under "records", and
  // a value that is not an array is reported as missing.
  auto missing = run("BulkCreateOrder", {{"items", "x"}, {"records", Value(core::Array{})}});
  EXPECT_EQ(missing.error, "missing required input: items");
}

TEST_P(NodesOnEach, BulkCreateOfAWideModelStaysWithinTheBindLimit) {
  auto m = ModelDefinition::create("Wide", "vn_wide").value();
  m.add_field(key_field());
  // With 66 columns, 1000 rows need 66000 parameters, more than the 65535 that a PostgreSQL or
  // MySQL statement can carry. The row limit alone would put them all in one chunk, so the chunk
  // size has to follow the number of columns too.
  for (int c = 0; c < 66; ++c) m.add_field(field(fmt::format("c{}", c), TK::Integer));
  auto wide = make(std::move(m));
  testing::DiagCapture capture;
  core::Array list;
  for (int i = 0; i < 1000; ++i) {
    ValueMap record;
    for (int c = 0; c < 66; ++c) record.insert(fmt::format("c{}", c), Value(i));
    list.emplace_back(std::move(record));
  }
  auto created = run("BulkCreateWide", items(std::move(list)));
  ASSERT_TRUE(created.outputs) << created.error;
  EXPECT_EQ(created.integer("created_count"), 1000);
  EXPECT_EQ(created.records().size(), 1000u);
  // Only a split is required here; how many chunks there are depends on the bind limit in use, so
  // no exact number is expected.
  EXPECT_GE(capture.with_message("executing bulk create chunk").size(), 2u);
}

TEST_P(NodesOnEach, BulkWritesUnderABindingStayInItsTenant) {
  auto m = ModelDefinition::create("Memo", "vn_memo").value();
  m.add_field(key_field());
  m.add_field(field("tenant_id", TK::Text));
  m.add_field(field("body", TK::Text));
  m.multi_tenant_on("tenant_id");
  auto memo = make(std::move(m));
  insert(memo->table, "id, tenant_id, body", "(100, 'b', 'theirs')");
  const ValueMap tenant_a{{"__tenant_id__", "a"}};

  // The first item names tenant b itself. The binding overrides it, which is why two rows are then
  // found under tenant a.
  core::Array list{Value(ValueMap{{"body", "one"}, {"tenant_id", "b"}}), Value(ValueMap{{"body", "two"}})};
  auto created = run("BulkCreateMemo", items(std::move(list)), tenant_a);
  ASSERT_TRUE(created.outputs) << created.error;
  ASSERT_EQ(created.records().size(), 2u);
  for (const Value& r : created.records()) EXPECT_EQ(r.as_object().find("tenant_id"), nullptr);
  EXPECT_EQ(count_rows(memo->table, "tenant_id = 'a'"), 2);

  // The key exists but belongs to tenant b, so it is simply not matched: the count is 0 and there
  // is no error.
  auto deleted = run("BulkDeleteMemo", {{"ids", Value(core::Array{100})}}, tenant_a);
  EXPECT_EQ(deleted.integer("deleted_count"), 0);
  EXPECT_EQ(count_rows(memo->table, "id = 100"), 1);
  // A null filter is accepted for an update and means every row in scope, here the two rows of
  // tenant a just created.
  core::Array patch{Value(ValueMap{{"filter", Value()}, {"fields", Value(ValueMap{{"body", "x"}})}})};
  EXPECT_EQ(run("BulkUpdateMemo", items(std::move(patch)), tenant_a).integer("updated_count"), 2);
  EXPECT_EQ(count_rows(memo->table, "body = 'theirs'"), 1);
}

// ---- BulkUpsert ----

TEST_P(NodesOnEach, BulkUpsertCountsCreatedAndUpdatedAndReadsThemBack) {
  auto m = orders();
  insert(m->table, "id, status, amount", "(3, 'old', 1), (1000000, 'other', 0)");
  // Key 7 is new, key 3 exists and the last item has no key. That makes two created rows and one
  // updated row, which the counts below must tell apart.
  core::Array list{Value(ValueMap{{"id", 7}, {"status", "new"}, {"amount", 7}}),
                   Value(ValueMap{{"id", 3}, {"status", "changed"}, {"amount", 3}}), Value(order("keyless", 9))};
  auto upserted = run("BulkUpsertOrder", items(std::move(list)));
  ASSERT_TRUE(upserted.outputs) << upserted.error;
  EXPECT_EQ(upserted.integer("created_count"), 2);
  EXPECT_EQ(upserted.integer("updated_count"), 1);
  auto ids = ids_of(upserted.records());
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_TRUE(std::is_sorted(ids.rbegin(), ids.rend()));
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 7), 1);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 3), 1);
  // The row with the great key was not part of the call, so it must not appear among the three
  // records.
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 1000000), 0);
  EXPECT_EQ(count_rows(m->table, "status = 'changed'"), 1);

  // A non-object item abandons the whole batch, the earlier item's write included.
  core::Array bad{Value(ValueMap{{"id", 8}, {"status", "s"}, {"amount", 1}}), Value(42)};
  auto refused = run("BulkUpsertOrder", items(std::move(bad)));
  EXPECT_EQ(refused.error, "invalid input 'items': expected array of objects, got non-object item");
  EXPECT_EQ(count_rows(m->table, "id = 8"), 0);
}

TEST_P(NodesOnEach, BulkUpsertRefusesAnotherTenantsKeyAndRollsBack) {
  auto m = ModelDefinition::create("Acct", "vn_acct").value();
  m.add_field(key_field());
  m.add_field(field("tenant_id", TK::Text));
  m.add_field(field("name", TK::Text));
  m.multi_tenant_on("tenant_id");
  auto acct = make(std::move(m));
  insert(acct->table, "id, tenant_id, name", "(1, 'b', 'theirs')");
  // The item with key 2 would be a valid insert for tenant a; key 1 belongs to tenant b and is
  // refused.
  core::Array list{Value(ValueMap{{"id", 2}, {"name", "mine"}}), Value(ValueMap{{"id", 1}, {"name", "stolen"}})};
  auto refused = run("BulkUpsertAcct", items(std::move(list)), {{"__tenant_id__", "a"}});
  EXPECT_NE(refused.error.find("the conflict guard refused the write for primary key 1"), std::string::npos)
      << refused.error;
  EXPECT_EQ(count_rows(acct->table, "name = 'theirs'"), 1);
  // Only the planted row is left, so the insert of key 2 that came before the refusal was undone
  // with it.
  EXPECT_EQ(count_rows(acct->table), 1);
}

// ---- BulkUpdate ----

TEST_P(NodesOnEach, BulkUpdateCountsRowsAndReportsNegativeFailures) {
  auto m = orders();
  insert(m->table, "status, amount", "('a', 1), ('b', 2), ('c', 3), ('c', 4), ('c', 5)");
  testing::DiagCapture capture;
  // The three items match 0, 1 and 3 rows, which makes 4 updated rows. An item that matches
  // nothing is not an error and does not stop the ones after it.
  core::Array list{Value(ValueMap{{"filter", Value(ValueMap{{"status", "none"}})}, {"fields", Value(order("z", 0))}}),
                   Value(ValueMap{{"filter", Value(ValueMap{{"status", "a"}})}, {"fields", Value(order("a2", 0))}}),
                   Value(ValueMap{{"filter", Value(ValueMap{{"status", "c"}})}, {"fields", Value(order("c2", 0))}})};
  auto updated = run("BulkUpdateOrder", items(std::move(list)));
  ASSERT_TRUE(updated.outputs) << updated.error;
  EXPECT_EQ(updated.integer("updated_count"), 4);
  auto complete = capture.with_message("vantor.bulk.complete");
  ASSERT_EQ(complete.size(), 1u);
  // The failed count is the number of items less the number of rows: 3 - 4 = -1. It goes negative
  // whenever filters match more rows than there are items, and it is reported as it is, not raised
  // to 0.
  EXPECT_EQ(complete[0].fields[4].value, "-1");
  // A negative count is not a failure, so no warning goes out.
  EXPECT_TRUE(capture.with_message("vantor.bulk.partial_failure").empty());
}

TEST_P(NodesOnEach, BulkUpdateFailureInALaterItemUndoesTheEarlierOnes) {
  auto m = orders();
  insert(m->table, "status, amount", "('a', 1), ('b', 2)");
  struct Case {
    Value second;
    std::string message;
  };
  // The first two cases break the shape of an item and give an input error. The third has both
  // keys but a patch that is not an object, which is refused when the statement is built and so
  // has the longer prefix.
  const Case cases[] = {
      {Value(42), "invalid input 'items': expected array of objects with filter and fields, got non-object item"},
      {Value(ValueMap{{"fields", Value(order("x", 0))}}),
       "invalid input 'items': expected object with 'filter' key, got object without 'filter'"},
      {Value(ValueMap{{"filter", Value()}, {"fields", "x"}}),
       "node execution failed: query build error: update fields must be an object"},
  };
  for (const auto& c : cases) {
    // The first item is valid and would set the status to a2. Since each failed batch is undone,
    // the row with status a is there again for the next case.
    core::Array list{Value(ValueMap{{"filter", Value(ValueMap{{"status", "a"}})}, {"fields", Value(order("a2", 9))}}),
                     c.second};
    auto failed = run("BulkUpdateOrder", items(std::move(list)));
    EXPECT_EQ(failed.error, c.message);
    EXPECT_EQ(count_rows(m->table, "status = 'a2'"), 0) << failed.error;
  }
}

// ---- BulkDelete ----

TEST_P(NodesOnEach, BulkDeleteByIdsOrFilterSoftDeletesOnce) {
  auto m = orders();
  insert(m->table, "id, status, amount", "(1, 'a', 1), (2, 'a', 2), (3, 'b', 3)");
  // Key 2 is given twice and key 99 does not exist, so two rows are counted. The filter beside the
  // keys is ignored: the row with status b is still live and is deleted by the filter call further
  // down.
  auto by_ids = run("BulkDeleteOrder", {{"ids", Value(core::Array{1, 2, 2, 99})}, {"filter", Value(ValueMap{{"status", "b"}})}});
  ASSERT_TRUE(by_ids.outputs) << by_ids.error;
  EXPECT_EQ(by_ids.integer("deleted_count"), 2);
  // Rows that are already marked are not matched again, so a repeated delete counts 0.
  EXPECT_EQ(run("BulkDeleteOrder", {{"ids", Value(core::Array{1, 2})}}).integer("deleted_count"), 0);
  EXPECT_EQ(count_rows(m->table), 3);  // soft-deleted rows stay

  EXPECT_EQ(run("BulkDeleteOrder", {{"filter", Value(ValueMap{{"status", "b"}})}}).integer("deleted_count"), 1);
  // An empty list of keys deletes nothing; it is neither an error nor a delete without conditions.
  EXPECT_EQ(run("BulkDeleteOrder", {{"ids", Value(core::Array{})}}).integer("deleted_count"), 0);
  // Keys that are not an array count as not given, and as there is no filter either, the input is
  // reported as missing.
  EXPECT_EQ(run("BulkDeleteOrder", {{"ids", 5}}).error, "missing required input: ids or filter");
  // Unlike the bulk update, a delete does not take a null filter to mean every row.
  EXPECT_EQ(run("BulkDeleteOrder", {{"filter", Value()}}).error,
            "node execution failed: query build error: filter-based delete requires at least one condition");
}

// ---- the row clearance of the bulk writes ----

TEST_P(NodesOnEach, BulkUpdateAndDeleteReachOnlyRowsWithinTheClearance) {
  auto m = ModelDefinition::create("Note", "vn_note").value();
  m.add_field(key_field());
  m.add_field(field("body", TK::Text));
  m.add_field(field("classification_level", TK::Integer));
  m.row_classified_on("classification_level");
  auto note = make(std::move(m));
  insert(note->table, "id, body, classification_level", "(1, 'p', 0), (2, 's', 3), (3, 'p', 0)");

  // No clearance is set anywhere in this test, so only level 0 is in reach: the null filter
  // updates rows 1 and 3 and leaves row 2 at level 3 unchanged.
  core::Array list{Value(ValueMap{{"filter", Value()}, {"fields", Value(ValueMap{{"body", "x"}})}})};
  auto updated = run("BulkUpdateNote", items(std::move(list)));
  ASSERT_TRUE(updated.outputs) << updated.error;
  EXPECT_EQ(updated.integer("updated_count"), 2);
  EXPECT_EQ(count_rows(note->table, "body = 's'"), 1);

  auto deleted = run("BulkDeleteNote", {{"ids", Value(core::Array{1, 2})}});
  ASSERT_TRUE(deleted.outputs) << deleted.error;
  // Key 2 is named outright, but the level condition applies to keys as it does to filters.
  EXPECT_EQ(deleted.integer("deleted_count"), 1);
  EXPECT_EQ(count_rows(note->table, "id = 2"), 1);

  // Updates and deletes without a clearance are narrowed to level 0, but a create is refused,
  // because a new row needs a classification.
  auto refused = run("BulkCreateNote", items({Value(ValueMap{{"body", "n"}})}));
  EXPECT_EQ(refused.error, "node execution failed: row classification required: model Note is row-classified but "
                           "no classification was provided");
}

// Every test of the fixture runs once for each dialect, with the dialect's name as the suffix of
// the test name.
INSTANTIATE_TEST_SUITE_P(Dialects, NodesOnEach,
                         ::testing::Values(Dialect::Sqlite, Dialect::Postgres, Dialect::MySql), dialect_label);

// ---- the outcome record ----

TEST(BulkOutcome, KeepsSignedCountsAndCutsTheErrorBetweenCharacters) {
  testing::DiagCapture capture;
  std::string error;
  for (int i = 0; i < 150; ++i) error += "é";  // 300 characters, 300 bytes past ASCII
  // The text is now 300 characters but 450 bytes, as each of the first 150 characters takes two
  // bytes in UTF-8.
  for (int i = 0; i < 150; ++i) error += "x";
  auto outcome = express::report_bulk_outcome("bulk_update", "Order", 3, 4, -1, error);
  EXPECT_EQ(outcome.failed, -1);
  ASSERT_TRUE(outcome.first_error);
  std::string expected;
  for (int i = 0; i < 150; ++i) expected += "é";
  // 150 + 106 = 256 characters are kept, which is 406 bytes. The limit thus counts characters; a
  // cut at 256 bytes would keep only 128 of the two-byte ones and no x at all.
  for (int i = 0; i < 106; ++i) expected += "x";
  EXPECT_EQ(*outcome.first_error, expected);
  // An error text alone does not cause the warning; the failed count has to be above zero.
  EXPECT_TRUE(capture.with_message("vantor.bulk.partial_failure").empty());

  // Five items with three done leave two failed, which is a partial failure and is warned about.
  auto partial = express::report_bulk_outcome("bulk_create", "Order", 5, 3, 2, std::nullopt);
  auto warnings = capture.with_message("vantor.bulk.partial_failure");
  ASSERT_EQ(warnings.size(), 1u);
  // The event's last field says "unknown" when there is no error text, while the returned outcome
  // keeps the error empty.
  EXPECT_EQ(warnings[0].fields.back().value, "unknown");
  EXPECT_FALSE(partial.first_error);
}

}  // namespace
}  // namespace verided::vantor::nodes
