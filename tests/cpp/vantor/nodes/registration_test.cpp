// Registration of a model's eleven generated node types: the catalogue (names, ports,
// metadata, pools), all-or-none registration and factories that ignore their
// configuration. No statement runs, so one SQLite pool serves every case.
#include <gtest/gtest.h>

#include <memory>

#include "observability/diag.hpp"
#include "support/run_task.hpp"
#include "vantor/connection/model_registry.hpp"
#include "vantor/nodes/registration.hpp"
#include "vantor/transaction/txn_fixture.hpp"

namespace verided::vantor::nodes::testing {
namespace {

using async::testing::run_task;
using connection::testing::field;
using connection::testing::key_field;
using connection::testing::required;
using connection::testing::TK;
using model::ModelDefinition;
using workflow::ParamDef;
using workflow::ParamType;
using PK = ParamType::Kind;

ModelPtr shared(ModelDefinition m) { return std::make_shared<const ModelDefinition>(std::move(m)); }

// Only total is marked required, so it is the one field that shows "!" in the create and upsert
// ports. The key type is a parameter because the ports that take a key derive their type from it.
ModelDefinition order_model(model::FieldType key_type = TK::Integer) {
  auto m = ModelDefinition::create("Order", "orders").value();
  m.add_field(key_field(key_type)).add_field(required(field("total", TK::Float))).add_field(field("note", TK::Text));
  m.add_field(field("paid", TK::Boolean)).add_field(field("meta", TK::Json));
  return m;
}

// Flattens ports into one comparable string: the name, "!" if required, a colon, the type, "+" if
// there is a description or default, then a blank. A required Float named total gives
// "total!:Float ". The expected strings hold no "+", so a port that gains a description or a
// default fails the comparison.
std::string ports(const std::vector<ParamDef>& params) {
  std::string out;
  for (const ParamDef& p : params)
    out += fmt::format("{}{}:{}{} ", p.name.view(), p.required ? "!" : "", p.type.debug(),
                       p.description || p.default_value ? "+" : "");
  return out;
}

// GoogleTest builds a new fixture object for each test, so every case starts with an empty
// registry and its own pool.
class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    // Connecting is asynchronous and can fail, so it runs here, where ASSERT_TRUE can stop the
    // test, and the pool sits in an optional until then.
    auto pool = run_task(sql::Pool::connect("sqlite::memory:"));
    ASSERT_TRUE(pool) << pool.error().display_text();
    pool_.emplace(std::move(*pool));
  }
  // Registers with an empty classification policy. The result is returned unchecked because some
  // tests expect a refusal.
  Result<void, VantorError> add(ModelDefinition m) {
    return register_model_nodes(registry_, shared(std::move(m)), *pool_, std::nullopt, {});
  }
  std::optional<sql::Pool> pool_;
  workflow::NodeRegistry registry_;
};

TEST_F(Registration, OrderYieldsElevenTypesWithTheirPortsAndMetadata) {
  ASSERT_TRUE(add(order_model()));
  // Seven single-row or query types plus four bulk ones. As the table below looks up eleven
  // distinct names, this count also proves that nothing else was registered.
  ASSERT_EQ(registry_.size(), 11u);
  struct Case {
    const char* type;
    const char* description;
    const char* inputs;
    const char* outputs;
  };
  const Case cases[] = {
      {"CreateOrder", "Insert a single Order row", "id:Integer total!:Float note:String paid:Boolean meta:Object ",
       "record:Object id:Integer "},
      {"ReadOrder", "Read a single Order by primary key", "id!:Integer include_deleted:Boolean ",
       "record:Object found:Boolean "},
      // The patch may be the fields themselves, so they are inputs too.
      {"UpdateOrder", "Update Order rows matching a filter",
       "filter:Object fields:Object id:String total:Float note:String paid:Boolean meta:Object ",
       "updated_count:Integer "},
      {"DeleteOrder", "Delete a Order by primary key", "id:Integer filter:Object ",
       "deleted_count:Integer soft_deleted:Boolean "},
      {"ListOrder", "List Order with filters, ordering, pagination",
       "filter:Object order_by:String order_dir:String limit:Integer offset:Integer include_deleted:Boolean ",
       "records:Array(Object) count:Integer total:Integer "},
      {"UpsertOrder", "Insert or update a Order", "id:Integer total!:Float note:String paid:Boolean meta:Object ",
       "record:Object created:Boolean "},
      {"CountOrder", "Count Order rows matching a filter", "filter:Object include_deleted:Boolean ", "count:Integer "},
      {"BulkCreateOrder", "Bulk insert Order rows", "items:Array(Object) records:Array(Object) ",
       "created_count:Integer records:Array(Object) "},
      {"BulkUpdateOrder", "Bulk update Order rows", "items!:Array(Object) ", "updated_count:Integer "},
      {"BulkDeleteOrder", "Bulk delete Order rows by ID", "ids:Array(Integer) filter:Object ",
       "deleted_count:Integer "},
      {"BulkUpsertOrder", "Bulk upsert Order rows", "items!:Array(Object) ",
       "created_count:Integer updated_count:Integer records:Array(Object) "},
  };
  for (const Case& c : cases) {
    // has_type hands back the metadata, or null for an unknown name, so the pointer is checked
    // before it is read.
    const workflow::NodeMetadata* meta = registry_.has_type(c.type);
    ASSERT_NE(meta, nullptr) << c.type;
    EXPECT_EQ(meta->description, c.description);
    EXPECT_EQ(ports(meta->inputs), c.inputs) << c.type;
    EXPECT_EQ(ports(meta->outputs), c.outputs) << c.type;
    EXPECT_EQ(meta->category, "vantor");
    EXPECT_EQ(meta->version, "0.1.0");
    EXPECT_EQ(meta->author, "Verided Authors");
    EXPECT_EQ(meta->tags, (std::vector<std::string>{"vantor", "database", "crud"}));
    // Any configuration, undeclared keys included, yields the node with the same ports.
    auto node = registry_.create(c.type, core::ValueMap{{"unknown", core::Value(1)}});
    ASSERT_TRUE(node) << c.type;
    EXPECT_EQ((*node)->type_name(), c.type);
    // The node is compared with the same string as the catalogue entry, so the two cannot drift
    // apart.
    EXPECT_EQ(ports((*node)->input_params()), c.inputs);
  }
}

// The key's port type is derived from the model's key field, not fixed to Integer.
TEST_F(Registration, KeyAndFieldTypesFollowTheModel) {
  ASSERT_TRUE(add(order_model(TK::Uuid)));
  // A Uuid key travels as a String. The id is the first input of both the read and the delete
  // node, hence index 0.
  EXPECT_EQ(registry_.has_type("ReadOrder")->inputs[0].type, ParamType(PK::String));
  EXPECT_EQ(registry_.has_type("DeleteOrder")->inputs[0].type, ParamType(PK::String));

  // Provenance wrapping acts differently on keys and ordinary fields: the wrapped Integer key
  // becomes a String port, while the wrapped Float score keeps its Float port.
  auto wrapped = ModelDefinition::create("Wrapped", "wrapped").value();
  wrapped.add_field(key_field(model::FieldType::provenance(TK::Integer)));
  wrapped.add_field(field("score", model::FieldType::provenance(TK::Float)));
  ASSERT_TRUE(add(std::move(wrapped)));
  EXPECT_EQ(registry_.has_type("ReadWrapped")->inputs[0].type, ParamType(PK::String));
  EXPECT_EQ(ports(registry_.has_type("CreateWrapped")->inputs), "id:String score:Float ");
}

// Registration is all or none: one taken name must leave the registry exactly as it was.
TEST_F(Registration, ATakenNameRegistersNothing) {
  ASSERT_TRUE(add(order_model()));
  // Every name is taken this time, and the error names the first of them, CreateOrder.
  auto twice = add(order_model());
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().to_string(),
            "node registration failed for model 'Order': node type 'CreateOrder' is already registered");
  EXPECT_EQ(registry_.size(), 11u);

  // The harder case: only ListOrder is taken, so CreateOrder is still free. Registering name by
  // name until the clash would leave earlier types behind; the size of 1 and the absent
  // CreateOrder show that none were added.
  workflow::NodeRegistry other;
  auto list = std::make_unique<GeneratedNodeFactory>(GeneratedKind::List, shared(order_model()), *pool_);
  ASSERT_TRUE(other.register_factory(std::move(list)));
  auto clash = register_model_nodes(other, shared(order_model()), *pool_, std::nullopt, {});
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().to_string(),
            "node registration failed for model 'Order': node type 'ListOrder' is already registered");
  EXPECT_EQ(other.size(), 1u);
  EXPECT_EQ(other.has_type("CreateOrder"), nullptr);

  // Names are built from the model name, so Item clashes with nothing and adds its own eleven: 11
  // + 11 = 22. The earlier refusal did not spoil the registry for later models.
  auto second = ModelDefinition::create("Item", "items").value();
  second.add_field(key_field());
  ASSERT_TRUE(add(std::move(second)));
  EXPECT_EQ(registry_.size(), 22u);
}

// Both refusals happen before anything is stored, so the single size check at the end covers them
// together.
TEST_F(Registration, AnInvalidModelOrPolicyRegistersNothing) {
  auto keyless = ModelDefinition::create("Keyless", "keyless").value();
  // An ordinary field is present, so the missing primary key is what gets refused, not an empty
  // model.
  keyless.add_field(field("name", TK::Text));
  auto refused = add(std::move(keyless));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "model definition error: model must have a primary key field");

  model::ClassificationPolicy policy;
  // Policy entries are keyed by model name and field name. Order exists but has no field called
  // missing, and such an entry is refused rather than ignored.
  policy[{"Order", "missing"}] = model::PolicyEntry{};
  auto unknown = register_model_nodes(registry_, shared(order_model()), *pool_, std::nullopt, policy);
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().to_string().find("deployment classification refused: policy names field"),
            std::string::npos);
  EXPECT_EQ(registry_.size(), 0u);
}

// Registering a model with an engine: the migration window discloses the unclassified
// ordinary fields, each with a warning; keys and classified fields are not named.
TEST(EngineModelRegistration, MigrationWindowWarnsOfEachDisclosedField) {
  connection::ModelRegistry models(Dialect::Sqlite, model::PgTypeMode::Unset);
  models.set_migration_window({"Order"});
  // The sink must be in place before register_model, since the warnings are emitted during that
  // call.
  auto sink = observability::CaptureSink::install(observability::Level::Warn);
  auto m = ModelDefinition::create("Order", "orders").value();
  // The id and total fields come from the fixture helpers and yield no warning; the three made
  // directly with FieldDef::make do.
  m.add_field(key_field()).add_field(required(field("total", TK::Float)));
  for (const char* name : {"note", "paid", "meta"}) m.add_field(model::FieldDef::make(name, TK::Text));
  ASSERT_TRUE(models.register_model(std::move(m)));  // note, paid and meta carry no classification
  const auto events = sink->events_for("vantor.classification.migration_window_disclosure");
  const auto disengaged = sink->events_for("verided_vantor::connection");
  // Both event lists are already held in locals, so the sink can go before the checks; a failing
  // ASSERT_EQ returns early and would otherwise leave it installed.
  sink->uninstall();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].message,
            "model Order field note is DISCLOSED IN PLAINTEXT by the classification migration window — its value "
            "is returned unredacted to every caller regardless of clearance. This escape will be removed in a later "
            "release: "
            "declare this field with `classification=DataClassification.public()` if it is genuinely public, or a real "
            "classification if it is not, then drop the model from the window");
  // Events follow the order in which the fields were added: note, paid, meta.
  EXPECT_EQ(*events[1].field("field"), "paid");
  // A null here means the event carries no expires_in field at all.
  EXPECT_EQ(events[2].field("expires_in"), nullptr);
  EXPECT_EQ(*events[2].field("model"), "Order");
  EXPECT_TRUE(disengaged.empty());
}

}  // namespace
}  // namespace verided::vantor::nodes::testing
