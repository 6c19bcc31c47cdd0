/*
 * Covers the grouping of dependencies into levels and the validation of plans. In a dependency
 * graph each name maps to the names it needs, and a level holds names whose needs are met by
 * earlier levels. Plans are built from node ids and edges, then validated, and the problems are
 * compared as display text in the order they are reported. Edge types matter throughout: a
 * co-start edge counts when cycles are sought but carries no data and does not decide which nodes
 * are roots or leaves.
 */
#include "pellix/topo_sort.hpp"

#include <algorithm>

#include <gtest/gtest.h>

namespace verided::pellix {
namespace {

// Levels with each level sorted: names inside a level have no defined order.
Levels sorted(Levels levels) {
  // Works on its own copy, so the order of the levels stays as returned and just the names inside
  // each one are sorted.
  for (auto& level : levels) std::sort(level.begin(), level.end());
  return levels;
}

TEST(TopologicalLevels, GroupsByDependencyDepth) {
  // In the chain, a needs b and b needs c, so c comes first. The name "x" is needed but is not a
  // key of the graph, so it is ignored and does not hold a back. Naming b twice counts as a single
  // need.
  const std::pair<DependencyGraph, Levels> cases[] = {
      {{}, {}},
      {{{"a", {}}, {"b", {}}, {"c", {}}}, {{"a", "b", "c"}}},
      {{{"a", {"b"}}, {"b", {"c"}}, {"c", {}}}, {{"c"}, {"b"}, {"a"}}},
      {{{"a", {}}, {"b", {}}, {"c", {"a", "b"}}}, {{"a", "b"}, {"c"}}},
      {{{"a", {"x"}}}, {{"a"}}},
      {{{"a", {"b", "b"}}, {"b", {}}}, {{"b"}, {"a"}}},
  };
  for (const auto& [graph, expected] : cases) {
    auto levels = topological_levels(graph);
    ASSERT_TRUE(levels);
    EXPECT_EQ(sorted(*levels), expected);
  }
  // One cycle fails the whole graph, even though c could have been placed. A name that needs
  // itself is a cycle too.
  for (const DependencyGraph& cyclic : {DependencyGraph{{"a", {"b"}}, {"b", {"a"}}, {"c", {}}},
                                        DependencyGraph{{"a", {"a"}}}}) {
    auto r = topological_levels(cyclic);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "configuration error: circular dependency detected in dependency graph");
  }
}

TEST(ExecutionLevels, KeepsOnlySelectedDependencies) {
  // The researcher is no key in the graph but is still placed, because it was selected. When it is
  // not selected, the writer's need for it is dropped and the writer moves to the first level.
  const DependencyGraph deps = {{"writer", {"researcher"}}};
  EXPECT_EQ(*execution_levels(deps, {"writer", "researcher"}), (Levels{{"researcher"}, {"writer"}}));
  EXPECT_EQ(*execution_levels(deps, {"writer"}), (Levels{{"writer"}}));
}

// A refused node fails the test that asked for it. Edges are added without a check on their ends,
// which is how the cases below get edges to nodes that do not exist.
l3::Plan plan_of(std::vector<std::string> ids, std::vector<l3::PlanEdge> edges) {
  l3::Plan plan = l3::Plan::create("p", {}, {});
  for (auto& id : ids) EXPECT_TRUE(plan.add_node(l3::PlanNode::create(id, {})));
  for (auto& e : edges) plan.add_edge(std::move(e));
  return plan;
}

// Keeps the order of the reported problems, so comparing the result also checks the order of the
// checks.
std::vector<std::string> shown(const l3::Plan& plan) {
  std::vector<std::string> out;
  for (const auto& e : validate_plan(plan)) out.push_back(e.display());
  return out;
}

TEST(ValidatePlan, ReportsEveryProblemInCheckOrder) {
  using l3::EdgeType;
  using V = std::vector<std::string>;
  const std::string self = "[INV-PLAN-01] self-edge detected: a -> a";
  const std::string cycle = "[INV-PLAN-01] cycle detected in plan DAG";
  const std::string no_root = "[INV-PLAN-03] no root node found: every node has incoming Data/Completion edges";
  const std::string no_leaf = "[INV-PLAN-04] no leaf node found: every node has outgoing Data/Completion edges";
  // An empty plan reports just that, and its dangling edge goes unmentioned. A co-start self-edge
  // gives two problems, while the same edge as a data dependency also takes away the only root and
  // the only leaf and gives four. With an edge between two unknown nodes, both ends are reported,
  // and a still counts as root and leaf.
  const std::pair<l3::Plan, V> cases[] = {
      {plan_of({}, {{"x", "y", EdgeType::DataDependency}}), V{"[INV-PLAN-05] plan must have at least one node"}},
      {plan_of({"a", "b"}, {{"a", "b", EdgeType::DataDependency}}), V{}},
      {plan_of({"a", "b"}, {{"a", "b", EdgeType::CoStart}}), V{}},
      {plan_of({"a"}, {{"a", "a", EdgeType::CoStart}}), V{self, cycle}},
      {plan_of({"a"}, {{"a", "a", EdgeType::DataDependency}}), V{self, cycle, no_root, no_leaf}},
      {plan_of({"a"}, {{"x", "y", EdgeType::DataDependency}}),
       V{"[INV-PLAN-02] edge references non-existent source node: x",
         "[INV-PLAN-02] edge references non-existent target node: y"}},
      {plan_of({"a", "b"}, {{"a", "b", EdgeType::CoStart}, {"b", "a", EdgeType::CoStart}}), V{cycle}},
      {plan_of({"a", "b"}, {{"a", "b", EdgeType::CompletionDependency}, {"b", "a", EdgeType::DataDependency}}),
       V{cycle, no_root, no_leaf}},
      // A diamond with a repeated edge is sound; a co-start back edge inside a chain closes a cycle.
      {plan_of({"a", "b", "c", "d"},
               {{"a", "b", EdgeType::DataDependency}, {"a", "c", EdgeType::DataDependency},
                {"b", "d", EdgeType::CompletionDependency}, {"c", "d", EdgeType::DataDependency},
                {"a", "b", EdgeType::DataDependency}}),
       V{}},
      {plan_of({"a", "b", "c", "d"},
               {{"a", "b", EdgeType::DataDependency}, {"b", "c", EdgeType::DataDependency},
                {"c", "b", EdgeType::CoStart}, {"c", "d", EdgeType::DataDependency}}),
       V{cycle}},
  };
  for (const auto& [plan, expected] : cases) EXPECT_EQ(shown(plan), expected);

  for (const auto& [edge_type, expected] :
       std::vector<std::pair<EdgeType, V>>{
           {EdgeType::CoStart, V{"[INV-PLAN-02] node b input_mapping 'in' from 'a' has no Data/CompletionDependency edge"}},
           {EdgeType::DataDependency, V{}},
           {EdgeType::CompletionDependency, V{}}}) {
    l3::Plan plan = plan_of({"a", "b"}, {{"a", "b", edge_type}});
    // Node b now reads the output "out" of node a under the name "in". That needs a data or
    // completion edge from a to b, and a co-start edge is not enough.
    plan.nodes.at("b").add_input("in", {"a", "out"});
    EXPECT_EQ(shown(plan), expected);
  }
  // An edge the wrong way round does not feed the input.
  l3::Plan reversed = plan_of({"a", "b"}, {{"b", "a", EdgeType::DataDependency}});
  reversed.nodes.at("b").add_input("in", {"a", "out"});
  EXPECT_EQ(shown(reversed), V{"[INV-PLAN-02] node b input_mapping 'in' from 'a' has no Data/CompletionDependency edge"});
  // When the source node does not exist, that alone is reported, without a second complaint about
  // the missing edge.
  l3::Plan missing = plan_of({"b"}, {});
  missing.nodes.at("b").add_input("in", {"a", "out"});
  EXPECT_EQ(shown(missing), V{"[INV-PLAN-02] node b input_mapping 'in' references non-existent source node: a"});
}

}  // namespace
}  // namespace verided::pellix
