/*
 * Orders the nodes of a Digraph, finds those on cycles and lays them out in levels, following the
 * linked edge lists. The post-order walks leave a node on the stack at its first meeting and pop
 * it at the next, once its successors are done. nodes_on_cycles builds on kosaraju_components, and
 * both level functions assign a level per node before grouping. acyclic_levels relies on a
 * complete topological order, such as topological_order returns for an acyclic graph.
 */
#include "workflow/graph.hpp"

#include <algorithm>
#include <deque>

namespace verided::workflow {

namespace {

constexpr std::uint32_t kNoLevel = Digraph::kEnd;

std::vector<std::vector<NodeIndex>> group_by_level(const std::vector<std::uint32_t>& level_of,
                                                   const std::vector<NodeIndex>& order,
                                                   std::uint32_t max_level) {
  // Levels count from 0, so a max_level of 2 needs three lists; an empty order gives no levels,
  // not one empty level.
  std::vector<std::vector<NodeIndex>> levels(order.empty() ? 0 : std::size_t{max_level} + 1);
  for (NodeIndex n : order) levels[level_of[n]].push_back(n);
  return levels;
}

}  // namespace

std::optional<std::vector<NodeIndex>> topological_order(const Digraph& g) {
  const std::size_t n = g.node_count();
  std::vector<bool> visited(n, false);
  std::vector<bool> finished(n, false);
  std::vector<NodeIndex> finish_order;
  finish_order.reserve(n);
  std::vector<NodeIndex> stack;
  for (NodeIndex start = 0; start < n; ++start) {
    if (visited[start]) continue;
    stack.push_back(start);
    while (!stack.empty()) {
      const NodeIndex top = stack.back();
      if (!visited[top]) {
        visited[top] = true;
        for (EdgeIndex e = g.first_out(top); e != Digraph::kEnd; e = g.next_out(e)) {
          const NodeIndex succ = g.target(e);
          // The check after the walk marks a node as passed before it looks at the node's incoming
          // edges, so it would miss a self-loop; this line catches it.
          if (succ == top) return std::nullopt;
          if (!visited[succ]) stack.push_back(succ);
        }
      } else {
        stack.pop_back();
        // A node can be stacked more than once before its first visit. With edges 0 to 2, 0 to 1
        // and 2 to 1 added in that order, node 1 is stacked twice but finishes once; the finish
        // order 1, 2, 0 reverses to 0, 2, 1.
        if (!finished[top]) {
          finished[top] = true;
          finish_order.push_back(top);
        }
      }
    }
  }
  std::reverse(finish_order.begin(), finish_order.end());
  // In a valid order every predecessor comes first; a walk back along the incoming edges
  // that meets a node not yet passed has found a cycle.
  std::vector<bool> passed(n, false);
  for (NodeIndex node : finish_order) {
    passed[node] = true;
    for (EdgeIndex e = g.first_in(node); e != Digraph::kEnd; e = g.next_in(e)) {
      if (!passed[g.source(e)]) return std::nullopt;
    }
  }
  return finish_order;
}

std::vector<std::vector<NodeIndex>> kosaraju_components(const Digraph& g) {
  const std::size_t n = g.node_count();
  // First pass: post-order along reversed edges.
  std::vector<bool> discovered(n, false);
  std::vector<bool> finished(n, false);
  std::vector<NodeIndex> finish_order;
  finish_order.reserve(n);
  std::vector<NodeIndex> stack;
  for (NodeIndex start = 0; start < n; ++start) {
    if (discovered[start]) continue;
    stack.push_back(start);
    while (!stack.empty()) {
      const NodeIndex top = stack.back();
      if (!discovered[top]) {
        discovered[top] = true;
        // The two passes must follow edges in opposite directions; that keeps each walk of the
        // second pass inside one component.
        for (EdgeIndex e = g.first_in(top); e != Digraph::kEnd; e = g.next_in(e)) {
          if (!discovered[g.source(e)]) stack.push_back(g.source(e));
        }
      } else {
        stack.pop_back();
        if (!finished[top]) {
          finished[top] = true;
          finish_order.push_back(top);
        }
      }
    }
  }
  // Second pass: pre-order along the edges, latest finisher first.
  std::vector<std::vector<NodeIndex>> components;
  // The flags are reused, so without this reset the second pass would skip every node.
  std::fill(discovered.begin(), discovered.end(), false);
  for (auto it = finish_order.rbegin(); it != finish_order.rend(); ++it) {
    if (discovered[*it]) continue;
    std::vector<NodeIndex> component;
    stack.push_back(*it);
    while (!stack.empty()) {
      const NodeIndex node = stack.back();
      stack.pop_back();
      if (discovered[node]) continue;
      discovered[node] = true;
      for (EdgeIndex e = g.first_out(node); e != Digraph::kEnd; e = g.next_out(e)) {
        if (!discovered[g.target(e)]) stack.push_back(g.target(e));
      }
      component.push_back(node);
    }
    components.push_back(std::move(component));
  }
  return components;
}

std::vector<NodeIndex> nodes_on_cycles(const Digraph& g) {
  std::vector<NodeIndex> out;
  for (auto& component : kosaraju_components(g)) {
    // Nodes sharing a component reach each other, so all lie on a cycle; a lone node does only
    // through an edge to itself.
    if (component.size() >= 2) {
      out.insert(out.end(), component.begin(), component.end());
      continue;
    }
    const NodeIndex only = component.front();
    for (EdgeIndex e = g.first_out(only); e != Digraph::kEnd; e = g.next_out(e)) {
      if (g.target(e) == only) {
        out.push_back(only);
        // Stopping here keeps a node with parallel self-loops from being listed twice.
        break;
      }
    }
  }
  return out;
}

std::vector<std::vector<NodeIndex>> acyclic_levels(const Digraph& g,
                                                   const std::vector<NodeIndex>& topo) {
  std::vector<std::uint32_t> level_of(g.node_count(), 0);
  std::uint32_t max_level = 0;
  for (NodeIndex node : topo) {
    std::uint32_t level = 0;
    for (EdgeIndex e = g.first_in(node); e != Digraph::kEnd; e = g.next_in(e)) {
      // Source levels must be final by now, hence the topological order. Edges 0 to 1, 1 to 2 and
      // 0 to 2 put node 2 at level 2.
      level = std::max(level, level_of[g.source(e)] + 1);
    }
    level_of[node] = level;
    max_level = std::max(max_level, level);
  }
  return group_by_level(level_of, topo, max_level);
}

std::vector<std::vector<NodeIndex>> cyclic_levels(const Digraph& g) {
  const std::size_t n = g.node_count();
  std::vector<std::uint32_t> level_of(n, kNoLevel);
  std::deque<NodeIndex> queue;
  for (NodeIndex node = 0; node < n; ++node) {
    if (g.first_in(node) == Digraph::kEnd) {
      level_of[node] = 0;
      queue.push_back(node);
    }
  }
  // With no node free of incoming edges the walk would have no start, so node 0 stands in.
  if (queue.empty() && n > 0) {
    level_of[0] = 0;
    queue.push_back(0);
  }
  std::uint32_t max_level = 0;
  while (!queue.empty()) {
    const NodeIndex node = queue.front();
    queue.pop_front();
    for (EdgeIndex e = g.first_out(node); e != Digraph::kEnd; e = g.next_out(e)) {
      const NodeIndex succ = g.target(e);
      // The first level a node gets stays, which ends the walk on cycles and makes the level a
      // shortest distance: an edge 0 to 2 beside 0 to 1 and 1 to 2 puts node 2 at level 1.
      if (level_of[succ] != kNoLevel) continue;
      level_of[succ] = level_of[node] + 1;
      max_level = std::max(max_level, level_of[succ]);
      queue.push_back(succ);
    }
  }
  bool unreached = false;
  for (NodeIndex node = 0; node < n; ++node) {
    if (level_of[node] == kNoLevel) {
      // max_level is raised only after this loop, so all unreached nodes, such as a cycle no
      // source leads to, land on the same level.
      level_of[node] = max_level + 1;
      unreached = true;
    }
  }
  if (unreached) ++max_level;
  std::vector<NodeIndex> ascending(n);
  for (NodeIndex node = 0; node < n; ++node) ascending[node] = node;
  return group_by_level(level_of, ascending, max_level);
}

}  // namespace verided::workflow
