// Digraph: the topology of a workflow graph, a directed multigraph whose nodes and edges are
// numbered in insertion order, with per-node outgoing and incoming edge lists kept newest
// first. Beside it the graph walks that fix a workflow's orders: the depth-first topological
// sort, Kosaraju's strongly connected components and the two level layouts.
//
// Every walk is iterative (an explicit stack or queue), so a long chain cannot exhaust the
// call stack. A Digraph is a plain value: safe to read from many threads, mutation needs
// exclusive access. The free functions are pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace verided::workflow {

using NodeIndex = std::uint32_t;
using EdgeIndex = std::uint32_t;

class Digraph {
 public:
  // The end marker of an edge list; also why at most 2^32 - 2 nodes and edges fit.
  static constexpr std::uint32_t kEnd = std::numeric_limits<std::uint32_t>::max();
  static constexpr std::size_t kMaxCount = std::size_t{kEnd} - 1;

  void reserve(std::size_t nodes, std::size_t edges) {
    nodes_.reserve(nodes);
    edges_.reserve(edges);
  }

  // The caller keeps the counts below kMaxCount.
  NodeIndex add_node() {
    nodes_.push_back(NodeLinks{});
    return static_cast<NodeIndex>(nodes_.size() - 1);
  }
  EdgeIndex add_edge(NodeIndex source, NodeIndex target) {
    const auto e = static_cast<EdgeIndex>(edges_.size());
    edges_.push_back(Edge{source, target, nodes_[source].first_out, nodes_[target].first_in});
    nodes_[source].first_out = e;
    nodes_[target].first_in = e;
    return e;
  }

  std::size_t node_count() const { return nodes_.size(); }
  std::size_t edge_count() const { return edges_.size(); }
  NodeIndex source(EdgeIndex e) const { return edges_[e].source; }
  NodeIndex target(EdgeIndex e) const { return edges_[e].target; }

  // Edge lists, newest first: for (e = first_out(n); e != kEnd; e = next_out(e)).
  EdgeIndex first_out(NodeIndex n) const { return nodes_[n].first_out; }
  EdgeIndex next_out(EdgeIndex e) const { return edges_[e].next_out; }
  EdgeIndex first_in(NodeIndex n) const { return nodes_[n].first_in; }
  EdgeIndex next_in(EdgeIndex e) const { return edges_[e].next_in; }

 private:
  struct NodeLinks {
    EdgeIndex first_out = kEnd;
    EdgeIndex first_in = kEnd;
  };
  struct Edge {
    NodeIndex source;
    NodeIndex target;
    EdgeIndex next_out;
    EdgeIndex next_in;
  };
  std::vector<NodeLinks> nodes_;
  std::vector<Edge> edges_;
};

// The depth-first topological order: a depth-first post-order from each unvisited node in
// ascending index (successors pushed in edge-list order), reversed. Empty optional when the
// graph has a cycle (a connection of a node to itself included).
std::optional<std::vector<NodeIndex>> topological_order(const Digraph& g);

// Strongly connected components in the order Kosaraju's algorithm yields them: a post-order
// along reversed edges from each unvisited node in ascending index, then a depth-first visit
// along the edges from each unvisited node in decreasing finishing time; each component lists
// its nodes in visiting order.
std::vector<std::vector<NodeIndex>> kosaraju_components(const Digraph& g);

// The nodes on a cycle (components of two or more nodes and nodes connected to themselves),
// component by component in Kosaraju order.
std::vector<NodeIndex> nodes_on_cycles(const Digraph& g);

// Levels of an acyclic graph by longest path from the sources, each level in the given
// topological order.
std::vector<std::vector<NodeIndex>> acyclic_levels(const Digraph& g,
                                                   const std::vector<NodeIndex>& topo);

// Levels of a cyclic graph by breadth-first layering from the nodes without incoming edges
// (node 0 when there is none); unreached nodes share the level after the greatest. Each level
// ascending.
std::vector<std::vector<NodeIndex>> cyclic_levels(const Digraph& g);

}  // namespace verided::workflow
