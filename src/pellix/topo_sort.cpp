/*
 * Orders dependency graphs into levels and checks plans for structural errors. Both use Kahn's
 * algorithm: nodes with no unmet prerequisites are removed, which frees their dependents, and
 * nodes that are never freed reveal a cycle. execution_levels narrows a graph to the selected
 * names and hands it to topological_levels, while validate_plan first numbers the plan's nodes in
 * a PlanGraphIndex and then runs its checks with that. Much of the work uses string views into the
 * caller's graph or plan, which must stay unchanged meanwhile.
 */
#include "pellix/topo_sort.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace verided::pellix {

// `graph` maps a node to its prerequisites, and a level holds nodes whose prerequisites lie in
// earlier levels. If b needs a, and c needs both, the result is a, then b, then c. An empty graph
// gives no levels. Order within a level follows hash order and is unspecified.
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
      // A prerequisite outside the graph would never be processed, so counting it would leave this
      // node waiting forever and look like a cycle.
      if (!nodes.contains(p)) continue;
      dependents[p].push_back(name);
      // A prerequisite listed twice counts twice here and is stored twice in `dependents`, so the
      // count can still fall to 0.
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
    // Fixed before the loop, because dependents freed during it join the same queue but belong to
    // the next level.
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

namespace {

// The plan's node ids numbered densely, and every edge whose two ends are nodes as a pair of
// numbers, so that the graph checks run over compact arrays instead of the node map.
struct PlanGraphIndex {
  std::unordered_map<std::string_view, std::uint32_t> ids;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;  // all types, between nodes
  std::unordered_set<std::uint64_t> dependencies;              // data and completion edges
  std::vector<bool> has_incoming_dependency;
  std::vector<bool> has_outgoing_dependency;

  explicit PlanGraphIndex(const l3::Plan& plan) {
    ids.reserve(plan.nodes.size());
    for (const auto& [id, _] : plan.nodes) ids.emplace(id, static_cast<std::uint32_t>(ids.size()));
    has_incoming_dependency.assign(ids.size(), false);
    has_outgoing_dependency.assign(ids.size(), false);
    edges.reserve(plan.edges.size());
    for (const l3::PlanEdge& e : plan.edges) {
      auto from = find(e.from);
      auto to = find(e.to);
      const bool dependency = l3::is_dependency(e.edge_type);
      // Set before the check for missing ends, so a dependency edge with one unknown end still
      // marks the end that exists.
      if (dependency && from) has_outgoing_dependency[*from] = true;
      if (dependency && to) has_incoming_dependency[*to] = true;
      if (!from || !to) continue;
      edges.emplace_back(*from, *to);
      if (dependency) dependencies.insert(pair_key(*from, *to));
    }
  }

  std::optional<std::uint32_t> find(std::string_view id) const {
    auto it = ids.find(id);
    if (it == ids.end()) return std::nullopt;
    return it->second;
  }
  // Packs both numbers without overlap: from 1 and to 2 give 4294967296 + 2 = 4294967298.
  static std::uint64_t pair_key(std::uint32_t from, std::uint32_t to) {
    return (static_cast<std::uint64_t>(from) << 32) | to;
  }
  bool has_dependency(std::uint32_t from, std::uint32_t to) const { return dependencies.contains(pair_key(from, to)); }

  // Kahn's algorithm over every edge: true when some node can never be placed.
  bool has_cycle() const {
    const std::size_t n = ids.size();
    std::vector<std::uint32_t> offsets(n + 1, 0);
    std::vector<std::uint32_t> in_degree(n, 0);
    for (const auto& [from, to] : edges) {
      // Counts go one slot ahead, so that the running sum turns them into start positions. With
      // three nodes and edges 0-1, 0-2 and 1-2, the counts 0, 2, 1, 0 become 0, 2, 3, 3: node 0
      // owns slots 0 and 1 of `targets`, node 1 owns slot 2, node 2 owns none.
      ++offsets[from + 1];
      ++in_degree[to];
    }
    for (std::size_t i = 0; i < n; ++i) offsets[i + 1] += offsets[i];
    std::vector<std::uint32_t> targets(edges.size());
    // A separate copy moves forward while targets are written; `offsets` must stay intact for the
    // walk below.
    std::vector<std::uint32_t> fill(offsets.begin(), offsets.end() - 1);
    for (const auto& [from, to] : edges) targets[fill[from]++] = to;
    std::vector<std::uint32_t> ready;
    for (std::uint32_t i = 0; i < n; ++i) {
      if (in_degree[i] == 0) ready.push_back(i);
    }
    std::size_t placed = 0;
    while (!ready.empty()) {
      const std::uint32_t node = ready.back();
      ready.pop_back();
      ++placed;
      for (std::uint32_t k = offsets[node]; k < offsets[node + 1]; ++k) {
        if (--in_degree[targets[k]] == 0) ready.push_back(targets[k]);
      }
    }
    // A self-edge keeps its node's in-degree above 0, so it counts as a cycle here too.
    return placed != n;
  }
};

bool every_flag_set(const std::vector<bool>& flags) { return std::all_of(flags.begin(), flags.end(), [](bool f) { return f; }); }

}  // namespace

std::vector<l3::ValidationError> validate_plan(const l3::Plan& plan) {
  std::vector<l3::ValidationError> errors;
  auto add = [&](std::string_view code, std::string message) { errors.push_back({std::string(code), std::move(message)}); };
  // Without this return, empty flag lists would pass every_flag_set and report a missing root and
  // leaf as well.
  if (plan.nodes.empty()) {
    add("INV-PLAN-05", "plan must have at least one node");
    return errors;
  }
  const PlanGraphIndex index(plan);
  for (const l3::PlanEdge& e : plan.edges) {
    if (e.from == e.to) add("INV-PLAN-01", fmt::format("self-edge detected: {} -> {}", e.from, e.to));
  }
  for (const l3::PlanEdge& e : plan.edges) {
    if (!index.find(e.from)) add("INV-PLAN-02", "edge references non-existent source node: " + e.from);
    if (!index.find(e.to)) add("INV-PLAN-02", "edge references non-existent target node: " + e.to);
  }
  for (const auto& [id, node] : plan.nodes) {
    const std::uint32_t target = *index.find(id);
    for (const auto& [input, source] : node.input_mapping) {
      auto from = index.find(source.source_node);
      if (!from) {
        add("INV-PLAN-02", fmt::format("node {} input_mapping '{}' references non-existent source node: {}", id, input,
                                       source.source_node));
        continue;
      }
      // A direct edge from the source to this node is needed; a path through other nodes does not
      // count.
      if (!index.has_dependency(*from, target)) {
        add("INV-PLAN-02", fmt::format("node {} input_mapping '{}' from '{}' has no Data/CompletionDependency edge",
                                       id, input, source.source_node));
      }
    }
  }
  // Every edge type takes part, so a cycle through co-start edges is reported too.
  if (index.has_cycle()) add("INV-PLAN-01", "cycle detected in plan DAG");
  if (every_flag_set(index.has_incoming_dependency)) {
    add("INV-PLAN-03", "no root node found: every node has incoming Data/Completion edges");
  }
  if (every_flag_set(index.has_outgoing_dependency)) {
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
        // Dropped prerequisites are not bridged: if c needs b and b needs a, selecting a and c
        // puts both in the first level.
        if (chosen.contains(d)) kept.push_back(d);
      }
    }
    graph.insert_or_assign(name, std::move(kept));
  }
  return topological_levels(graph);
}

}  // namespace verided::pellix
