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
#include "nodes/edge/internal/settled_node.hpp"
#include "nodes/edge/text_array.hpp"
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

enum class Operation { CreateCluster, Join, Leave, ElectLeader, GetLeader, GetMembers, CheckQuorum };

// The quorum is a share of the members in (0, 1], an Integer 1 included.
const workflow::NodeSettings& coordination_settings() {
  using settings::SettingKind;
  using settings::SettingRead;
  static const workflow::NodeSettings declared{{
      {.key = "operation",
       .kind = SettingKind::Word,
       .description = "Operation to perform",
       .required = true,
       .words = {"create_cluster", "join", "leave", "elect_leader", "get_leader", "get_members", "check_quorum"}},
      {.key = "cluster_id", .kind = SettingKind::Text, .description = "Cluster identifier"},
      {.key = "member_id", .kind = SettingKind::Text, .description = "Member identifier"},
      {.key = "members", .kind = SettingKind::Texts, .description = "Initial members for create_cluster"},
      {.key = "quorum_fraction",
       .kind = SettingKind::Number,
       .read = SettingRead::Construction,
       .description = "Share of the members a quorum needs",
       .default_value = Value(kDefaultQuorumFraction),
       .min_number = 0.0,
       .max_number = 1.0,
       .above_min = true},
  }};
  return declared;
}

std::vector<workflow::ParamDef> outputs(builtin::Describe d) {
  if (d == builtin::Describe::No)
    return builtin::make_params({{"leader", K::String}, {"has_quorum", K::Boolean}, {"success", K::Boolean}}, d);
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

NodeError not_found(const std::string& id) { return NodeError::execution_failed("cluster '" + id + "' not found"); }

NodeResult create_cluster(const std::string& id, const settings::Values& now) {
  std::vector<std::string> given = now.has("members") ? now.texts("members") : std::vector<std::string>{};
  ClusterRecord record{id, std::move(given), std::nullopt, 0, node_util::unix_now()};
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

NodeResult membership(const std::string& id, const settings::Values& now, bool joining) {
  VERIDED_TRY(given_member, required_text(now, "member_id"));
  const std::string& member = *given_member;
  auto count = change_members(id, [&](ClusterRecord& record) {
    auto& list = record.members;
    if (joining) {
      if (std::ranges::find(list, member) == list.end()) list.push_back(member);
      return;
    }
    std::erase(list, member);
    if (record.leader == member) record.leader.reset();
  });
  if (!count) return std::unexpected(std::move(count.error()));
  return ValueMap{{"cluster_id", Value(id)},
                  {"member_id", Value(member)},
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

NodeResult read_operation(Operation operation, const std::string& id, double fraction) {
  VERIDED_TRY(record, snapshot(id));
  if (operation == Operation::GetLeader)
    return ValueMap{{"cluster_id", Value(id)},
                    {"leader", record->leader ? Value(*record->leader) : Value()},
                    {"success", true},
                    {"message", "Leader retrieved"}};
  if (operation == Operation::GetMembers)
    return ValueMap{{"cluster_id", Value(id)},
                    {"members", text_array(record->members)},
                    {"success", true},
                    {"message", "Members retrieved"}};
  return check_quorum(*record, fraction);
}

NodeResult run(const double& fraction, const settings::Values& now, const ValueMap&) {
  VERIDED_TRY(given_id, required_text(now, "cluster_id"));
  const std::string& id = *given_id;
  switch (const auto operation = static_cast<Operation>(now.word("operation"))) {
    case Operation::CreateCluster:
      return create_cluster(id, now);
    case Operation::Join:
    case Operation::Leave:
      return membership(id, now, operation == Operation::Join);
    case Operation::ElectLeader:
      return elect_leader(id);
    default:
      return read_operation(operation, id, fraction);
  }
}

Result<double, NodeError> settle_fraction(const settings::Values& made, const ValueMap&) {
  return made.number("quorum_fraction");
}

}  // namespace coordination

std::unique_ptr<workflow::NodeFactory> edge_coordination_factory() {
  using namespace coordination;
  return settled_node_factory<double>({kType, &coordination_settings(), &outputs, &settle_fraction}, &run);
}

}  // namespace verided::nodes::edge
