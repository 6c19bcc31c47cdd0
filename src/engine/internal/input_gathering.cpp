/*
 * Works out the values a node starts with, refuses run inputs that no root accepts, and detects a
 * node cut off because its sources were all skipped. Nothing is kept between calls: each answer
 * comes from the workflow's connections and the tables passed in. Outputs and skips must therefore
 * be recorded for a node's sources before that node is asked about. The refusal looks only at the
 * workflow and the run inputs, so it needs no run tables.
 */
#include "engine/internal/input_gathering.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/nearest_name.hpp"
#include "workflow/node_settings.hpp"

namespace verided::engine {

namespace {

// Gives nullopt when the workflow has no cycle groups or the index is out of range, so acyclic
// workflows need no special case in the callers.
std::optional<std::uint32_t> cycle_of(const workflow::Workflow& workflow, workflow::NodeIndex node) {
  const auto& c = workflow.condensation();
  if (!c || c->cycle_groups.empty() || node >= c->cycle_of_node.size()) return std::nullopt;
  return c->cycle_of_node[node];
}

// The names a node takes: its declared inputs, then the configuration keys not among them.
std::vector<std::string> declared_names(const std::vector<workflow::ParamDef>& inputs,
                                        const std::vector<workflow::ParamDef>& config) {
  std::vector<std::string> names;
  for (const auto& p : inputs) names.push_back(p.name.str());
  for (const auto& p : config)
    if (std::ranges::find(names, p.name.view()) == names.end()) names.push_back(p.name.str());
  return names;
}

// Returns an owned copy, so the suggestion stays valid after the caller moves `names` away.
std::optional<std::string> nearest_of(std::string_view unknown, const std::vector<std::string>& names) {
  const std::vector<std::string_view> known(names.begin(), names.end());
  const auto nearest = core::nearest_names(unknown, known, 1);
  if (nearest.empty()) return std::nullopt;
  return std::string(nearest.front());
}

// The length test demands at least one character between the underscores: "__a__" (5) is reserved,
// while "____" (4) is not, although it passes both the prefix and suffix tests.
bool reserved_run_key(std::string_view key) {
  return key.size() > 4 && key.starts_with("__") && key.ends_with("__");
}

// Whether a node without connections takes whatever reaches it, as its own run-time check
// lets it: its type takes any key, its configuration opts out, or it declares no inputs.
bool root_takes_any_key(const workflow::Workflow& workflow, workflow::NodeIndex i) {
  return workflow.node_takes_any_key(i) || workflow::opts_out_of_key_check(workflow.node_config(i)) ||
         workflow.node(i).input_params().empty();
}

}  // namespace

// `unknown` must not be empty, since its first element picks the suggestion. That happens before
// both vectors are moved into the error.
workflow::NodeError undeclared_keys(std::string_view type_name, std::vector<std::string> unknown,
                                    const std::vector<workflow::ParamDef>& inputs,
                                    const std::vector<workflow::ParamDef>& config) {
  std::vector<std::string> names = declared_names(inputs, config);
  std::optional<std::string> suggestion = nearest_of(unknown.front(), names);
  return workflow::NodeError::unknown_parameters(std::string(type_name), std::move(unknown), std::move(names),
                                                 std::move(suggestion));
}

std::optional<RuntimeError> refuse_undeclared_run_inputs(const workflow::Workflow& workflow,
                                                         const core::ValueMap& workflow_inputs) {
  if (workflow_inputs.empty()) return std::nullopt;
  std::vector<workflow::NodeIndex> roots;
  for (workflow::NodeIndex i = 0; i < workflow.node_count(); ++i) {
    if (!workflow.incoming(i).empty()) continue;
    // One such root is enough to accept every run input, so the keys are not examined at all.
    if (root_takes_any_key(workflow, i)) return std::nullopt;
    roots.push_back(i);
  }
  if (roots.empty()) return std::nullopt;
  std::vector<std::string> unknown;
  for (const auto& [key, value] : workflow_inputs) {
    if (reserved_run_key(key.view())) continue;
    const auto named = [&](const workflow::ParamDef& p) { return p.name == key; };
    // A key passes if a single root declares it, as an input or as a configuration key; the other
    // roots need not know it.
    const bool taken = std::ranges::any_of(roots, [&](workflow::NodeIndex i) {
      return std::ranges::any_of(workflow.node(i).input_params(), named) ||
             std::ranges::any_of(workflow.node_config_params(i), named);
    });
    if (!taken) unknown.push_back(key.str());
  }
  if (unknown.empty()) return std::nullopt;
  // Named after the root whose declared name is nearest the first unknown key (the first root
  // when none is near).
  workflow::NodeIndex named = roots.front();
  // Starts at the largest value so that any suggestion beats it. The strict comparison below keeps
  // the earlier root on a tie: distances 2, 1, 1 choose the second root.
  std::size_t best = static_cast<std::size_t>(-1);
  for (const workflow::NodeIndex i : roots) {
    const auto names = declared_names(workflow.node(i).input_params(), workflow.node_config_params(i));
    if (auto near = nearest_of(unknown.front(), names)) {
      const std::size_t distance = core::edit_distance(unknown.front(), *near);
      if (distance < best) {
        best = distance;
        named = i;
      }
    }
  }
  return RuntimeError::node_failed(
      workflow.node_id(named).str(),
      undeclared_keys(workflow.node(named).type_name(), std::move(unknown), workflow.node(named).input_params(),
                      workflow.node_config_params(named)));
}

core::ValueMap gather_node_inputs(const workflow::Workflow& workflow, workflow::NodeIndex node, const OutputSlots& outputs,
                            const core::ValueMap& workflow_inputs, bool in_cycle_precedence) {
  core::ValueMap inputs;
  if (node >= workflow.node_count()) return inputs;
  // Configuration goes in first, as the defaults that run inputs or connection values of the same
  // name then replace.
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
        // Decided by the connection alone, not by whether its source has produced a value yet.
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
    // An empty slot means the source has not completed; whatever the input already holds stays.
    if (conn.source >= outputs.size() || !outputs[conn.source]) continue;
    // If A, declared before B, feeds the same input, B's 2 goes in first and A's 1 replaces it;
    // without a value from A, 2 remains.
    if (const core::Value* v = outputs[conn.source]->find(conn.source_output.view())) inputs.insert(conn.target_input, *v);
  }
  return inputs;
}

std::optional<std::string> transitive_gate_source(const workflow::Workflow& workflow, workflow::NodeIndex node, const SkipTable& skipped) {
  if (node >= workflow.node_count()) return std::nullopt;
  auto incoming = workflow.incoming(node);
  // A root has no route that could be skipped, so it is never gated.
  if (incoming.empty() || skipped.empty()) return std::nullopt;
  for (const auto& conn : incoming) {
    if (conn.source >= workflow.node_count()) return std::nullopt;
    // A single source that is not skipped keeps the node live.
    if (!skipped.contains(workflow.node_id(conn.source).view())) return std::nullopt;
  }
  return workflow.node_id(incoming.front().source).str();
}

}  // namespace verided::engine
