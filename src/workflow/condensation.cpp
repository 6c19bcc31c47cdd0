/*
 * Folds each cycle of a workflow graph into a single unit, so that what remains is acyclic and can
 * be arranged in levels. condense splits the graph into strongly connected components, builds
 * units and cycle groups from them, then matches each declaration to a group with identify and
 * copies its limits in with claim. After that each group is laid out internally and the units are
 * levelled. The order matters: entry nodes need the complete node-to-cycle map, and the group
 * layout starts from the entry nodes. The first broken rule ends the work with an error.
 */
#include "workflow/condensation.hpp"

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <unordered_set>

namespace verided::workflow {

namespace {

using namespace build_errors;

// A component of one node is a cycle only if the node feeds itself, which its size cannot show.
bool has_self_loop(const Digraph& g, NodeIndex n) {
  for (EdgeIndex e = g.first_out(n); e != Digraph::kEnd; e = g.next_out(e)) {
    if (g.target(e) == n) return true;
  }
  return false;
}

std::vector<std::string> ids_of(const std::vector<std::string>& ids) { return ids; }

// The position in node_ids is taken as the node's index in the graph, so the two must be in the
// same order. The search is linear, and the first match wins.
std::optional<NodeIndex> find_node(std::span<const core::SharedText> node_ids, std::string_view id) {
  for (std::size_t i = 0; i < node_ids.size(); ++i) {
    if (node_ids[i] == id) return static_cast<NodeIndex>(i);
  }
  return std::nullopt;
}

// Step 4.1: the cycle group the declaration identifies, or the not-a-cycle error.
Result<std::uint32_t, BuildError> identify(const CycleDeclaration& decl, std::span<const core::SharedText> node_ids,
                                           const Condensation& c) {
  // Every mismatch gives this same error, carrying the ids as declared.
  auto not_a_cycle = [&] {
    return unexpected(BuildError(CycleDeclarationNotACycle{decl.name ? decl.name->str() : "<unnamed>",
                                                           decl.node_ids}));
  };
  // Without this test the loop would leave group unset, and it is dereferenced after the loop.
  if (decl.node_ids.empty()) return not_a_cycle();
  std::optional<std::uint32_t> group;
  for (const std::string& id : decl.node_ids) {
    const auto node = find_node(node_ids, id);
    if (!node) return not_a_cycle();
    const auto& of = c.cycle_of_node[*node];
    if (!of) return not_a_cycle();
    // All listed nodes must lie in one group, but the list need not be complete: for a cycle of a,
    // b and c, naming only a identifies it.
    if (group && *group != *of) return not_a_cycle();
    group = *of;
  }
  // The limit source doubles as the claimed mark. claim changes it from Undeclared, so a second
  // declaration of the same cycle is refused here.
  if (c.cycle_groups[*group].limit_source != IterationLimitSource::Undeclared) return not_a_cycle();
  return *group;
}

// Steps 4.2 to 4.5 for one declaration and its group.
std::optional<BuildError> claim(const CycleDeclaration& decl, std::span<const core::SharedText> node_ids,
                                CycleGroup& group) {
  const std::vector<std::string>& nodes = group.member_ids;
  std::uint32_t limit;
  IterationLimitSource source;
  if (decl.max_iterations) {
    // A declared 0 is refused with the same error as a value above the cap.
    if (*decl.max_iterations < 1 || *decl.max_iterations > kCycleIterationCap) {
      return BuildError(CycleIterationLimitExceedsCap{ids_of(nodes), *decl.max_iterations, kCycleIterationCap});
    }
    limit = *decl.max_iterations;
    source = IterationLimitSource::Declared;
  } else if (!decl.termination) {
    return BuildError(CycleMissingMaxIterations{ids_of(nodes), kCycleIterationCap});
  } else {
    // A termination condition may never come true, so the hard cap still bounds a cycle that
    // declares no number.
    limit = kCycleIterationCap;
    source = IterationLimitSource::HardCap;
  }

  std::uint32_t required = kMinHistoryWindow;
  if (decl.termination) {
    const TerminationCondition& t = *decl.termination;
    // The shape is checked before the condition is searched below, so those walks run only on a
    // condition within the depth limit.
    if (termination_depth(t, kTerminationDepthLimit) >= kTerminationDepthLimit || termination_too_broad(t)) {
      return BuildError(
          CycleTerminationTooComplex{ids_of(nodes), kTerminationDepthLimit, kTerminationBreadthLimit});
    }
    if (auto unknown = first_unknown_termination_node(t, node_ids)) {
      return BuildError(CycleTerminationUnknownNode{ids_of(nodes), std::move(*unknown)});
    }
    if (first_non_finite_literal(t) != nullptr) {
      return BuildError(CycleTerminationNonFinite{ids_of(nodes)});
    }
    // The history must reach back as far as the largest convergence window, and never less than
    // the minimum set above.
    required = std::max(required, termination_lookback(t, kTerminationDepthLimit));
  }

  // With a required window of 5, no declared lookback gives 5, a lookback of 8 gives 8, and one of
  // 3 is refused.
  std::uint32_t window = required;
  if (decl.history_lookback) {
    if (*decl.history_lookback < required) {
      return BuildError(CycleHistoryWindowTooSmall{ids_of(nodes), required, *decl.history_lookback});
    }
    window = *decl.history_lookback;
  }
  // Also catches a window taken from the condition alone, with no lookback declared.
  if (window > kHistoryWindowCap) return BuildError(CycleHistoryWindowTooLarge{ids_of(nodes), window, kHistoryWindowCap});

  // Written only after every check has passed, so a refused declaration leaves the group
  // untouched.
  group.name = decl.name;
  group.max_iterations = limit;
  group.limit_source = source;
  group.max_cycle_duration = decl.max_cycle_duration;
  group.max_iteration_duration = decl.max_iteration_duration;
  group.history_window = window;
  group.termination = decl.termination;
  return std::nullopt;
}

// Step 5: entry-based depths, back edges and inner levels of one group.
void lay_out_group(const Digraph& g, const std::vector<std::optional<std::uint32_t>>& cycle_of_node,
                   CycleGroup& group) {
  const std::size_t m = group.members.size();
  // Maps a graph node to its place in group.members; the per-member arrays below are indexed by
  // that place.
  std::unordered_map<NodeIndex, std::uint32_t> position;
  position.reserve(m);
  for (std::uint32_t p = 0; p < m; ++p) position.emplace(group.members[p], p);

  // Internal connections in edge index order, gathered per member's outgoing list and sorted.
  std::vector<EdgeIndex> internal;
  for (NodeIndex member : group.members) {
    for (EdgeIndex e = g.first_out(member); e != Digraph::kEnd; e = g.next_out(e)) {
      // Connections leaving the group are dropped here; they matter only between units.
      if (cycle_of_node[g.target(e)] == group.index) internal.push_back(e);
    }
  }
  std::sort(internal.begin(), internal.end());
  std::vector<std::vector<std::uint32_t>> successors(m);
  for (EdgeIndex e : internal) successors[position.at(g.source(e))].push_back(position.at(g.target(e)));

  constexpr std::uint32_t kUnreached = Digraph::kEnd;
  std::vector<std::uint32_t> depth(m, kUnreached);
  std::deque<std::uint32_t> queue;
  // All entries start at depth 0 together, so a member's depth is the fewest connections from the
  // nearest entry.
  for (NodeIndex entry : group.entry_nodes) {
    depth[position.at(entry)] = 0;
    queue.push_back(position.at(entry));
  }
  // A cycle nothing outside feeds has no entry node. Its first member, the one with the lowest
  // node index, starts instead.
  if (queue.empty()) {
    depth[0] = 0;
    queue.push_back(0);
  }
  while (!queue.empty()) {
    const std::uint32_t p = queue.front();
    queue.pop_front();
    for (std::uint32_t s : successors[p]) {
      // The queue is first in, first out, so the first visit already has the smallest depth. Every
      // member is reached because the group is strongly connected.
      if (depth[s] != kUnreached) continue;
      depth[s] = depth[p] + 1;
      queue.push_back(s);
    }
  }

  struct Back {
    std::uint32_t source, target;
    EdgeIndex edge;
  };
  std::vector<Back> back;
  std::vector<std::vector<std::uint32_t>> forward_into(m);
  for (EdgeIndex e : internal) {
    const std::uint32_t s = position.at(g.source(e));
    const std::uint32_t t = position.at(g.target(e));
    // A connection that does not lead deeper is a back edge, self-loops included. Entering a -> b
    // -> c -> a at a gives depths 0, 1 and 2, so only c -> a is one. Depth cannot rise all the way
    // round a cycle, so each cycle has at least one back edge and the forward ones are acyclic.
    if (depth[t] <= depth[s]) {
      back.push_back(Back{s, t, e});
    } else {
      forward_into[t].push_back(s);
    }
  }
  // Sorted by source place, then target place, then edge index, so the order does not depend on
  // how connections were gathered.
  std::sort(back.begin(), back.end(), [](const Back& a, const Back& b) {
    return std::tie(a.source, a.target, a.edge) < std::tie(b.source, b.target, b.edge);
  });
  for (const Back& b : back) group.back_edges.push_back(b.edge);

  // Forward connections strictly increase depth, so depth order visits every source first.
  std::vector<std::uint32_t> order(m);
  for (std::uint32_t p = 0; p < m; ++p) order[p] = p;
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return depth[a] < depth[b]; });
  std::vector<std::uint32_t> level(m, 0);
  std::uint32_t max_level = 0;
  for (std::uint32_t p : order) {
    std::uint32_t l = 0;
    // One past the highest level among the forward sources. Members with no forward source stay at
    // level 0.
    for (std::uint32_t s : forward_into[p]) l = std::max(l, level[s] + 1);
    level[p] = l;
    max_level = std::max(max_level, l);
  }
  group.inner_levels.assign(std::size_t{max_level} + 1, {});
  // Members are taken in ascending order, so each level lists them by node index.
  for (std::uint32_t p = 0; p < m; ++p) group.inner_levels[level[p]].push_back(group.members[p]);
}

// Step 6: longest-path levels of the units.
std::vector<std::vector<std::uint32_t>> unit_levels(const Digraph& g, const std::vector<std::uint32_t>& unit_of_node,
                                                    std::size_t unit_count) {
  std::vector<std::vector<std::uint32_t>> successors(unit_count);
  std::vector<std::uint32_t> pending(unit_count, 0);
  std::unordered_set<std::uint64_t> pairs;
  for (EdgeIndex e = 0; e < g.edge_count(); ++e) {
    const std::uint32_t su = unit_of_node[g.source(e)];
    const std::uint32_t tu = unit_of_node[g.target(e)];
    // A connection inside a cycle would make its unit wait for itself and never become ready.
    if (su == tu) continue;
    // Both 32-bit unit numbers are packed into one key, so several connections between the same
    // two units count once in successors and in pending alike.
    if (!pairs.insert((std::uint64_t{su} << 32) | tu).second) continue;
    successors[su].push_back(tu);
    ++pending[tu];
  }
  std::vector<std::uint32_t> level(unit_count, 0);
  std::deque<std::uint32_t> queue;
  for (std::uint32_t u = 0; u < unit_count; ++u) {
    if (pending[u] == 0) queue.push_back(u);
  }
  std::uint32_t max_level = 0;
  while (!queue.empty()) {
    const std::uint32_t u = queue.front();
    queue.pop_front();
    for (std::uint32_t s : successors[u]) {
      // Takes the longest path: with A -> B -> C and also A -> C, C lands on level 2, not 1. A
      // unit is queued only when its last predecessor is done, so its level is final by the time
      // it is read.
      level[s] = std::max(level[s], level[u] + 1);
      max_level = std::max(max_level, level[s]);
      if (--pending[s] == 0) queue.push_back(s);
    }
  }
  // No units gives no levels, rather than one empty level.
  std::vector<std::vector<std::uint32_t>> levels(unit_count == 0 ? 0 : std::size_t{max_level} + 1);
  for (std::uint32_t u = 0; u < unit_count; ++u) levels[level[u]].push_back(u);
  return levels;
}

}  // namespace

Result<std::optional<Condensation>, BuildError> condense(const Digraph& g, std::span<const core::SharedText> node_ids,
                                                         const std::vector<CycleDeclaration>& declarations) {
  const std::size_t n = g.node_count();
  std::vector<std::vector<NodeIndex>> components = kosaraju_components(g);
  // Members are sorted first because the components are then ordered by their lowest member.
  // Components share no node, so that order is unambiguous and does not rest on the order the
  // search returned.
  for (auto& component : components) std::sort(component.begin(), component.end());
  std::sort(components.begin(), components.end(),
            [](const auto& a, const auto& b) { return a.front() < b.front(); });

  auto is_cycle = [&](const std::vector<NodeIndex>& component) {
    return component.size() >= 2 || has_self_loop(g, component.front());
  };
  // An acyclic graph needs no condensation and returns an empty optional. If cycles were declared
  // all the same, the first declaration is reported.
  if (std::none_of(components.begin(), components.end(), is_cycle)) {
    if (declarations.empty()) return std::optional<Condensation>();
    const CycleDeclaration& first = declarations.front();
    return unexpected(BuildError(
        CycleDeclarationNotACycle{first.name ? first.name->str() : "<unnamed>", first.node_ids}));
  }

  Condensation c;
  c.unit_of_node.assign(n, 0);
  c.cycle_of_node.assign(n, std::nullopt);
  c.units.reserve(components.size());
  for (std::uint32_t k = 0; k < components.size(); ++k) {
    const auto& component = components[k];
    for (NodeIndex member : component) c.unit_of_node[member] = k;
    if (!is_cycle(component)) {
      // The second field depends on the kind: a node index for Single, a position in cycle_groups
      // for Cycle.
      c.units.push_back(CondensedUnit{CondensedUnit::Kind::Single, component.front()});
      continue;
    }
    // Read before the group is appended, so it equals the position the group will take.
    const auto index = static_cast<std::uint32_t>(c.cycle_groups.size());
    c.units.push_back(CondensedUnit{CondensedUnit::Kind::Cycle, index});
    for (NodeIndex member : component) c.cycle_of_node[member] = index;
    CycleGroup group;
    group.index = index;
    group.members = component;
    for (NodeIndex member : component) group.member_ids.push_back(node_ids[member].str());
    c.cycle_groups.push_back(std::move(group));
  }
  // Entry nodes, now that every member knows its unit.
  for (CycleGroup& group : c.cycle_groups) {
    for (NodeIndex member : group.members) {
      for (EdgeIndex e = g.first_in(member); e != Digraph::kEnd; e = g.next_in(e)) {
        // A source in no cycle has an empty entry, which never equals the index, so it counts as
        // outside just as a source in another cycle does. Stopping at the first such connection
        // lists each entry node once.
        if (c.cycle_of_node[g.source(e)] != group.index) {
          group.entry_nodes.push_back(member);
          break;
        }
      }
    }
  }

  // With no declarations at all, the groups stay Undeclared and still get laid out. As soon as one
  // cycle is declared, every cycle must be.
  if (!declarations.empty()) {
    for (const CycleDeclaration& decl : declarations) {
      auto group = identify(decl, node_ids, c);
      if (!group) return unexpected(std::move(group.error()));
      if (auto error = claim(decl, node_ids, c.cycle_groups[*group])) return unexpected(std::move(*error));
    }
    for (const CycleGroup& group : c.cycle_groups) {
      if (group.limit_source == IterationLimitSource::Undeclared) {
        return unexpected(BuildError(CycleMissingMaxIterations{group.member_ids, kCycleIterationCap}));
      }
    }
  }

  for (CycleGroup& group : c.cycle_groups) lay_out_group(g, c.cycle_of_node, group);
  c.levels = unit_levels(g, c.unit_of_node, c.units.size());
  return std::optional<Condensation>(std::move(c));
}

// The budget is how many levels below the root are searched: 0 looks at the root alone. Without
// convergence conditions in reach the result is 0.
std::uint32_t termination_lookback(const TerminationCondition& condition, std::uint32_t budget) {
  // Depth-first with an explicit stack; each entry carries its remaining budget.
  std::uint32_t need = 0;
  std::vector<std::pair<const TerminationCondition*, std::uint32_t>> stack{{&condition, budget}};
  while (!stack.empty()) {
    // Copied out, since the pop that follows destroys the entry.
    auto [c, left] = stack.back();
    stack.pop_back();
    if (const auto* conv = c->if_converged()) need = std::max(need, conv->window);
    if (left == 0) continue;
    for (const auto& child : c->children()) stack.emplace_back(&child, left - 1);
  }
  return need;
}

std::optional<std::string> first_unknown_termination_node(const TerminationCondition& condition,
                                                          std::span<const core::SharedText> node_ids) {
  std::vector<const TerminationCondition*> stack{&condition};
  while (!stack.empty()) {
    const TerminationCondition* c = stack.back();
    stack.pop_back();
    const core::SharedText* node = nullptr;
    // Only field comparisons and convergence conditions name a node; for other kinds the pointer
    // stays null and nothing is checked.
    if (const auto* fc = c->if_field_compare()) node = &fc->node;
    if (const auto* conv = c->if_converged()) node = &conv->node;
    if (node && !find_node(node_ids, node->view())) return node->str();
    const auto& children = c->children();
    // Pushed in reverse so that the leftmost child is popped first, which makes the reported node
    // the first unknown one in written order.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(&*it);
  }
  return std::nullopt;
}

}  // namespace verided::workflow
