// GraphDatabaseNode: checks the inputs of one of five operations, calls the registry's
// graph store once and shapes its result.
#include <array>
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
constexpr std::array<std::string_view, 5> kOperations{"query", "create_node", "create_relationship", "delete_node",
                                                     "match"};

std::vector<workflow::ParamDef> graph_inputs(builtin::Describe d) {
  return builtin::make_params(
      {{"operation", K::String, true, std::nullopt, "Operation: query, create_node, create_relationship, delete_node, match"},
       {"query", K::String, false, std::nullopt, "Cypher-like query string"},
       {"labels", ParamType::array_of(K::String), false, std::nullopt, "Labels for node creation"},
       {"properties", K::Object, false, std::nullopt, "Properties for node/relationship"},
       {"node_id", K::String, false, std::nullopt, "Node ID for delete operation"},
       {"from_id", K::String, false, std::nullopt, "Source node ID for relationships"},
       {"to_id", K::String, false, std::nullopt, "Target node ID for relationships"},
       {"relationship_type", K::String, false, std::nullopt, "Relationship type string"},
       {"filter", K::Object, false, std::nullopt, "Property filter for match operations"}},
      d);
}

std::vector<workflow::ParamDef> graph_outputs(builtin::Describe d) {
  return builtin::make_params({{"result", K::Any, false, std::nullopt, "Query/operation result"},
                               {"success", K::Boolean, false, std::nullopt, "Whether the operation succeeded"},
                               {"node_id", K::String, false, std::nullopt, "ID of the created node"},
                               {"count", K::Integer, false, std::nullopt, "Number of results returned"}},
                              d);
}

ValueMap object_or_empty(const ValueMap& inputs, std::string_view name) {
  const ValueMap* object = node_config::find_object(inputs, name);
  return object == nullptr ? ValueMap{} : *object;
}

ValueMap shaped(Value result, std::int64_t count) {
  return ValueMap{{"result", std::move(result)}, {"success", true}, {"count", count}};
}

async::Task<NodeResult> listing(async::Task<Outcome> pending) {
  VERIDED_CO_TRY(found, co_await std::move(pending));
  const std::int64_t n = found->is_array() ? static_cast<std::int64_t>(found->as_array().size()) : 0;
  co_return shaped(std::move(*found), n);
}

async::Task<NodeResult> single(async::Task<Outcome> pending) {
  VERIDED_CO_TRY(done, co_await std::move(pending));
  co_return shaped(std::move(*done), 1);
}

async::Task<NodeResult> create_graph_node(Store store, const ValueMap& inputs) {
  // A label that is no text is refused: dropped, the node would be made without it.
  VERIDED_CO_TRY(labels, node_config::optional_texts(inputs, "labels"));
  if (!*labels) co_return std::unexpected(NodeError::missing_input("labels"));
  VERIDED_CO_TRY(id, co_await store->create_node(std::move(**labels), object_or_empty(inputs, "properties")));
  ValueMap out = shaped(Value(), 1);
  out.insert("node_id", std::move(*id));
  co_return out;
}

async::Task<NodeResult> create_relationship(Store store, const ValueMap& inputs) {
  VERIDED_CO_TRY(from, node_config::get_str(inputs, "from_id"));
  VERIDED_CO_TRY(to, node_config::get_str(inputs, "to_id"));
  VERIDED_CO_TRY(type, node_config::get_str(inputs, "relationship_type"));
  co_return co_await single(store->create_relationship(std::move(*from), std::move(*to), std::move(*type),
                                                       object_or_empty(inputs, "properties")));
}

// The labels a matched graph node must all carry: a non-empty Array of Strings.
Result<std::vector<std::string>, NodeError> match_labels(const ValueMap& inputs) {
  const core::Array* labels = node_config::find_array(inputs, "labels");
  if (labels == nullptr || labels->empty()) return std::unexpected(NodeError::missing_input("labels"));
  std::vector<std::string> texts;
  for (const Value& label : *labels) {
    if (!label.is_string())
      return std::unexpected(NodeError::invalid_input("labels", "an Array of Strings", label.debug()));
    texts.push_back(label.as_string().str());
  }
  return texts;
}

async::Task<NodeResult> run_graph_operation(Store store, ValueMap inputs) {
  VERIDED_CO_TRY(operation, node_config::optional_word(inputs, "operation", kOperations));
  if (!*operation) co_return std::unexpected(NodeError::missing_input("operation"));
  const std::string_view op = kOperations[**operation];
  if (op == "query") {
    VERIDED_CO_TRY(text, node_config::get_str(inputs, "query"));
    co_return co_await listing(store->query(std::move(*text)));
  }
  if (op == "create_node") co_return co_await create_graph_node(store, inputs);
  if (op == "create_relationship") co_return co_await create_relationship(store, inputs);
  if (op == "delete_node") {
    VERIDED_CO_TRY(id, node_config::get_str(inputs, "node_id"));
    co_return co_await single(store->delete_node(std::move(*id)));
  }
  if (op == "match") {
    VERIDED_CO_TRY(labels, match_labels(inputs));
    co_return co_await listing(store->match_nodes(std::move(*labels), object_or_empty(inputs, "filter")));
  }
  co_return std::unexpected(node_config::unknown_word("operation", op, kOperations));
}

}  // namespace

namespace {

// The settings that would name a graph server; the node refuses them when made.
constexpr std::string_view kServerKeys[] = {"uri", "url", "host", "port", "user", "username", "password",
                                            "database", "auth", "connection_string"};

}  // namespace

void register_graph_database_node(workflow::NodeRegistry& registry) {
  Store store = std::make_shared<InMemoryGraphBackend>();
  auto factory = builtin::function_node_factory(
      catalogue::row(kType, "graph_db"), {graph_inputs(builtin::Describe::No), graph_outputs(builtin::Describe::No)},
      {graph_inputs(builtin::Describe::Yes), graph_outputs(builtin::Describe::Yes)}, &run_graph_operation,
      std::move(store));
  (void)registry.register_factory(std::make_unique<InProcessStoreFactory>(
      std::move(factory), InProcessStore{kServerKeys, "an in-process graph", "a graph database server"}));
}

}  // namespace verided::nodes::graph_db
