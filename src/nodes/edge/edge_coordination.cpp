// EdgeCoordinationNode: named clusters of edge members shared by every node of the process,
// with membership changes, a deterministic leader election and a quorum test. Every change
// to a cluster is one read-modify-write under its shard's write lock.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/result_try.hpp"
#include "core/saturating.hpp"
#include "core/sharded_map.hpp"
#include "nodes/builtin_node.hpp"
#include "nodes/catalogue.hpp"
#include "nodes/edge/edge_nodes.hpp"
#include "nodes/edge/internal/edge_readings.hpp"
#include "nodes/edge/text_array.hpp"
#include "nodes/node_config.hpp"
#include "nodes/node_util.hpp"

namespace verided::nodes::edge {

namespace coordination {

using core::Value;
using core::ValueMap;
using workflow::NodeError;
using workflow::NodeResult;
using K = workflow::ParamType::Kind;

constexpr std::string_view kType = "EdgeCoordinationNode";
constexpr double kDefaultQuorumFraction = 0.5;

struct ClusterRecord {
  std::string cluster_id;
  std::vector<std::string> members;
  std::optional<std::string> leader;
  std::uint64_t last_election = 0;
  std::uint64_t created_at = 0;
};

// Process-wide: clusters outlive the nodes and workflows that made them.
core::ShardedMap<ClusterRecord>& cluster_table() {
  static core::ShardedMap<ClusterRecord> table;
  return table;
}

std::vector<workflow::ParamDef> inputs(builtin::Describe d) {
  return builtin::make_params({{"operation", K::String, true, std::nullopt, "Operation to perform"},
                               {"cluster_id", K::String, false, std::nullopt, "Cluster identifier"},
                               {"member_id", K::String, false, std::nullopt, "Member identifier"},
                               {"members", workflow::ParamType::array_of(K::String), false, std::nullopt,
                                "Initial members for create_cluster"}},
                              d);
}

std::vector<workflow::ParamDef> outputs(builtin::Describe d) {
  return builtin::make_params({{"cluster_id", K::String, false, std::nullopt, "Cluster identifier"},
                               {"leader", K::String, false, std::nullopt, "Current leader"},
                               {"members", workflow::ParamType::array_of(K::String), false, std::nullopt,
                                "Cluster members"},
                               {"has_quorum", K::Boolean, false, std::nullopt, "Whether cluster has quorum"},
                               {"success", K::Boolean, false, std::nullopt, "Operation success"},
                               {"message", K::String, false, std::nullopt, "Result message"},
                               {"member_id", K::String, false, std::nullopt, "Member that joined or left"},
                               {"member_count", K::Integer, false, std::nullopt, "Number of members"}},
                              d);
}

std::vector<workflow::ParamDef> registered_inputs() {
  return builtin::make_params({{"operation", K::String, true},
                               {"cluster_id", K::String},
                               {"member_id", K::String}},
                              builtin::Describe::No);
}

std::vector<workflow::ParamDef> registered_outputs() {
  return builtin::make_params({{"leader", K::String}, {"has_quorum", K::Boolean}, {"success", K::Boolean}},
                              builtin::Describe::No);
}

std::vector<std::string> string_members(const ValueMap& inputs) {
  std::vector<std::string> members;
  if (const core::Array* given = node_config::find_array(inputs, "members")) {
    for (const Value& v : *given)
      if (v.is_string()) members.push_back(v.as_string().str());
  }
  return members;
}

NodeError not_found(const std::string& id) { return NodeError::execution_failed("cluster '" + id + "' not found"); }

NodeResult create_cluster(const std::string& id, const ValueMap& inputs) {
  ClusterRecord record{id, string_members(inputs), std::nullopt, 0, node_util::unix_now()};
  Value members = text_array(record.members);
  cluster_table().insert(id, std::move(record));
  return ValueMap{{"cluster_id", Value(id)},
                  {"members", std::move(members)},
                  {"success", true},
                  {"message", "Cluster created successfully"}};
}

// Applies `change` to the member list under the write lock; the member count after it.
template <class Change>
Result<std::int64_t, NodeError> change_members(const std::string& id, Change change) {
  return cluster_table().update(id, [&](ClusterRecord* record) -> Result<std::int64_t, NodeError> {
    if (record == nullptr) return std::unexpected(not_found(id));
    change(*record);
    return static_cast<std::int64_t>(record->members.size());
  });
}

NodeResult membership(const std::string& id, const ValueMap& inputs, bool joining) {
  VERIDED_TRY(member, node_config::get_str(inputs, "member_id"));
  auto count = change_members(id, [&](ClusterRecord& record) {
    auto& list = record.members;
    if (joining) {
      if (std::ranges::find(list, *member) == list.end()) list.push_back(*member);
      return;
    }
    std::erase(list, *member);
    if (record.leader == *member) record.leader.reset();
  });
  if (!count) return std::unexpected(std::move(count.error()));
  return ValueMap{{"cluster_id", Value(id)},
                  {"member_id", Value(*member)},
                  {"member_count", *count},
                  {"success", true},
                  {"message", joining ? "Member joined cluster" : "Member left cluster"}};
}

NodeResult elect_leader(const std::string& id) {
  auto leader = cluster_table().update(id, [&](ClusterRecord* record) -> Result<std::optional<std::string>, NodeError> {
    if (record == nullptr) return std::unexpected(not_found(id));
    if (record->members.empty()) return std::optional<std::string>();
    // The smallest id in byte order, whatever the join order or the former leader.
    record->leader = *std::ranges::min_element(record->members);
    record->last_election = node_util::unix_now();
    return record->leader;
  });
  if (!leader) return std::unexpected(std::move(leader.error()));
  if (!leader->has_value())
    return ValueMap{{"cluster_id", Value(id)},
                    {"success", false},
                    {"message", "Cannot elect leader: no members in cluster"}};
  return ValueMap{{"cluster_id", Value(id)},
                  {"leader", Value(**leader)},
                  {"success", true},
                  {"message", "Leader elected successfully"}};
}

// A copy of the cluster taken under the read lock.
Result<ClusterRecord, NodeError> snapshot(const std::string& id) {
  auto copy = cluster_table().get(id);
  if (!copy) return std::unexpected(not_found(id));
  return std::move(*copy);
}

NodeResult check_quorum(const ClusterRecord& record, double fraction) {
  const auto total = static_cast<std::uint64_t>(record.members.size());
  const auto needed = core::saturating_cast<std::uint64_t>(std::ceil(static_cast<double>(total) * fraction));
  const bool has_quorum = total != 0 && total >= needed;
  return ValueMap{{"cluster_id", Value(record.cluster_id)},
                  {"has_quorum", has_quorum},
                  {"total_members", core::saturating_cast<std::int64_t>(static_cast<double>(total))},
                  {"quorum_needed", static_cast<std::int64_t>(std::min<std::uint64_t>(needed, INT64_MAX))},
                  {"success", true},
                  {"message", has_quorum ? "Cluster has quorum" : "Cluster does NOT have quorum"}};
}

NodeResult read_operation(const std::string& operation, const std::string& id, double fraction) {
  VERIDED_TRY(record, snapshot(id));
  if (operation == "get_leader")
    return ValueMap{{"cluster_id", Value(id)},
                    {"leader", record->leader ? Value(*record->leader) : Value()},
                    {"success", true},
                    {"message", "Leader retrieved"}};
  if (operation == "get_members")
    return ValueMap{{"cluster_id", Value(id)},
                    {"members", text_array(record->members)},
                    {"success", true},
                    {"message", "Members retrieved"}};
  return check_quorum(*record, fraction);
}

bool known_operation(std::string_view op) {
  for (std::string_view name :
       {"create_cluster", "join", "leave", "elect_leader", "get_leader", "get_members", "check_quorum"})
    if (op == name) return true;
  return false;
}

NodeResult run(const ValueMap& inputs, double fraction) {
  VERIDED_TRY(operation, readings::operation_name(inputs, {"create_cluster", "join", "leave", "elect_leader", "get_leader", "get_members", "check_quorum"}));
  if (!known_operation(*operation))
    return std::unexpected(NodeError::invalid_input(
        "operation", "create_cluster, join, leave, elect_leader, get_leader, get_members, check_quorum", *operation));
  VERIDED_TRY(id, node_config::get_str(inputs, "cluster_id"));
  if (*operation == "create_cluster") return create_cluster(*id, inputs);
  if (*operation == "join") return membership(*id, inputs, true);
  if (*operation == "leave") return membership(*id, inputs, false);
  if (*operation == "elect_leader") return elect_leader(*id);
  return read_operation(*operation, *id, fraction);
}

class EdgeCoordinationNode final : public builtin::BuiltinNode {
 public:
  explicit EdgeCoordinationNode(double fraction)
      : BuiltinNode(kType, inputs(builtin::Describe::Yes), outputs(builtin::Describe::Yes)), fraction_(fraction) {}

  async::Task<NodeResult> execute(ValueMap inputs, workflow::ExecutionContext) const override {
    co_return run(inputs, fraction_);
  }

 private:
  double fraction_;
};

// A share of the members in (0, 1], an Integer 1 included; another kind, or a share outside
// it, is refused rather than read as the default.
Result<double, NodeError> read_quorum_fraction(const ValueMap& config) {
  VERIDED_TRY(fraction, readings::float_or(config, "quorum_fraction", kDefaultQuorumFraction));
  if (!(*fraction > 0.0 && *fraction <= 1.0))
    return std::unexpected(NodeError::invalid_input("quorum_fraction", "a number above 0 and at most 1",
                                                    fmt::format("{}", *fraction)));
  return *fraction;
}

}  // namespace coordination

std::unique_ptr<workflow::NodeFactory> edge_coordination_factory() {
  auto metadata = catalogue::metadata(catalogue::row(coordination::kType, "edge"), coordination::registered_inputs(), coordination::registered_outputs());
  return std::make_unique<catalogue::Factory>(
      std::move(metadata), [](core::ValueMap config) -> Result<std::unique_ptr<workflow::Node>, workflow::NodeError> {
        VERIDED_TRY(fraction, coordination::read_quorum_fraction(config));
        return std::make_unique<coordination::EdgeCoordinationNode>(*fraction);
      });
}

}  // namespace verided::nodes::edge
