// The node types generated for models, run as workflows on the engine against SQLite,
// PostgreSQL (both type modes) and the local MariaDB: registration all or none, the
// shared entry (tenant binding, unscoped refusal, denied bypass, captured clearance), and
// the Create, Read, Update, Delete and Upsert bodies with their outputs and refusals.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>
#include <optional>
#include <string>

#include "async/runtime.hpp"
#include "engine/runtime.hpp"
#include "observability/diag.hpp"
#include "vantor/nodes/registration.hpp"
#include "vantor/transaction/txn_fixture.hpp"
#include "workflow/workflow_builder.hpp"

namespace verided::vantor::nodes::testing {
namespace {

using connection::testing::docs_model;
using connection::testing::field;
using connection::testing::kSetups;
using connection::testing::key_field;
using connection::testing::notes_model;
using connection::testing::nullable;
using connection::testing::orders_model;
using connection::testing::quoted;
using connection::testing::required;
using connection::testing::Setup;
using connection::testing::setup_name;
using connection::testing::TK;
using connection::testing::TxnDb;
using core::Value;
using core::ValueMap;
using model::FieldDef;
using model::ModelDefinition;
using workflow::ParamType;
using PK = ParamType::Kind;

// A node's outputs, or the text of the error it failed with.
struct Outcome {
  std::optional<ValueMap> outputs;
  std::string error;
  // Reads one output by name. A failed run and an absent output both give a null Value, so a
  // comparison then fails instead of dereferencing nothing; the shared static lets the operator
  // return a reference in that case too. Where a null result would also satisfy an expectation,
  // check outputs first.
  const Value& operator[](std::string_view key) const {
    static const Value missing;
    const Value* v = outputs ? outputs->find(key) : nullptr;
    return v ? *v : missing;
  }
};

// Workflow inputs that bind a run to one tenant. The binding travels with the run and not with the
// node's own inputs, so the same node configuration can be run for two tenants and compared.
ValueMap tenant(std::string id) { return ValueMap{{"__tenant_id__", Value(std::move(id))}}; }

class GeneratedNodes : public ::testing::TestWithParam<Setup> {
 protected:
  void SetUp() override {
    db_.emplace(GetParam());
    // GTEST_SKIP returns from SetUp at once, so the test body does not run and async_ and
    // registry_ stay null for a setup whose database reported an error.
    if (!db_->error().empty()) GTEST_SKIP() << db_->error();
    async_ = *async::Runtime::create(async::RuntimeOptions{async::RuntimeFlavour::MultiThread, 4, "nodes-test"});
    // Each test has a registry of its own. Registering the same model's node types twice in one
    // registry would be refused as already registered.
    registry_ = std::make_shared<workflow::NodeRegistry>();
  }

  // The model registered with the engine (its table made) and its node types registered.
  ModelDefinition add(ModelDefinition m) {
    // The definition that comes back from the engine is the one given to the nodes and returned to
    // the test, so the raw SQL of a test must take the table name from the return value and not
    // from the model it passed in.
    ModelDefinition registered = db_->add(std::move(m));
    auto done = register_model_nodes(*registry_, std::make_shared<const ModelDefinition>(registered),
                                     db_->engine().primary_pool(), db_->engine().replica_pool(), {});
    EXPECT_TRUE(done) << done.error().to_string();
    return registered;
  }

  engine::RunResult run_workflow(workflow::WorkflowBuilder builder, ValueMap workflow_inputs) {
    // The engine runtime is made at the first run and kept, so later runs of the same test go
    // through the same runtime and registry. Tests call add() before their first run so that the
    // node types are there when the workflow is built.
    if (!runtime_) runtime_ = *engine::Runtime::create(engine::RuntimeConfig::defaults(), registry_, async_);
    auto wf = std::move(builder).build(*registry_);
    EXPECT_TRUE(wf) << wf.error().message();
    return runtime_->run(*wf, std::move(workflow_inputs));
  }

  // One node of the type, its inputs given as its configuration.
  Outcome run(std::string type, ValueMap inputs, ValueMap workflow_inputs = {}) {
    workflow::WorkflowBuilder b;
    b.add_node(type, "n", std::move(inputs));
    auto r = run_workflow(std::move(b), std::move(workflow_inputs));
    if (!r) {
      // A NodeFailed error is unwrapped to the message of its source, so the expected texts in the
      // tests begin with the node's own words. Any other run error, such as one raised before the
      // node body, keeps its own message.
      const auto* failed = r.error().get_if<engine::run_errors::NodeFailed>();
      return Outcome{std::nullopt, failed ? failed->source->message() : r.error().message()};
    }
    // The only node of the workflow is named "n", so a successful run has its outputs under that
    // name.
    return Outcome{r->results.find("n")->second, {}};
  }

  // Counts rows with raw SQL, past the nodes and their predicates, so it sees rows of other
  // tenants, rows above the clearance and soft-deleted rows. The condition is pasted in as SQL
  // text. No result row gives a null Value in place of a count.
  Value count_where(const ModelDefinition& m, const std::string& condition) {
    auto rows = db_->raw("SELECT COUNT(*) AS n FROM " + quoted(db_->dialect(), m.table) + " WHERE " + condition);
    return rows.empty() ? Value() : *rows.front().find("n");
  }

  // Members are destroyed in reverse order of declaration: the engine runtime handle is released
  // first, then the registry, the async runtime and, last, the database the nodes' pools come
  // from. Keep this order when adding members.
  std::optional<TxnDb> db_;
  std::shared_ptr<async::Runtime> async_;
  std::shared_ptr<workflow::NodeRegistry> registry_;
  std::shared_ptr<engine::Runtime> runtime_;
};

// Inputs for a new order without a key or a tenant: the key is generated by the database and the
// tenant comes from the workflow's binding. The revision starts at 0, which the update test uses
// to see that a patch left it alone.
ValueMap order_inputs(std::string name, std::int64_t qty) {
  return ValueMap{{"name", Value(std::move(name))}, {"qty", Value(qty)}, {"revision", Value(0)}};
}

// ---- single-record nodes under a tenant binding ----

TEST_P(GeneratedNodes, TenantBoundCrudConfinesEveryNodeToItsTenant) {
  const ModelDefinition orders = add(orders_model());
  const Outcome created = run("CreateOrder", order_inputs("a", 2), tenant("acme"));
  ASSERT_TRUE(created.outputs) << created.error;
  const Value id = created["id"];
  // A null key would make the later cross-tenant reads find nothing for the wrong reason, so the
  // key is checked before it is used.
  ASSERT_TRUE(id.is_integer()) << id.debug();
  const ValueMap& record = created["record"].as_object();
  EXPECT_EQ(*record.find("id"), id);
  EXPECT_EQ(*record.find("name"), Value("a"));
  EXPECT_FALSE(record.contains("tenant_id"));  // the binding's column is left out
  // The record leaves the tenant column out, so only the stored row can show that the binding
  // filled it.
  EXPECT_EQ(count_where(orders, "tenant_id = 'acme'"), Value(1));

  const Outcome read = run("ReadOrder", {{"id", id}}, tenant("acme"));
  EXPECT_EQ(read["found"], Value(true));
  EXPECT_EQ(read["record"].as_object().find("qty")->as_integer(), 2);
  // Another tenant's key is no error: the read reports found as false with a null record, the same
  // as for a key that does not exist.
  EXPECT_EQ(run("ReadOrder", {{"id", id}}, tenant("beta"))["found"], Value(false));
  EXPECT_EQ(run("ReadOrder", {{"id", id}}, tenant("beta"))["record"], Value());

  // The foreign call goes before the owner's call for both update and delete. Had a foreign delete
  // reached the row, the owner's delete after it would count 0 and not 1.
  EXPECT_EQ(run("UpdateOrder", {{"id", id}, {"qty", Value(5)}}, tenant("beta"))["updated_count"], Value(0));
  EXPECT_EQ(run("UpdateOrder", {{"id", id}, {"qty", Value(5)}}, tenant("acme"))["updated_count"], Value(1));
  EXPECT_EQ(run("DeleteOrder", {{"id", id}}, tenant("beta"))["deleted_count"], Value(0));
  const Outcome deleted = run("DeleteOrder", {{"id", id}}, tenant("acme"));
  EXPECT_EQ(deleted["deleted_count"], Value(1));
  // This model has no soft delete, so the delete removes the row and the table ends up empty.
  EXPECT_EQ(deleted["soft_deleted"], Value(false));
  EXPECT_EQ(count_where(orders, "1 = 1"), Value(0));
}

// The created key flows along a workflow edge into the Read node.
TEST_P(GeneratedNodes, CreatedKeyFeedsAReadThroughAConnection) {
  add(orders_model());
  workflow::WorkflowBuilder b;
  b.add_node("CreateOrder", "create", order_inputs("edge", 7));
  // Read gets no key in its configuration; the connection below supplies the required input while
  // the workflow runs. The tenant binding is a workflow input and so applies to both nodes.
  b.add_node("ReadOrder", "read", {});
  b.connect("create", "id", "read", "id");
  auto r = run_workflow(std::move(b), tenant("acme"));
  ASSERT_TRUE(r) << r.error().message();
  const ValueMap& read = r->results.find("read")->second;
  EXPECT_EQ(*read.find("found"), Value(true));
  EXPECT_EQ(*read.find("record")->as_object().find("qty"), Value(7));
}

TEST_P(GeneratedNodes, EveryKindRefusesAnUnscopedCallOnAMultiTenantModel) {
  const ModelDefinition orders = add(orders_model());
  const Value one_order(order_inputs("x", 1));
  // One complete call for each of the eleven node kinds. The inputs are well formed so that the
  // refusal can only come from the missing tenant scope and not from a missing or malformed input.
  const std::vector<std::pair<std::string_view, ValueMap>> calls{
      {"Create", order_inputs("x", 1)},
      {"Read", {{"id", 1}}},
      {"Update", {{"id", 1}, {"qty", 1}}},
      {"Delete", {{"id", 1}}},
      {"List", {}},
      {"Upsert", order_inputs("x", 1)},
      {"Count", {}},
      {"BulkCreate", {{"items", Value(core::Array{one_order})}}},
      {"BulkUpdate", {{"items", Value(core::Array{Value(ValueMap{{"id", 1}, {"qty", 1}})})}}},
      {"BulkDelete", {{"ids", Value(core::Array{Value(1)})}}},
      {"BulkUpsert", {{"items", Value(core::Array{one_order})}}}};
  for (const auto& [op, call] : calls) {
    // Two ways to be unscoped: no binding at all, and a tenant id that is an integer. The number
    // 42 is not turned into the text "42"; it counts as no binding and gets the same refusal.
    for (const ValueMap& inputs : {ValueMap{}, ValueMap{{"__tenant_id__", Value(42)}}}) {
      const Outcome out = run(std::string(op) + "Order", call, inputs);
      EXPECT_EQ(out.error, fmt::format("node execution failed: unscoped node refused: `{}` applies no tenant "
                                       "predicate and model Order is multi-tenant; supply `__tenant_id__` in the "
                                       "WORKFLOW inputs, or declare `allow_unscoped_nodes()` on the model for a "
                                       "deliberate cross-tenant operation",
                                       op));
    }
  }
  // The writes among the refused calls, single and bulk, left no row behind, under any tenant.
  EXPECT_EQ(count_where(orders, "1 = 1"), Value(0));
}

TEST_P(GeneratedNodes, ABypassRequestIsDeniedAndTheCallStaysScoped) {
  add(orders_model());
  const Value id = run("CreateOrder", order_inputs("a", 1), tenant("acme"))["id"];
  // Installed after the create, so the events captured below belong to the read alone.
  auto sink = observability::CaptureSink::install(observability::Level::Warn);
  // The row belongs to acme while the call is bound to beta. An honoured bypass would find the
  // row, so found being false shows that the tenant predicate was still applied.
  ValueMap asked = tenant("beta");
  asked.insert("__tenant_bypass__", Value(true));
  EXPECT_EQ(run("ReadOrder", {{"id", id}}, asked)["found"], Value(false));
  const auto events = sink->events_for("vantor.tenancy.bypass");
  // The sink is removed before the first ASSERT, since a failing ASSERT returns from the test and
  // would leave it installed for the tests that follow.
  sink->uninstall();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "tenant-isolation bypass DENIED (fail-closed); isolation stays enforced");
  EXPECT_EQ(*events[0].field("tenant_id"), "beta");
  EXPECT_EQ(*events[0].field("decision"), "denied");
  EXPECT_EQ(*events[0].field("reason"), "no_signed_bypass_authority");
}

TEST_P(GeneratedNodes, TheTenantColumnInputIsCheckedAgainstTheModel) {
  add(orders_model());
  const Value id = run("CreateOrder", order_inputs("a", 1), tenant("acme"))["id"];
  // A refused column name falls back to "tenant_id" with a warning; the call goes on.
  auto sink = observability::CaptureSink::install(observability::Level::Warn);
  ValueMap spaced = tenant("acme");
  // The space makes this no valid identifier. The fallback column is the one the model declares,
  // so the owner's row is still found.
  spaced.insert("__tenant_column__", Value("tenant id"));
  EXPECT_EQ(run("ReadOrder", {{"id", id}}, spaced)["found"], Value(true));
  const auto warnings = sink->events_for("verided_vantor::tenancy");
  sink->uninstall();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].message.starts_with("__tenant_column__ from workflow_inputs is not a valid SQL identifier "
                                              "and was REFUSED; tenant scoping falls back to the default column."));
  // A valid column that is not the model's tenant column is refused before any statement.
  ValueMap other = tenant("acme");
  // This name is a valid identifier, so there is no fallback: it is compared with the model's
  // declared column and the difference is an error.
  other.insert("__tenant_column__", Value("org_id"));
  EXPECT_EQ(run("UpdateOrder", {{"id", id}, {"qty", Value(9)}}, other).error,
            "node execution failed: tenant column mismatch for model 'Order': the model declares 'tenant_id' "
            "(ModelDefinition.multi_tenant_on) but the execution context carries 'org_id' "
            "(the __tenant_column__ workflow input). Both must name the same "
            "column, or Express and node paths scope on different columns. Refusing rather than guessing which was "
            "intended.");
}

// One node serves concurrent calls, each confined to its own binding.
TEST_P(GeneratedNodes, ConcurrentCallsOfOneNodeKeepTheirOwnTenants) {
  add(orders_model());
  const Value a = run("CreateOrder", order_inputs("a", 1), tenant("acme"))["id"];
  const Value b = run("CreateOrder", order_inputs("b", 2), tenant("beta"))["id"];
  // The node is made straight from the registry and executed without the engine, so that one
  // instance is shared by all the threads below.
  auto node = registry_->create("ReadOrder", {});
  ASSERT_TRUE(node);
  // Every call gets an execution context of its own holding its tenant. If the node kept the
  // binding in itself, calls running at the same time could read under each other's tenant.
  auto read = [&](Value id, std::string who) -> async::Task<workflow::NodeResult> {
    workflow::ExecutionContext ctx;
    ctx.workflow_inputs = std::make_shared<const ValueMap>(tenant(std::move(who)));
    return (*node)->execute(ValueMap{{"id", std::move(id)}}, std::move(ctx));
  };
  for (int round = 0; round < 10; ++round) {
    std::vector<std::thread> threads;
    std::atomic<int> seen{0};
    for (int i = 0; i < 4; ++i)
      threads.emplace_back([&, i] {
        // Threads 0 and 2 read as acme, 1 and 3 as beta. Each reads its own row and then the other
        // tenant's, and counts only if the first is found and the second is not, so a round passes
        // only when seen reaches 4.
        const bool acme = i % 2 == 0;
        auto own = async_->block_on(read(acme ? a : b, acme ? "acme" : "beta"));
        auto foreign = async_->block_on(read(acme ? b : a, acme ? "acme" : "beta"));
        if (own && *own->find("found") == Value(true) && foreign && *foreign->find("found") == Value(false)) ++seen;
      });
    // The joins come before seen is read and before the locals captured by reference go out of
    // scope.
    for (auto& t : threads) t.join();
    EXPECT_EQ(seen.load(), 4);
  }
}

// The read of a row-classified, soft-deleting, multi-tenant model: the clearance bound
// first, then the key and soft-delete conditions with the tenant predicate.
TEST_P(GeneratedNodes, AScopedReadOfARowClassifiedModelHasTheBoundFirst) {
  auto m = ModelDefinition::create("Memo", "vnd_memo").value();
  m.add_field(key_field()).add_field(required(field("tenant_id", TK::Text)));
  m.add_field(required(field("classification_level", TK::Integer))).add_field(field("body", TK::Text));
  FieldDef deleted = nullable(field("deleted_at", TK::Timestamp));
  // Marks the column as the soft-delete marker, which is what puts the IS NULL condition into the
  // read below.
  deleted.soft_delete = true;
  m.add_field(deleted);
  m.multi_tenant_on("tenant_id");
  m.row_classified_on("classification_level");
  const ModelDefinition memos = add(std::move(m));
  db_->raw("INSERT INTO " + quoted(db_->dialect(), memos.table) +
           " (id, tenant_id, classification_level, body) VALUES (1, 'acme', 1, 'x'), (2, 'beta', 1, 'y')");
  // Both rows have level 1, so a clearance of 1 lets both through and only the tenant predicate
  // can hide row 2. The scope lasts to the end of the test and so covers both reads.
  async::CallerClearanceScope clearance(std::uint8_t{1});
  auto sink = observability::CaptureSink::install(observability::Level::Debug);
  const Outcome read = run("ReadMemo", {{"id", Value(1)}}, tenant("acme"));
  const auto events = sink->events_for("verided_vantor::nodes::crud");
  // Removed before the second read, which would otherwise add a second statement event and break
  // the count of one.
  sink->uninstall();
  EXPECT_EQ(read["found"], Value(true)) << read.error;
  EXPECT_EQ(run("ReadMemo", {{"id", Value(2)}}, tenant("acme"))["found"], Value(false));
  ASSERT_EQ(events.size(), 1u);
  const std::string q = db_->dialect() == Dialect::MySql ? "`" : "\"";
  // Only the quote character differs between the dialects; the logged text has "?" for every
  // parameter on PostgreSQL too. On SQLite the key condition comes out as "id" = ? inside the
  // inner parentheses, next to the soft-delete condition.
  const std::string expected_where = fmt::format(
      " WHERE {0}classification_level{0} <= ? AND (({0}id{0} = {1} AND {0}deleted_at{0} IS NULL) AND {0}tenant_id{0} = ?)",
      q, "?");
  // Only the end of the statement is compared, so the select list and the table name before WHERE
  // stay free.
  EXPECT_TRUE(events[0].field("sql")->ends_with(expected_where)) << *events[0].field("sql");
}

// ---- Update ----

TEST_P(GeneratedNodes, UpdateShapesItsFilterAndPatchFromTheInputs) {
  const ModelDefinition orders = add(orders_model());
  // Orders a and b have quantity 1 and c has 2, so the filter on 1 below reaches two rows and the
  // filter on 2 reaches one.
  for (auto [name, qty] : {std::pair{"a", 1}, {"b", 1}, {"c", 2}})
    ASSERT_TRUE(run("CreateOrder", order_inputs(name, qty), tenant("acme")).outputs);
  // Filter form: the "fields" object is the patch; a further flat input is ignored.
  EXPECT_EQ(run("UpdateOrder", {{"filter", ValueMap{{"qty", Value(1)}}}, {"fields", ValueMap{{"name", Value("z")}}},
                                {"revision", Value(9)}},
                tenant("acme"))["updated_count"],
            Value(2));
  // Revision 0 on both rows shows that the flat revision of 9 given beside "fields" was not
  // written.
  EXPECT_EQ(count_where(orders, "name = 'z' AND revision = 0"), Value(2));
  // Filter form without "fields": the flat inputs are the patch.
  EXPECT_EQ(run("UpdateOrder", {{"filter", ValueMap{{"qty", Value(2)}}}, {"revision", Value(3)}}, tenant("acme"))
                ["updated_count"],
            Value(1));
  // An empty filter reaches every row of the tenant, and only those.
  db_->raw("INSERT INTO " + quoted(db_->dialect(), orders.table) +
           " (id, tenant_id, name, qty, revision) VALUES (100, 'beta', 'other', 1, 0)");
  EXPECT_EQ(run("UpdateOrder", {{"filter", ValueMap{}}, {"fields", ValueMap{{"qty", Value(8)}}}}, tenant("acme"))
                ["updated_count"],
            Value(3));
  // All of acme's three rows now have quantity 8. The row inserted for beta keeps 1; a fourth row
  // here would mean the empty filter had crossed the tenant.
  EXPECT_EQ(count_where(orders, "qty = 8"), Value(3));

  struct Refusal {
    ValueMap inputs;
    std::string error;
  };
  // Each entry breaks one rule. A lone flat column has a patch but no target, a lone key or filter
  // has a target but no patch, and an empty "fields" object is accepted as input but refused when
  // the statement is built.
  const Refusal refusals[] = {
      {{{"filter", ValueMap{}}, {"fields", Value("x")}}, "node execution failed: update: 'fields' must be an object, "
                                                         "got String(\"x\")"},
      {{{"filter", ValueMap{}}}, "missing required input: fields"},
      {{{"qty", Value(1)}}, "missing required input: filter"},
      {{{"id", Value(1)}}, "missing required input: fields"},
      {{{"filter", ValueMap{}}, {"fields", ValueMap{}}}, "node execution failed: query build error: no fields provided "
                                                         "to update"},
      // An operator object in the key position would widen the update to every row.
      {{{"id", ValueMap{{"$ne", Value(0)}}}, {"qty", Value(0)}},
       "node execution failed: update: the key 'id' addresses a single row and must be a scalar, got object; an object "
       "in that position would be read as a filter operator and widen the update"},
  };
  for (const Refusal& r : refusals) EXPECT_EQ(run("UpdateOrder", r.inputs, tenant("acme")).error, r.error);
  // No row had quantity 0 before the refusals (acme's rows have 8, beta's has 1), so one found
  // here would come from the operator object given as a key.
  EXPECT_EQ(count_where(orders, "qty = 0"), Value(0));
}

// ---- Delete, soft delete, Read switches ----

TEST_P(GeneratedNodes, SoftDeleteMarksTheRowAndReadHonoursIncludeDeleted) {
  const ModelDefinition notes = add(notes_model());
  const Value id = run("CreateNote", {{"body", Value("hello")}})["id"];
  ASSERT_TRUE(id.is_integer());
  // The filter matches nothing, yet one row is deleted: when a key is given, the filter beside it
  // is ignored.
  const Outcome first = run("DeleteNote", {{"id", id}, {"filter", ValueMap{{"body", Value("nothing")}}}});
  EXPECT_EQ(first["deleted_count"], Value(1));
  EXPECT_EQ(first["soft_deleted"], Value(true));
  const Outcome again = run("DeleteNote", {{"id", id}});
  // The row is already marked, so the second delete reaches none. The soft_deleted output stays
  // true because it tells how this model deletes, not whether a row was changed.
  EXPECT_EQ(again["deleted_count"], Value(0));
  EXPECT_EQ(again["soft_deleted"], Value(true));
  EXPECT_EQ(run("ReadNote", {{"id", id}})["found"], Value(false));
  // A string is not read as a boolean. Taken as false it would hide the deleted row the caller
  // asked for.
  EXPECT_TRUE(run("ReadNote", {{"id", id}, {"include_deleted", Value("yes")}})
                  .error.starts_with("invalid input 'include_deleted': expected a boolean"));
  EXPECT_EQ(run("ReadNote", {{"id", id}, {"include_deleted", Value(true)}})["found"], Value(true));
  EXPECT_EQ(count_where(notes, "deleted_at IS NOT NULL"), Value(1));

  EXPECT_EQ(run("DeleteNote", {}).error, "missing required input: id or filter");
  // A null filter counts as given but holds no condition, and delete refuses it, whereas the
  // update above accepts an empty filter as every row in scope.
  EXPECT_EQ(run("DeleteNote", {{"filter", Value()}}).error,
            "node execution failed: query build error: filter-based delete requires at least one condition");
  EXPECT_EQ(run("ReadNote", {{"include_deleted", Value(true)}}).error, "missing required input: id");
  // A null key is a valid input that matches no row; leaving the key out is an error.
  EXPECT_EQ(run("ReadNote", {{"id", Value()}})["found"], Value(false));
}

TEST_P(GeneratedNodes, KeyInputsFollowThePrimaryKeyColumn) {
  auto m = ModelDefinition::create("Member", "vnd_member").value();
  FieldDef key = field("user_id", TK::Text);
  // The key is a text column with another name than "id", so the key input of the nodes must be
  // named after the column. The text value is supplied by the caller and not generated.
  key.primary_key = true;
  m.add_field(key).add_field(required(field("name", TK::Text)));
  add(std::move(m));
  const Outcome created = run("CreateMember", {{"user_id", Value("u-1")}, {"name", Value("ann")}});
  EXPECT_EQ(created["id"], Value("u-1"));  // a given key is returned unchanged
  EXPECT_EQ(run("ReadMember", {{"user_id", Value("u-1")}})["found"], Value(true));
  // "id" is no input of a model keyed by another column: refused naming the one it has.
  EXPECT_EQ(run("ReadMember", {{"id", Value("u-1")}}).error,
            "unknown parameter(s) for node 'ReadMember': [\"id\"] (declared: [\"user_id\", \"include_deleted\"]) "
            "(did you mean \"user_id\"?)");
  EXPECT_EQ(run("UpdateMember", {{"user_id", Value("u-1")}, {"name", Value("bo")}})["updated_count"], Value(1));
  EXPECT_EQ(run("DeleteMember", {{"id", Value("u-1")}}).error,
            "unknown parameter(s) for node 'DeleteMember': [\"id\"] (declared: [\"user_id\", \"filter\"]) "
            "(did you mean \"user_id\"?)");
  EXPECT_EQ(run("DeleteMember", {}).error, "missing required input: id or filter");
  EXPECT_EQ(run("DeleteMember", {{"user_id", Value("u-1")}})["deleted_count"], Value(1));
}

// ---- Upsert ----

TEST_P(GeneratedNodes, UpsertReportsCreatedAndRefusesAnotherTenantsKey) {
  const ModelDefinition orders = add(orders_model());
  const Outcome fresh = run("UpsertOrder", order_inputs("a", 1), tenant("acme"));
  ASSERT_TRUE(fresh.outputs) << fresh.error;
  // Without a key in the inputs there is nothing to conflict with, so the row is inserted.
  EXPECT_EQ(fresh["created"], Value(true));
  // A record without an id gives a null Value here, which the next assertion reports, instead of a
  // null pointer being dereferenced.
  const Value id = fresh["record"].as_object().find("id") ? *fresh["record"].as_object().find("id") : Value();
  ASSERT_TRUE(id.is_integer());

  ValueMap again = order_inputs("b", 4);
  // The same key with new values takes the update path, so created turns false and the record
  // shows the new name.
  again.insert("id", id);
  const Outcome updated = run("UpsertOrder", again, tenant("acme"));
  ASSERT_TRUE(updated.outputs) << updated.error;
  EXPECT_EQ(updated["created"], Value(false));
  EXPECT_EQ(*updated["record"].as_object().find("name"), Value("b"));
  EXPECT_FALSE(updated["record"].as_object().contains("tenant_id"));

  // The same inputs under beta hit a key that acme owns. The read-back is limited to beta and
  // finds no row, which turns the write that changed nothing into an error instead of a success.
  const Outcome foreign = run("UpsertOrder", again, tenant("beta"));
  EXPECT_EQ(foreign.error, fmt::format("node execution failed: upsert on model 'Order': the tenant-scoped read-back "
                                       "matched no row for primary key {}. No row with that primary key is visible "
                                       "under this tenant's scope, so the conflict guard refused the write and "
                                       "nothing was created or updated. Refusing to report success for a write that "
                                       "did not land.",
                                       id.as_integer()));
  EXPECT_EQ(count_where(orders, "tenant_id = 'acme' AND name = 'b'"), Value(1));
  EXPECT_EQ(count_where(orders, "tenant_id = 'beta'"), Value(0));
}

// ---- row classification ----

TEST_P(GeneratedNodes, RowClearanceBoundsReadsAndWrites) {
  const ModelDefinition docs = add(docs_model());
  const std::string t = quoted(db_->dialect(), docs.table);
  // Levels 2 and 3 lie on either side of the clearance of 2 used below, and both lie above the
  // level 0 that a caller without clearance can see.
  db_->raw("INSERT INTO " + t + " (id, classification_level, title, revision) VALUES (1, 2, 'two', 0), (2, 3, 'three', 0)");
  // The level given as an ordinary column value does not count as the classification of the new
  // row, so the create is refused.
  EXPECT_EQ(run("CreateDoc", {{"classification_level", Value(0)}, {"title", Value("t")}, {"revision", Value(0)}}).error,
            "node execution failed: row classification required: model Doc is row-classified but no classification "
            "was provided");
  {
    // The clearance holds only to the end of this block; the read after it runs without one.
    async::CallerClearanceScope clearance(std::uint8_t{2});
    EXPECT_EQ(run("ReadDoc", {{"id", Value(1)}})["found"], Value(true));
    EXPECT_EQ(run("ReadDoc", {{"id", Value(2)}})["found"], Value(false));
    // Writes reach only rows at or below the clearance too.
    EXPECT_EQ(run("UpdateDoc", {{"filter", ValueMap{}}, {"revision", Value(5)}})["updated_count"], Value(1));
    EXPECT_EQ(run("DeleteDoc", {{"id", Value(2)}})["deleted_count"], Value(0));
  }
  // Without a verified clearance only level-0 rows are visible.
  EXPECT_EQ(run("ReadDoc", {{"id", Value(1)}})["found"], Value(false));
  // Row 2 is the only other row, and it lies above the clearance, so the update with an empty
  // filter changed row 1 alone.
  EXPECT_EQ(count_where(docs, "revision = 5"), Value(1));
  EXPECT_EQ(count_where(docs, "id = 2"), Value(1));
}

// ---- statement event and driver errors ----

TEST_P(GeneratedNodes, StatementEventsShowPlaceholdersAndDriverErrorsAreRedacted) {
  const ModelDefinition orders = add(orders_model());
  auto sink = observability::CaptureSink::install(observability::Level::Debug);
  ASSERT_TRUE(run("CreateOrder", order_inputs("secret-name", 3), tenant("acme")).outputs);
  const auto events = sink->events_for("verided_vantor::nodes::crud");
  sink->uninstall();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "executing create");
  // This reference points into events, which outlives the checks below.
  const std::string& sql = *events[0].field("sql");
  EXPECT_NE(sql.find("INSERT INTO"), std::string::npos);
  EXPECT_NE(sql.find('?'), std::string::npos);
  EXPECT_EQ(sql.find("secret-name"), std::string::npos);
  // The tenant value is bound as a parameter too, so neither it nor the name appears in the logged
  // text.
  EXPECT_EQ(sql.find("acme"), std::string::npos);

  // Dropping the table makes the next read fail in the database itself, after the node's own
  // checks have passed.
  db_->raw("DROP TABLE " + quoted(db_->dialect(), orders.table));
  const Outcome failed = run("ReadOrder", {{"id", Value(1)}}, tenant("acme"));
  // With position 0, rfind is a prefix test. The text after the prefix is left open.
  EXPECT_EQ(failed.error.rfind("node execution failed: read failed: ", 0), 0u) << failed.error;
}

INSTANTIATE_TEST_SUITE_P(Dialects, GeneratedNodes, ::testing::ValuesIn(kSetups), setup_name);

// The engine's node registration walks its models, all or none: a type the registry holds
// already fails the call naming the model and the type, and no model's types are added.
TEST(EngineNodeRegistration, ATakenTypeFailsTheWholeRegistration) {
  TxnDb db(kSetups[0]);
  ASSERT_TRUE(db.error().empty()) << db.error();
  db.add(orders_model());
  db.add(notes_model());
  workflow::NodeRegistry registry;
  // Takes the name ReadNote in advance, so that the registration of the Note model collides while
  // the types of Order are free.
  auto taken = std::make_unique<GeneratedNodeFactory>(
      GeneratedKind::Read, std::make_shared<const ModelDefinition>(notes_model()), db.engine().primary_pool());
  ASSERT_TRUE(registry.register_factory(std::move(taken)));
  auto done = register_engine_nodes(registry, db.engine());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().to_string(),
            "node registration failed for model 'Note': node type 'ReadNote' is already registered");
  EXPECT_EQ(registry.size(), 1u);
  // The registry holds only the type taken in advance; no type of Order stayed behind, although
  // none of them collided.
  EXPECT_EQ(registry.has_type("BulkUpsertOrder"), nullptr);
  // Into a registry of its own, every model's types.
  workflow::NodeRegistry fresh;
  ASSERT_TRUE(register_engine_nodes(fresh, db.engine()));
  // Two models with eleven node types each make 22.
  EXPECT_EQ(fresh.size(), 22u);
}

}  // namespace
}  // namespace verided::vantor::nodes::testing
