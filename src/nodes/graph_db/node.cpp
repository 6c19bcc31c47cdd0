// GraphDatabaseNode: checks the inputs of one of five operations, calls the registry's
// graph store once and shapes its result.
#include <memory>
#include <string_view>

#include "core/result_try.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/function_node.hpp"
#include "nodes/graph_db/backend.hpp"
#include "nodes/graph_db/graph_db_nodes.hpp"
#include "nodes/in_process_store.hpp"
#include "nodes/node_config.hpp"

namespace verided::nodes::graph_db {

namespace {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using workflow::ParamType;
using K = workflow::ParamType::Kind;
using Store = std::shared_ptr<const GraphBackend>;

constexpr std::string_view kType = "GraphDatabaseNode";
// In the order of the operation's words.
enum class Operation { Query, CreateNode, CreateRelationship, DeleteNode, Match };

// A setting of another kind is refused: a label that is no text would be dropped and the node
// made without it, properties that are no object would be stored as none.
const workflow::NodeSettings& graph_settings() {
  using settings::SettingKind;
  // The words must stand in the order of Operation, because run_graph_operation casts a word's
  // position straight to the enum: delete_node is position 3 and so is Operation::DeleteNode. Only
  // operation is marked required; what else is needed depends on it and is checked in its branch.
  static const workflow::NodeSettings declared{{
      {.key = "operation",
       .kind = SettingKind::Word,
       .description = "Operation: query, create_node, create_relationship, delete_node, match",
       .required = true,
       .words = {"query", "create_node", "create_relationship", "delete_node", "match"}},
      {.key = "query", .kind = SettingKind::Text, .description = "Cypher-like query string"},
      {.key = "labels", .kind = SettingKind::Texts, .description = "Labels for node creation"},
      {.key = "properties", .kind = SettingKind::Object, .description = "Properties for node/relationship"},
      {.key = "node_id", .kind = SettingKind::Text, .description = "Node ID for delete operation"},
      {.key = "from_id", .kind = SettingKind::Text, .description = "Source node ID for relationships"},
      {.key = "to_id", .kind = SettingKind::Text, .description = "Target node ID for relationships"},
      {.key = "relationship_type", .kind = SettingKind::Text, .description = "Relationship type string"},
      {.key = "filter", .kind = SettingKind::Object, .description = "Property filter for match operations"},
  }};
  return declared;
}

std::vector<workflow::ParamDef> graph_outputs(builtin::Describe d) {
  return builtin::make_params({{"result", K::Any, false, std::nullopt, "Query/operation result"},
                               {"success", K::Boolean, false, std::nullopt, "Whether the operation succeeded"},
                               {"node_id", K::String, false, std::nullopt, "ID of the created node"},
                               {"count", K::Integer, false, std::nullopt, "Number of results returned"}},
                              d);
}

// Copies the object, because the store takes its maps by value while the inputs are read-only
// here. A missing object becomes an empty map: a created node then has no properties, and a match
// selects by labels alone.
ValueMap object_or_empty(const ValueMap& inputs, std::string_view name) {
  const ValueMap* object = node_config::find_object(inputs, name);
  return object == nullptr ? ValueMap{} : *object;
}

// Successful results all pass through here, so success is true whenever there are outputs; a
// failure leaves earlier as a NodeError.
ValueMap shaped(Value result, std::int64_t count) {
  return ValueMap{{"result", std::move(result)}, {"success", true}, {"count", count}};
}

async::Task<NodeResult> listing(async::Task<Outcome> pending) {
  VERIDED_CO_TRY(found, co_await std::move(pending));
  // Counted before the next statement moves the array away. Three matches give 3; a value that is
  // no array gives 0.
  const std::int64_t n = found->is_array() ? static_cast<std::int64_t>(found->as_array().size()) : 0;
  co_return shaped(std::move(*found), n);
}

// Shared by create_relationship and delete_node, which concern one item: count is 1 whatever value
// the store returns, and an error ends the run before outputs are shaped.
async::Task<NodeResult> single(async::Task<Outcome> pending) {
  VERIDED_CO_TRY(done, co_await std::move(pending));
  co_return shaped(std::move(*done), 1);
}

async::Task<NodeResult> create_graph_node(Store store, const settings::Values& now, const ValueMap& inputs) {
  // Asks only whether labels was given; unlike match_labels, this adds no test for an empty list.
  if (!now.has("labels")) co_return std::unexpected(NodeError::missing_input("labels"));
  VERIDED_CO_TRY(id, co_await store->create_node(now.texts("labels"), object_or_empty(inputs, "properties")));
  ValueMap out = shaped(Value(), 1);
  out.insert("node_id", std::move(*id));
  co_return out;
}

// The three texts are checked in this order before the store is called, so the first one missing
// is the one reported and the graph is not touched.
async::Task<NodeResult> create_relationship(Store store, const settings::Values& now, const ValueMap& inputs) {
  VERIDED_CO_TRY(from, required_text(now, "from_id"));
  VERIDED_CO_TRY(to, required_text(now, "to_id"));
  VERIDED_CO_TRY(type, required_text(now, "relationship_type"));
  co_return co_await single(store->create_relationship(std::move(*from), std::move(*to), std::move(*type),
                                                       object_or_empty(inputs, "properties")));
}

// The labels a matched graph node must all carry: a non-empty list.
Result<std::vector<std::string>, NodeError> match_labels(const settings::Values& now) {
  // Absent and empty lists end in the same error. An empty list must not get through: every graph
  // node carries all labels of an empty list, so the whole graph would match.
  std::vector<std::string> labels = now.texts_or_none("labels");
  if (labels.empty()) return std::unexpected(NodeError::missing_input("labels"));
  return labels;
}

// Store, settings and inputs are taken by value so that they live in this coroutine's frame while
// it waits; the helpers borrow now and inputs by reference and are awaited before the frame ends.
async::Task<NodeResult> run_graph_operation(Store store, const settings::Values&, settings::Values now,
                                            ValueMap inputs) {
  switch (static_cast<Operation>(now.word("operation"))) {
    case Operation::Query: {
      VERIDED_CO_TRY(text, required_text(now, "query"));
      co_return co_await listing(store->query(std::move(*text)));
    }
    case Operation::CreateNode: co_return co_await create_graph_node(store, now, inputs);
    case Operation::CreateRelationship: co_return co_await create_relationship(store, now, inputs);
    case Operation::DeleteNode: {
      VERIDED_CO_TRY(id, required_text(now, "node_id"));
      co_return co_await single(store->delete_node(std::move(*id)));
    }
    // Match is handled after the switch, which gives the function its final return. An enumerator
    // added without a case would also end up there and run as a match.
    case Operation::Match: break;
  }
  VERIDED_CO_TRY(labels, match_labels(now));
  co_return co_await listing(store->match_nodes(std::move(*labels), object_or_empty(inputs, "filter")));
}

}  // namespace

namespace {

// The settings that would name a graph server; the node refuses them when made.
constexpr std::string_view kServerKeys[] = {"uri", "url", "host", "port", "user", "username", "password",
                                            "database", "auth", "connection_string"};

}  // namespace

void register_graph_database_node(workflow::NodeRegistry& registry) {
  Store store = std::make_shared<InMemoryGraphBackend>();
  // The store reaches run_graph_operation as its first argument, so a graph node created by one
  // GraphDatabaseNode can be matched by another from the same registration.
  auto factory = builtin::declared_function_factory(catalogue::row(kType, "graph_db"), graph_settings(),
                                                    &graph_outputs, &run_graph_operation, std::move(store));
  (void)registry.register_factory(std::make_unique<InProcessStoreFactory>(
      std::move(factory), InProcessStore{kServerKeys, "an in-process graph", "a graph database server"}));
}

}  // namespace verided::nodes::graph_db
