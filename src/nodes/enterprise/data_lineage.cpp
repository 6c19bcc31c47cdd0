// DataLineageNode: one lineage record per data entity in a process-wide store, and two
// depth-first walks over it: towards the parents (ancestry and the chain of transforms) and
// towards the children (impact). Both walks keep a visited set, so cycles end them.
#include <algorithm>
#include <unordered_set>

#include "core/result_try.hpp"
#include "core/sharded_map.hpp"
#include "core/uuid.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/enterprise/enterprise_nodes.hpp"
#include "nodes/function_node.hpp"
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

// The name under which data_lineage_factory looks up this node's catalogue row.
constexpr std::string_view kLineageType = "DataLineageNode";

// One entry of the store, kept under its own data_id. It knows its parents but not its children,
// so finding children means searching the records of other entities.
struct LineageRecord {
  std::string data_id;
  // Empty when written by record_source, at least one id when written by record_transform. An id
  // listed here need not have a record of its own.
  std::vector<std::string> source_ids;
  std::string transform_type;
  core::json::Json metadata;  // stored, never returned
  std::uint64_t timestamp = 0;
};

// The static is built on the first call and then shared by every node instance in the process, so
// a record written by one run is seen by later ones.
core::ShardedMap<LineageRecord>& lineage_store() {
  static core::ShardedMap<LineageRecord> store;
  return store;
}

// The enumerators must stay in the order of `words` in lineage_settings, because execute_lineage
// casts the chosen word's value straight to this type: "get_lineage" is the third word, so
// GetLineage has to be 2.
enum class LineageOperation { RecordTransform, RecordSource, GetLineage, GetImpact };

const workflow::NodeSettings& lineage_settings() {
  using settings::SettingKind;
  static const workflow::NodeSettings declared{{
      {.key = "operation",
       .kind = SettingKind::Word,
       .description = "Operation: record_transform, record_source, get_lineage, get_impact",
       .required = true,
       .words = {"record_transform", "record_source", "get_lineage", "get_impact"}},
      {.key = "data_id", .kind = SettingKind::Text, .description = "Data entity identifier"},
      {.key = "source_ids", .kind = SettingKind::Texts, .description = "Parent data entity IDs"},
      {.key = "transform_type",
       .kind = SettingKind::Text,
       .description = "Type of transformation applied",
       .default_value = Value::from_str("unknown")},
      {.key = "metadata", .kind = SettingKind::Object, .description = "Additional metadata"},
  }};
  return declared;
}

// Every operation fills all four outputs through lineage_output; a list the operation does not
// compute comes back as an empty array.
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

LineageRequest read_request(const settings::Values& now, const ValueMap& inputs) {
  LineageRequest request;
  // Without a data_id a fresh UUID stands in. When recording, that names a new entity, and the
  // caller learns the id from lineage_id; for the two walks it matches nothing in the store, so
  // their lists come back empty.
  request.data_id = now.has("data_id") ? now.text("data_id").str() : core::Uuid::new_v4().to_string();
  if (now.has("source_ids")) request.source_ids = now.texts("source_ids");
  // Read without a has() check because the setting declares the default "unknown".
  request.transform_type = now.text("transform_type").str();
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

// Parents and transform type come as separate arguments, not from the request, so that
// record_source can put its own fixed values in their place.
ValueMap store_record(LineageRequest request, std::vector<std::string> parents, std::string transform_type) {
  // The output needs its own copy, since the request is used up below. In the insert call
  // request.data_id is copied both times: the order in which arguments are evaluated is not fixed,
  // so moving it for the key could leave the record with an emptied id.
  std::string data_id = request.data_id;
  lineage_store().insert(request.data_id, LineageRecord{request.data_id, std::move(parents), std::move(transform_type),
                                                        std::move(request.metadata), node_util::unix_now()});
  return lineage_output(std::move(data_id), {}, {}, {});
}

NodeResult record_transform(LineageRequest request) {
  // Checked before anything is written, so a refused request leaves the store as it was.
  if (request.source_ids.empty())
    return std::unexpected(NodeError::invalid_input("source_ids", "non-empty array of source IDs", "empty array"));
  // Both members are moved into locals first. Moving them in the same call as the request itself
  // would depend on argument order and could read members already moved away.
  auto parents = std::move(request.source_ids);
  auto transform = std::move(request.transform_type);
  return store_record(std::move(request), std::move(parents), std::move(transform));
}

// Any source_ids or transform_type in the request are dropped: a source has no parents, so a walk
// towards the ancestors ends at it.
NodeResult record_source(LineageRequest request) { return store_record(std::move(request), {}, "source"); }

// Depth-first towards the parents; the last-listed parent is explored first. The store is
// read one record at a time, live.
NodeResult get_lineage(LineageRequest request) {
  Array ancestry;
  Array chain;
  std::vector<std::string> stack{request.data_id};
  // An id is marked when it is pushed, not when it is popped, so a parent shared by two records is
  // on the stack only once. The starting id is marked from the outset and is never pushed again.
  std::unordered_set<std::string> visited{request.data_id};
  // Example: D has sources B and C, and both of these have source A. D is popped first and pushes
  // B and C; C is popped next and pushes A; then come A and B, whose parent A is already visited.
  // The ancestry is C, A, B and the chain is D, C, A, B.
  while (!stack.empty()) {
    std::string id = std::move(stack.back());
    stack.pop_back();
    std::optional<LineageRecord> record = lineage_store().get(id);
    // An id without a record appears in neither list; it shows up only among the source_ids of its
    // child in the chain. If the starting id has no record, both lists are empty.
    if (!record) continue;
    // The starting id opens the chain but is not its own ancestor.
    if (id != request.data_id) ancestry.push_back(Value::from_str(id));
    // The source ids must be copied out here, before the loop below moves them onto the stack.
    chain.push_back(Value(ValueMap{{"data_id", Value::from_str(id)},
                                   {"source_ids", Value(text_array(record->source_ids))},
                                   {"transform_type", Value::from_string(std::move(record->transform_type))}}));
    // The set takes a copy of the id before the string is moved to the stack; the other way round
    // it would mark an emptied string as visited.
    for (std::string& parent : record->source_ids)
      if (visited.insert(parent).second) stack.push_back(std::move(parent));
  }
  return lineage_output(std::move(request.data_id), std::move(ancestry), {}, std::move(chain));
}

// Depth-first towards the children over one snapshot of the store's edges.
NodeResult get_impact(LineageRequest request) {
  // Each pair is a child id and its parents. The walk searches this list once per popped id, so
  // its cost grows with records times descendants.
  std::vector<std::pair<std::string, std::vector<std::string>>> edges;
  auto scan = lineage_store().scan(
      [](const std::string& id, const LineageRecord& record) -> std::optional<std::pair<std::string, std::vector<std::string>>> {
        return std::pair{id, record.source_ids};
      });
  while (auto edge = scan.next()) edges.push_back(std::move(*edge));

  Array descendants;
  std::vector<std::string> stack{request.data_id};
  std::unordered_set<std::string> visited{request.data_id};
  // Example with edges B from A, C from A and D from B, in that order, starting at A: A yields B
  // and C, C yields nothing, B yields D, so descendants is B, C, D. Children are listed when
  // found, not when popped.
  while (!stack.empty()) {
    const std::string parent = std::move(stack.back());
    stack.pop_back();
    for (const auto& [child, parents] : edges) {
      // The starting id counts as visited, so it is not listed as its own descendant even when a
      // cycle leads back to it.
      if (visited.contains(child) || std::find(parents.begin(), parents.end(), parent) == parents.end()) continue;
      visited.insert(child);
      descendants.push_back(Value::from_str(child));
      // Pushed as a copy, because the edge list is read again for every later parent.
      stack.push_back(child);
    }
  }
  return lineage_output(std::move(request.data_id), {}, std::move(descendants), {});
}

NodeResult run_lineage(LineageOperation operation, LineageRequest request) {
  switch (operation) {
    case LineageOperation::RecordTransform: return record_transform(std::move(request));
    case LineageOperation::RecordSource: return record_source(std::move(request));
    case LineageOperation::GetLineage: return get_lineage(std::move(request));
    // Leaves the switch for the return below it, so every path through the function returns a
    // result.
    case LineageOperation::GetImpact: break;
  }
  return get_impact(std::move(request));
}

async::Task<NodeResult> execute_lineage(const settings::Values&, settings::Values now, ValueMap inputs) {
  co_return run_lineage(static_cast<LineageOperation>(now.word("operation")), read_request(now, inputs));
}

}  // namespace

std::unique_ptr<workflow::NodeFactory> data_lineage_factory() {
  return builtin::declared_function_factory(catalogue::row(kLineageType, "enterprise"), lineage_settings(),
                                                 &lineage_outputs, &execute_lineage);
}

void register_data_lineage_node(workflow::NodeRegistry& registry) {
  (void)registry.register_factory(data_lineage_factory());
}

}  // namespace verided::nodes::enterprise
