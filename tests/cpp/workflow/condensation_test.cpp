// Condensation of cyclic graphs: units, levels, cycle groups and the checks of cycle
// declarations, driven directly on a Digraph.
#include "workflow/condensation.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace verided::workflow {
namespace {

// A graph over named nodes, built from "a>b" edge strings in order.
struct Fixture {
  // Node i of the graph is named by ids[i]. The constructor adds to both in step, and condense
  // relies on that pairing to name nodes in messages.
  Digraph g;
  std::vector<core::SharedText> ids;

  // Nodes come first because edges refer to them by index. Edges are added in list order and
  // parallel ones are kept, so the edge numbers in the expectations are positions in this list,
  // starting at 0.
  Fixture(std::initializer_list<const char*> names, std::initializer_list<std::pair<const char*, const char*>> edges) {
    for (const char* name : names) {
      g.add_node();
      ids.emplace_back(name);
    }
    for (auto [s, t] : edges) g.add_edge(index(s), index(t));
  }
  // A linear search is enough for a handful of nodes. A misspelt name throws, so a typing error in
  // a test fails at once instead of building another graph.
  NodeIndex index(std::string_view name) const {
    for (NodeIndex i = 0; i < ids.size(); ++i) {
      if (ids[i] == name) return i;
    }
    throw std::logic_error("no such node");
  }
  // The result has two layers: an error when a declaration is refused, otherwise an optional that
  // is empty for a graph without cycles.
  Result<std::optional<Condensation>, BuildError> run(const std::vector<CycleDeclaration>& decls = {}) const {
    return condense(g, ids, decls);
  }
  // Answers "ok" for any success, including an acyclic graph with nothing to condense.
  std::string error(const std::vector<CycleDeclaration>& decls) const {
    auto r = run(decls);
    return r ? "ok" : r.error().message();
  }
};

// The default of 5 iterations lies inside the permitted range, so tests of other faults do not
// trip over the limit. Passing nullopt declares no limit.
CycleDeclaration decl(std::vector<std::string> ids, std::optional<std::uint32_t> max_iterations = 5) {
  CycleDeclaration d;
  d.node_ids = std::move(ids);
  d.max_iterations = max_iterations;
  return d;
}

// The innermost timeout counts as level 1, so nested_not(31) is 30 negations around a leaf.
TerminationCondition nested_not(int depth) {
  TerminationCondition c = TerminationCondition::timeout(1);
  for (int i = 1; i < depth; ++i) c = TerminationCondition::negate(std::move(c));
  return c;
}

// Builds one flat condition with n equal children, to test the width limit apart from the depth
// limit.
TerminationCondition wide_all(int n) {
  std::vector<TerminationCondition> parts(n, TerminationCondition::timeout(1));
  return TerminationCondition::all(std::move(parts));
}

TEST(Condensation, AcyclicGraphs) {
  Fixture f({"a", "b"}, {{"a", "b"}});
  auto r = f.run();
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
  // A declaration is not ignored when the graph has no cycle; it must match one, so this is an
  // error.
  EXPECT_EQ(f.error({decl({"a", "b"})}),
            "cycle declaration '<unnamed>' over nodes [a, b] does not describe exactly one cycle in this graph");
}

TEST(Condensation, CycleFedFromOutside) {
  // X -> A, A -> B, B -> A with X < A < B.
  Fixture f({"X", "A", "B"}, {{"X", "A"}, {"A", "B"}, {"B", "A"}});
  auto r = f.run();
  // Both layers are checked first because the double dereference below needs a success that also
  // holds a value.
  ASSERT_TRUE(r && r->has_value());
  const Condensation& c = **r;
  // X stays alone while A and B merge into one unit. Units are numbered by their smallest node
  // index, which puts X at 0 and the cycle at 1.
  ASSERT_EQ(c.units.size(), 2u);
  EXPECT_EQ(c.units[0].kind, CondensedUnit::Kind::Single);
  EXPECT_EQ(c.units[0].index, 0u);
  EXPECT_EQ(c.units[1].kind, CondensedUnit::Kind::Cycle);
  EXPECT_EQ(c.levels, (std::vector<std::vector<std::uint32_t>>{{0}, {1}}));
  // Each node has a unit, but X has no cycle group, so its cycle entry is empty.
  EXPECT_EQ(c.unit_of_node, (std::vector<std::uint32_t>{0, 1, 1}));
  EXPECT_EQ(c.cycle_of_node[0], std::nullopt);
  EXPECT_EQ(c.cycle_of_node[2], std::optional<std::uint32_t>(0));
  const CycleGroup& g = c.cycle_groups.at(0);
  EXPECT_EQ(g.members, (std::vector<NodeIndex>{1, 2}));
  EXPECT_EQ(g.member_ids, (std::vector<std::string>{"A", "B"}));
  // A is the entry because X feeds it from outside. Edge 2, B to A, leads back there, and without
  // it the group falls into the levels A, then B.
  EXPECT_EQ(g.entry_nodes, (std::vector<NodeIndex>{1}));
  EXPECT_EQ(g.back_edges, (std::vector<EdgeIndex>{2}));
  EXPECT_EQ(g.inner_levels, (std::vector<std::vector<NodeIndex>>{{1}, {2}}));
  // A cycle nobody declared runs once, and limit_source records that the 1 was not asked for.
  EXPECT_EQ(g.max_iterations, 1u);
  EXPECT_EQ(g.limit_source, IterationLimitSource::Undeclared);
  // Two is the smallest window used, even with no termination condition.
  EXPECT_EQ(g.history_window, 2u);
  EXPECT_FALSE(g.name.has_value());
}

TEST(Condensation, InnerLayoutOfOneGroup) {
  {
    // A self-loop is a one-member group whose loop is its only back edge.
    Fixture f({"a", "b"}, {{"a", "b"}, {"b", "b"}});
    auto r = f.run();
    ASSERT_TRUE(r && r->has_value());
    const CycleGroup& g = (*r)->cycle_groups.at(0);
    // Node a feeds the loop but cannot be reached from it, so it stays outside the group.
    EXPECT_EQ(g.members, (std::vector<NodeIndex>{1}));
    EXPECT_EQ(g.back_edges, (std::vector<EdgeIndex>{1}));
    EXPECT_EQ(g.inner_levels, (std::vector<std::vector<NodeIndex>>{{1}}));
  }
  {
    // A chord: depths A 0, B 1, C 1, so B -> C closes the loop as well as C -> A; back edges
    // are ordered by source position, then target position.
    Fixture f({"A", "B", "C", "X"}, {{"C", "A"}, {"A", "B"}, {"B", "C"}, {"A", "C"}, {"X", "A"}});
    auto r = f.run();
    ASSERT_TRUE(r && r->has_value());
    const CycleGroup& g = (*r)->cycle_groups.at(0);
    EXPECT_EQ(g.entry_nodes, (std::vector<NodeIndex>{0}));
    // Edge 2 is B to C and edge 0 is C to A. Sorted by source position B comes before C, so the
    // result is not in order of edge number.
    EXPECT_EQ(g.back_edges, (std::vector<EdgeIndex>{2, 0}));
    // B and C share a level: both are one step from A, and the edge between them does not order
    // them because it counts as a back edge.
    EXPECT_EQ(g.inner_levels, (std::vector<std::vector<NodeIndex>>{{0}, {1, 2}}));
    // The group (unit 0, smallest index 0) comes before X (unit 1), one level below it.
    EXPECT_EQ((*r)->levels, (std::vector<std::vector<std::uint32_t>>{{1}, {0}}));
  }
  {
    // Nothing feeds the cycle: the search starts at its lowest member.
    Fixture f({"p", "q", "r"}, {{"r", "q"}, {"q", "p"}, {"p", "r"}});
    auto r = f.run();
    ASSERT_TRUE(r && r->has_value());
    const CycleGroup& g = (*r)->cycle_groups.at(0);
    EXPECT_TRUE(g.entry_nodes.empty());
    // From p (0) the only way on is to r (2) and then to q (1), so the levels follow the edges and
    // not the node numbers. Edge 1, q to p, closes the loop.
    EXPECT_EQ(g.inner_levels, (std::vector<std::vector<NodeIndex>>{{0}, {2}, {1}}));
    EXPECT_EQ(g.back_edges, (std::vector<EdgeIndex>{1}));
  }
}

TEST(Condensation, UnitLevelsCountEachPairOnce) {
  // Two parallel connections a -> c, a loose node b, and the cycle c <-> d after a.
  Fixture f({"a", "b", "c", "d", "e"}, {{"a", "c"}, {"a", "c"}, {"c", "d"}, {"d", "c"}, {"d", "e"}});
  auto r = f.run();
  ASSERT_TRUE(r && r->has_value());
  const Condensation& c = **r;
  // The units are a, b, the pair c and d, and e. The two edges from a to c are one dependency
  // between units 0 and 2, so the pair sits one level below a, and e one below the pair.
  ASSERT_EQ(c.units.size(), 4u);
  EXPECT_EQ(c.levels, (std::vector<std::vector<std::uint32_t>>{{0, 1}, {2}, {3}}));
}

TEST(Condensation, DeclarationsClaimWholeCycles) {
  Fixture f({"a", "b", "c", "x"}, {{"a", "b"}, {"b", "c"}, {"c", "a"}, {"x", "a"}});
  // Naming one member is enough to claim the whole cycle, and it need not be the entry node, which
  // here is a.
  CycleDeclaration d = decl({"b"}, 7);
  d.name = core::SharedText("loop");
  d.max_cycle_duration = TimeSpan{1, 500};
  auto r = f.run({d});
  ASSERT_TRUE(r && r->has_value());
  const CycleGroup& g = (*r)->cycle_groups.at(0);
  EXPECT_EQ(g.max_iterations, 7u);
  EXPECT_EQ(g.limit_source, IterationLimitSource::Declared);
  EXPECT_EQ(g.name, std::optional<core::SharedText>("loop"));
  EXPECT_EQ(g.max_cycle_duration, (TimeSpan{1, 500}));
  // Messages name the whole cycle, not the declared list.
  EXPECT_EQ(f.error({decl({"b", "b"}, 0)}),
            "cycle group involving nodes [a, b, c] declares max_iterations=0, outside the permitted range "
            "1..=10000; the cap is not configurable");
  EXPECT_EQ(f.error({decl({"a"}, 10001)}),
            "cycle group involving nodes [a, b, c] declares max_iterations=10001, outside the permitted range "
            "1..=10000; the cap is not configurable");
  EXPECT_EQ(f.error({decl({"a"}, 1)}), "ok");
  EXPECT_EQ(f.error({decl({"a"}, 10000)}), "ok");
  EXPECT_EQ(f.error({decl({"a"}, std::nullopt)}),
            "cycle group involving nodes [a, b, c] declares no max_iterations; every declared cycle must bound "
            "its iterations (1..=10000)");
  // With a termination condition the iteration limit may be left out. The hard cap of 10000 then
  // applies, and limit_source tells it apart from a declared 10000.
  CycleDeclaration hard_cap = decl({"c"}, std::nullopt);
  hard_cap.termination = TerminationCondition::timeout(100);
  auto capped = f.run({hard_cap});
  ASSERT_TRUE(capped);
  EXPECT_EQ((*capped)->cycle_groups[0].max_iterations, 10000u);
  EXPECT_EQ((*capped)->cycle_groups[0].limit_source, IterationLimitSource::HardCap);
}

TEST(Condensation, DeclarationsThatIdentifyNoSingleCycle) {
  // Two separate cycles, a with b and c with d, and a node e that follows the second without being
  // on a cycle.
  Fixture f({"a", "b", "c", "d", "e"}, {{"a", "b"}, {"b", "a"}, {"c", "d"}, {"d", "c"}, {"d", "e"}});
  CycleDeclaration named = decl({"a", "c"});
  named.name = core::SharedText("both");
  // In the first row b falls into the cycle that a has already claimed, so the second declaration
  // is the one reported. The next rows span two cycles, name a node on no cycle, mix a known node
  // with an unknown one, and name no node.
  const std::pair<std::vector<CycleDeclaration>, std::string> cases[] = {
      {{decl({"a"}), decl({"b"}), decl({"c"})},
       "cycle declaration '<unnamed>' over nodes [b] does not describe exactly one cycle in this graph"},
      {{named}, "cycle declaration 'both' over nodes [a, c] does not describe exactly one cycle in this graph"},
      {{decl({"e"})}, "cycle declaration '<unnamed>' over nodes [e] does not describe exactly one cycle in this graph"},
      {{decl({"a", "zz"})},
       "cycle declaration '<unnamed>' over nodes [a, zz] does not describe exactly one cycle in this graph"},
      {{decl({})}, "cycle declaration '<unnamed>' over nodes [] does not describe exactly one cycle in this graph"},
      // Once one cycle is declared every cycle must be.
      {{decl({"d"})},
       "cycle group involving nodes [a, b] declares no max_iterations; every declared cycle must bound its "
       "iterations (1..=10000)"},
      {{decl({"a"}), decl({"d"})}, "ok"},
  };
  for (const auto& [decls, message] : cases) EXPECT_EQ(f.error(decls), message);
  // Without declarations every cycle runs once, undeclared.
  auto r = f.run();
  ASSERT_TRUE(r && r->has_value());
  for (const CycleGroup& g : (*r)->cycle_groups) EXPECT_EQ(g.limit_source, IterationLimitSource::Undeclared);
}

TEST(Condensation, TerminationBoundsAndHistoryWindows) {
  Fixture f({"a", "b"}, {{"a", "b"}, {"b", "a"}});
  // Builds a declaration that is valid apart from the condition and lookback under test.
  auto with = [&](std::optional<TerminationCondition> t, std::optional<std::uint32_t> lookback) {
    CycleDeclaration d = decl({"a"});
    d.termination = std::move(t);
    d.history_lookback = lookback;
    return d;
  };
  // The last argument is how many iterations the condition looks back, which sets the least
  // history the group must keep.
  auto converged = [](std::uint32_t window) { return TerminationCondition::converged("a", "x", 0.5, window); };
  const std::string too_complex =
      "cycle group involving nodes [a, b] declares a termination condition too complex to validate (nesting "
      "depth must stay under 32, and no all/any may exceed 64 sub-conditions)";
  // Hides the list of 65 under an any and a negation, to show that the width limit also holds
  // inside nested conditions.
  std::vector<TerminationCondition> nested_wide;
  nested_wide.push_back(wide_all(65));
  // Pairs of rows sit on either side of a bound: depth 31 passes and 32 fails, width 64 passes and
  // 65 fails. The cap of 64 on history also applies when the window comes from the condition, as
  // with 70. A lookback of 1 fails even without a condition, because the default need is 2.
  const std::pair<CycleDeclaration, std::string> cases[] = {
      {with(nested_not(31), std::nullopt), "ok"},
      {with(nested_not(32), std::nullopt), too_complex},
      {with(wide_all(64), std::nullopt), "ok"},
      {with(wide_all(65), std::nullopt), too_complex},
      {with(TerminationCondition::negate(TerminationCondition::any(std::move(nested_wide))), std::nullopt),
       too_complex},
      {with(converged(5), 3),
       "cycle group involving nodes [a, b] retains 3 iteration(s) of history but a termination condition "
       "declares a lookback of 5"},
      {with(converged(70), std::nullopt),
       "cycle group involving nodes [a, b] requests 70 iteration(s) of history, above the cap of 64"},
      {with(std::nullopt, 1),
       "cycle group involving nodes [a, b] retains 1 iteration(s) of history but a termination condition "
       "declares a lookback of 2"},
      {with(std::nullopt, 65), "cycle group involving nodes [a, b] requests 65 iteration(s) of history, above the cap of 64"},
      {with(TerminationCondition::negate(TerminationCondition::field_compare("nowhere", "x", ComparisonOp::Eq, 1)),
            std::nullopt),
       "cycle group involving nodes [a, b] declares a termination condition addressing node 'nowhere', which is not "
       "in this workflow"},
      {with(TerminationCondition::converged("b", "x", std::numeric_limits<double>::quiet_NaN(), 2), std::nullopt),
       "cycle group involving nodes [a, b] declares a termination condition holding a non-finite number, which a "
       "workflow definition cannot carry"},
  };
  for (const auto& [d, message] : cases) EXPECT_EQ(f.error({d}), message);

  // Returns 0 on an error, which matches none of the expected windows, so a refused declaration
  // shows up as a mismatch. The inner optional can be read unchecked because this graph has a
  // cycle.
  auto window_of = [&](CycleDeclaration d) {
    auto r = f.run({std::move(d)});
    return r ? (*r)->cycle_groups[0].history_window : 0u;
  };
  EXPECT_EQ(window_of(with(converged(5), std::nullopt)), 5u);
  // A declared lookback above what the condition needs is kept, not reduced to 5.
  EXPECT_EQ(window_of(with(converged(5), 9)), 9u);
  // A timeout looks at no history, so the default of 2 remains.
  EXPECT_EQ(window_of(with(TerminationCondition::timeout(5), std::nullopt)), 2u);
  std::vector<TerminationCondition> parts;
  parts.push_back(converged(3));
  parts.push_back(TerminationCondition::negate(converged(6)));
  // The largest need among the parts wins: 3 and 6 give 6, and the 6 is found although it sits
  // under a negation.
  EXPECT_EQ(window_of(with(TerminationCondition::any(std::move(parts)), std::nullopt)), 6u);
}

}  // namespace
}  // namespace verided::workflow
