// The composer's plan: named nodes, each carrying out one subtask of the decomposed
// objective, joined by typed dependency edges. Plain values with one JSON form (members in
// declaration order); a node's designed agent specification lives only in memory and is
// neither written nor read.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/error.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"

namespace verided::pellix::agents {

// Designed by the planning engines; the composer copies one to each node it builds.
struct DesignedAgentSpec;

enum class ComposedEdgeType : std::uint8_t {
  DataDependency,        // the output of "from" flows into the input of "to"
  CompletionDependency,  // "to" waits for "from" to finish; no data flows
};
inline constexpr std::array<std::string_view, 2> kComposedEdgeTypeNames = {"data_dependency",
                                                                           "completion_dependency"};
// "data_dependency" or "completion_dependency".
std::string_view edge_type_name(ComposedEdgeType type);

struct ComposedNode {
  std::string node_id;
  std::uint64_t subtask_index = 0;  // into the decomposition's subtask list
  std::string description;
  bool optional = false;  // a failure does not block the plan
  // Shared with the composer that designed it; none for a node read from JSON.
  std::shared_ptr<const DesignedAgentSpec> agent_spec;

  friend bool operator==(const ComposedNode&, const ComposedNode&) = default;
  static constexpr auto json_record() {
    using R = ComposedNode;
    namespace j = core::json;
    return j::record<R>("ComposedNode", j::required("node_id", &R::node_id),
                        j::with_reader(j::required("subtask_index", &R::subtask_index), &j::read_usize),
                        j::required("description", &R::description), j::required("optional", &R::optional));
  }
};

struct ComposedEdge {
  std::string from;  // whose output or completion is awaited
  std::string to;    // the node that waits
  ComposedEdgeType edge_type = ComposedEdgeType::DataDependency;

  friend bool operator==(const ComposedEdge&, const ComposedEdge&) = default;
  static constexpr auto json_record() {
    using R = ComposedEdge;
    namespace j = core::json;
    return j::record<R>("ComposedEdge", j::required("from", &R::from), j::required("to", &R::to),
                        j::required("edge_type", &R::edge_type));
  }
};

struct ComposedPlan {
  std::string name;
  std::vector<ComposedNode> nodes;
  std::vector<ComposedEdge> edges;

  std::string to_json() const;
  static Result<ComposedPlan, core::json::Error> from_json(std::string_view text);
  friend bool operator==(const ComposedPlan&, const ComposedPlan&) = default;
  static constexpr auto json_record() {
    using R = ComposedPlan;
    namespace j = core::json;
    return j::record<R>("ComposedPlan", j::required("name", &R::name), j::required("nodes", &R::nodes),
                        j::required("edges", &R::edges));
  }
};

void write_json(std::string& out, ComposedEdgeType type);
void write_json(std::string& out, const ComposedNode& node);
void write_json(std::string& out, const ComposedEdge& edge);
void write_json(std::string& out, const ComposedPlan& plan);

}  // namespace verided::pellix::agents

namespace verided::core::json {

template <>
struct EnumNames<pellix::agents::ComposedEdgeType> {
  static constexpr auto kNames = pellix::agents::kComposedEdgeTypeNames;
};

}  // namespace verided::core::json
