#include "engine/internal/input_gathering.hpp"

#include <unordered_set>

namespace verided::engine {

namespace {

std::optional<std::uint32_t> cycle_of(const workflow::Workflow& workflow, workflow::NodeIndex node) {
  const auto& c = workflow.condensation();
  if (!c || c->cycle_groups.empty() || node >= c->cycle_of_node.size()) return std::nullopt;
  return c->cycle_of_node[node];
}

}  // namespace

core::ValueMap gather_node_inputs(const workflow::Workflow& workflow, workflow::NodeIndex node, const OutputSlots& outputs,
                            const core::ValueMap& workflow_inputs, bool in_cycle_precedence) {
  core::ValueMap inputs;
  if (node >= workflow.node_count()) return inputs;
  if (const core::ValueMap& config = workflow.node_config(node); !config.empty()) inputs = config;
  auto incoming = workflow.incoming(node);
  if (incoming.empty()) {
    for (const auto& [key, value] : workflow_inputs) inputs.insert(key, value);
    return inputs;  // nothing flows in
  }
  std::optional<std::uint32_t> group;
  std::unordered_set<std::string_view> fed_from_cycle;
  if (in_cycle_precedence) {
    group = cycle_of(workflow, node);
    if (group) {
      for (const auto& conn : incoming) {
        if (cycle_of(workflow, conn.source) == group) fed_from_cycle.insert(conn.target_input.view());
      }
    }
  }
  // Newest first, each insertion replacing the last: the earliest-declared connection whose
  // source produced the value is the one that stays.
  for (const auto& conn : incoming) {
    if (conn.source >= workflow.node_count()) continue;
    if (group && cycle_of(workflow, conn.source) != group && fed_from_cycle.contains(conn.target_input.view())) {
      continue;
    }
    if (conn.source >= outputs.size() || !outputs[conn.source]) continue;
    if (const core::Value* v = outputs[conn.source]->find(conn.source_output.view())) inputs.insert(conn.target_input, *v);
  }
  return inputs;
}

std::optional<std::string> transitive_gate_source(const workflow::Workflow& workflow, workflow::NodeIndex node, const SkipTable& skipped) {
  if (node >= workflow.node_count()) return std::nullopt;
  auto incoming = workflow.incoming(node);
  if (incoming.empty() || skipped.empty()) return std::nullopt;
  for (const auto& conn : incoming) {
    if (conn.source >= workflow.node_count()) return std::nullopt;
    if (!skipped.contains(workflow.node_id(conn.source).view())) return std::nullopt;
  }
  return workflow.node_id(incoming.front().source).str();
}

}  // namespace verided::engine
