// DataLineageNode: one lineage record per data entity in a process-wide store, and two
// depth-first walks over it: towards the parents (ancestry and the chain of transforms) and
// towards the children (impact). Both walks keep a visited set, so cycles end them.
#include <array>
#include <algorithm>
#include <unordered_set>

#include "core/result_try.hpp"
#include "core/sharded_map.hpp"
#include "core/uuid.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/enterprise/enterprise_nodes.hpp"
#include "nodes/function_node.hpp"
#include "nodes/node_config.hpp"
#include "nodes/node_util.hpp"

namespace verided::nodes::enterprise {

namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using workflow::ParamType;
using K = workflow::ParamType::Kind;

constexpr std::string_view kLineageType = "DataLineageNode";

struct LineageRecord {
  std::string data_id;
  std::vector<std::string> source_ids;
  std::string transform_type;
  core::json::Json metadata;  // stored, never returned
  std::uint64_t timestamp = 0;
};

core::ShardedMap<LineageRecord>& lineage_store() {
  static core::ShardedMap<LineageRecord> store;
  return store;
}

std::vector<workflow::ParamDef> lineage_inputs(builtin::Describe d) {
  return builtin::make_params(
      {{"operation", K::String, true, std::nullopt,
        "Operation: record_transform, record_source, get_lineage, get_impact"},
       {"data_id", K::String, false, std::nullopt, "Data entity identifier"},
       {"source_ids", ParamType::array_of(K::String), false, std::nullopt, "Parent data entity IDs"},
       {"transform_type", K::String, false, std::nullopt, "Type of transformation applied"},
       {"metadata", K::Object, false, std::nullopt, "Additional metadata"}},
      d);
}

std::vector<workflow::ParamDef> lineage_outputs(builtin::Describe d) {
  return builtin::make_params(
      {{"lineage_id", K::String, false, std::nullopt, "ID of the lineage record"},
       {"ancestry", ParamType::array_of(K::String), false, std::nullopt, "List of ancestor data IDs"},
       {"descendants", ParamType::array_of(K::String), false, std::nullopt, "List of descendant data IDs"},
       {"transform_chain", ParamType::array_of(K::Object), false, std::nullopt,
        "Ordered chain of transforms to this node"}},
      d);
}

struct LineageRequest {
  std::string data_id;
  std::vector<std::string> source_ids;
  std::string transform_type;
  core::json::Json metadata;
};

LineageRequest read_request(const ValueMap& inputs) {
  LineageRequest request;
  const core::SharedText* data_id = node_config::find_string(inputs, "data_id");
  request.data_id = data_id != nullptr ? std::string(data_id->view()) : core::Uuid::new_v4().to_string();
  if (const Array* sources = node_config::find_array(inputs, "source_ids")) {
    for (const Value& source : *sources)
      if (const core::SharedText* id = source.if_string()) request.source_ids.emplace_back(id->view());
  }
  const core::SharedText* transform = node_config::find_string(inputs, "transform_type");
  request.transform_type = transform != nullptr ? std::string(transform->view()) : "unknown";
  const Value* metadata = inputs.find("metadata");
  if (metadata != nullptr) request.metadata = metadata->to_json();
  return request;
}

Array text_array(const std::vector<std::string>& texts) {
  Array out;
  out.reserve(texts.size());
  for (const std::string& text : texts) out.push_back(Value::from_str(text));
  return out;
}

ValueMap lineage_output(std::string data_id, Array ancestry, Array descendants, Array chain) {
  return ValueMap{{"lineage_id", Value::from_string(std::move(data_id))},
                  {"ancestry", Value(std::move(ancestry))},
                  {"descendants", Value(std::move(descendants))},
                  {"transform_chain", Value(std::move(chain))}};
}

ValueMap store_record(LineageRequest request, std::vector<std::string> parents, std::string transform_type) {
  std::string data_id = request.data_id;
  lineage_store().insert(request.data_id, LineageRecord{request.data_id, std::move(parents), std::move(transform_type),
                                                        std::move(request.metadata), node_util::unix_now()});
  return lineage_output(std::move(data_id), {}, {}, {});
}

NodeResult record_transform(LineageRequest request) {
  if (request.source_ids.empty())
    return std::unexpected(NodeError::invalid_input("source_ids", "non-empty array of source IDs", "empty array"));
  auto parents = std::move(request.source_ids);
  auto transform = std::move(request.transform_type);
  return store_record(std::move(request), std::move(parents), std::move(transform));
}

NodeResult record_source(LineageRequest request) { return store_record(std::move(request), {}, "source"); }

// Depth-first towards the parents; the last-listed parent is explored first. The store is
// read one record at a time, live.
NodeResult get_lineage(LineageRequest request) {
  Array ancestry;
  Array chain;
  std::vector<std::string> stack{request.data_id};
  std::unordered_set<std::string> visited{request.data_id};
  while (!stack.empty()) {
    std::string id = std::move(stack.back());
    stack.pop_back();
    std::optional<LineageRecord> record = lineage_store().get(id);
    if (!record) continue;
    if (id != request.data_id) ancestry.push_back(Value::from_str(id));
    chain.push_back(Value(ValueMap{{"data_id", Value::from_str(id)},
                                   {"source_ids", Value(text_array(record->source_ids))},
                                   {"transform_type", Value::from_string(std::move(record->transform_type))}}));
    for (std::string& parent : record->source_ids)
      if (visited.insert(parent).second) stack.push_back(std::move(parent));
  }
  return lineage_output(std::move(request.data_id), std::move(ancestry), {}, std::move(chain));
}

// Depth-first towards the children over one snapshot of the store's edges.
NodeResult get_impact(LineageRequest request) {
  std::vector<std::pair<std::string, std::vector<std::string>>> edges;
  auto scan = lineage_store().scan(
      [](const std::string& id, const LineageRecord& record) -> std::optional<std::pair<std::string, std::vector<std::string>>> {
        return std::pair{id, record.source_ids};
      });
  while (auto edge = scan.next()) edges.push_back(std::move(*edge));

  Array descendants;
  std::vector<std::string> stack{request.data_id};
  std::unordered_set<std::string> visited{request.data_id};
  while (!stack.empty()) {
    const std::string parent = std::move(stack.back());
    stack.pop_back();
    for (const auto& [child, parents] : edges) {
      if (visited.contains(child) || std::find(parents.begin(), parents.end(), parent) == parents.end()) continue;
      visited.insert(child);
      descendants.push_back(Value::from_str(child));
      stack.push_back(child);
    }
  }
  return lineage_output(std::move(request.data_id), {}, std::move(descendants), {});
}

async::Task<NodeResult> execute_lineage(ValueMap inputs) {
  static constexpr std::array<std::string_view, 4> kLineageOperations{"record_transform", "record_source",
                                                                      "get_lineage", "get_impact"};
  VERIDED_CO_TRY(operation, node_config::required_word(inputs, "operation", kLineageOperations));
  LineageRequest request = read_request(inputs);
  const std::string_view op = kLineageOperations[*operation];
  if (op == "record_transform") co_return record_transform(std::move(request));
  if (op == "record_source") co_return record_source(std::move(request));
  if (op == "get_lineage") co_return get_lineage(std::move(request));
  if (op == "get_impact") co_return get_impact(std::move(request));
  co_return std::unexpected(NodeError::invalid_input(
      "operation", "record_transform, record_source, get_lineage, or get_impact", std::string(op)));
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> data_lineage_factory() {
  return builtin::function_node_factory(
      catalogue::row(kLineageType, "enterprise"),
      {lineage_inputs(builtin::Describe::No), lineage_outputs(builtin::Describe::No)},
      {lineage_inputs(builtin::Describe::Yes), lineage_outputs(builtin::Describe::Yes)}, execute_lineage);
}

void register_data_lineage_node(workflow::NodeRegistry& registry) {
  (void)registry.register_factory(data_lineage_factory());
}

}  // namespace verided::nodes::enterprise
