#include "pellix/topo_sort.hpp"

#include <deque>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

namespace verided::pellix {

Result<Levels, llm::AgentError> topological_levels(const DependencyGraph& graph) {
  std::unordered_set<std::string_view> nodes;
  nodes.reserve(graph.size());
  for (const auto& [name, _] : graph) nodes.insert(name);
  std::unordered_map<std::string_view, std::size_t> in_degree;
  in_degree.reserve(graph.size());
  for (std::string_view name : nodes) in_degree.emplace(name, 0);
  std::unordered_map<std::string_view, std::vector<std::string_view>> dependents;
  for (const auto& [name, prerequisites] : graph) {
    for (const std::string& p : prerequisites) {
      if (!nodes.contains(p)) continue;
      dependents[p].push_back(name);
      ++in_degree[name];
    }
  }
  std::deque<std::string_view> queue;
  for (const auto& [name, degree] : in_degree) {
    if (degree == 0) queue.push_back(name);
  }
  Levels levels;
  std::size_t processed = 0;
  while (!queue.empty()) {
    const std::size_t size = queue.size();
    std::vector<std::string> level;
    level.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
      const std::string_view name = queue.front();
      queue.pop_front();
      level.emplace_back(name);
      ++processed;
      auto it = dependents.find(name);
      if (it == dependents.end()) continue;
      for (std::string_view dependent : it->second) {
        if (--in_degree[dependent] == 0) queue.push_back(dependent);
      }
    }
    levels.push_back(std::move(level));
  }
  if (processed != nodes.size()) return unexpected(llm::AgentError::configuration(std::string(kCircularDependency)));
  return levels;
}

std::vector<l3::ValidationError> validate_plan(const l3::Plan& plan) {
  std::vector<l3::ValidationError> errors;
  auto add = [&](std::string_view code, std::string message) { errors.push_back({std::string(code), std::move(message)}); };
  if (plan.nodes.empty()) {
    add("INV-PLAN-05", "plan must have at least one node");
    return errors;
  }
  for (const l3::PlanEdge& e : plan.edges) {
    if (e.from == e.to) add("INV-PLAN-01", fmt::format("self-edge detected: {} -> {}", e.from, e.to));
  }
  for (const l3::PlanEdge& e : plan.edges) {
    if (!plan.nodes.contains(e.from)) add("INV-PLAN-02", "edge references non-existent source node: " + e.from);
    if (!plan.nodes.contains(e.to)) add("INV-PLAN-02", "edge references non-existent target node: " + e.to);
  }
  for (const auto& [id, node] : plan.nodes) {
    for (const auto& [input, source] : node.input_mapping) {
      if (!plan.nodes.contains(source.source_node)) {
        add("INV-PLAN-02", fmt::format("node {} input_mapping '{}' references non-existent source node: {}", id, input,
                                       source.source_node));
        continue;
      }
      bool has_edge = false;
      for (const l3::PlanEdge& e : plan.edges) {
        if (e.from == source.source_node && e.to == id && l3::is_dependency(e.edge_type)) {
          has_edge = true;
          break;
        }
      }
      if (!has_edge) {
        add("INV-PLAN-02", fmt::format("node {} input_mapping '{}' from '{}' has no Data/CompletionDependency edge",
                                       id, input, source.source_node));
      }
    }
  }
  // Every edge type takes part, so a cycle through co-start edges is reported too.
  DependencyGraph graph;
  graph.reserve(plan.nodes.size());
  for (const auto& [id, _] : plan.nodes) graph.emplace(id, std::vector<std::string>{});
  for (const l3::PlanEdge& e : plan.edges) {
    if (plan.nodes.contains(e.from) && plan.nodes.contains(e.to)) graph[e.to].push_back(e.from);
  }
  if (!topological_levels(graph)) add("INV-PLAN-01", "cycle detected in plan DAG");
  std::unordered_set<std::string_view> targets;
  std::unordered_set<std::string_view> sources;
  for (const l3::PlanEdge& e : plan.edges) {
    if (!l3::is_dependency(e.edge_type)) continue;
    targets.insert(e.to);
    sources.insert(e.from);
  }
  auto covers_every_node = [&](const std::unordered_set<std::string_view>& set) {
    if (set.empty()) return false;
    for (const auto& [id, _] : plan.nodes) {
      if (!set.contains(id)) return false;
    }
    return true;
  };
  if (covers_every_node(targets)) {
    add("INV-PLAN-03", "no root node found: every node has incoming Data/Completion edges");
  }
  if (covers_every_node(sources)) {
    add("INV-PLAN-04", "no leaf node found: every node has outgoing Data/Completion edges");
  }
  return errors;
}

Result<Levels, llm::AgentError> execution_levels(const DependencyGraph& dependencies,
                                                 const std::vector<std::string>& selected) {
  const std::unordered_set<std::string_view> chosen(selected.begin(), selected.end());
  DependencyGraph graph;
  for (const std::string& name : selected) {
    std::vector<std::string> kept;
    if (auto it = dependencies.find(name); it != dependencies.end()) {
      for (const std::string& d : it->second) {
        if (chosen.contains(d)) kept.push_back(d);
      }
    }
    graph.insert_or_assign(name, std::move(kept));
  }
  return topological_levels(graph);
}

}  // namespace verided::pellix
