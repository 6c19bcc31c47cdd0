// Composed plans and governance snapshots: written forms in declaration order, plans
// reading back equal, and the plan readers' refusals with their positions.
#include "pellix/agents/records/composed_plan.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "pellix/agents/records/governance_snapshot.hpp"

namespace verided::pellix::agents {
namespace {

// Reduces a read to one string, "ok" or the error text, so that tests can compare accepted and
// refused plans in the same way.
std::string plan_outcome(std::string_view text) {
  auto r = ComposedPlan::from_json(text);
  return r ? "ok" : r.error().to_string();
}

// Checks a plan in both directions: the written text is pinned exactly, and reading that text must
// give an equal plan.
TEST(ComposedPlanRecords, WriteAndReadBack) {
  // The quotes in the name exercise escaping. Both edges join the same two nodes and differ only
  // in type, and both must survive. The null at the end of a node is its agent spec, which does
  // not appear in the text.
  const ComposedPlan plan{"report \"q3\"",
                          {{"n0", 0, "gather", false, nullptr}, {"n1", 1, "write", true, nullptr}},
                          {{"n0", "n1", ComposedEdgeType::DataDependency},
                           {"n0", "n1", ComposedEdgeType::CompletionDependency}}};
  const std::string text =
      R"({"name":"report \"q3\"","nodes":[{"node_id":"n0","subtask_index":0,"description":"gather","optional":false},)"
      R"({"node_id":"n1","subtask_index":1,"description":"write","optional":true}],)"
      R"("edges":[{"from":"n0","to":"n1","edge_type":"data_dependency"},)"
      R"({"from":"n0","to":"n1","edge_type":"completion_dependency"}]})";
  EXPECT_EQ(plan.to_json(), text);
  auto back = ComposedPlan::from_json(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, plan);

  const ComposedPlan empty{"empty", {}, {}};
  // Empty lists are written as `[]` and not left out, which the reader depends on: a plan without
  // `edges` is refused below.
  EXPECT_EQ(empty.to_json(), R"({"name":"empty","nodes":[],"edges":[]})");
  EXPECT_EQ(*ComposedPlan::from_json(empty.to_json()), empty);

  // Array forms, members in any order, extra members skipped, the edge type as an object.
  auto mixed = ComposedPlan::from_json(
      R"({"edges":[["n0","n1",{"completion_dependency":null}]],"extra":[{}],)"
      R"("nodes":[["n0",18446744073709551615,"d",true]],"name":"m"})");
  ASSERT_TRUE(mixed) << mixed.error().to_string();
  // The index in the text is 18446744073709551615, the largest unsigned 64-bit value, so it must
  // be read without passing through a signed or floating type.
  EXPECT_EQ(mixed->nodes[0].subtask_index, std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(mixed->nodes[0].optional);
  EXPECT_EQ(mixed->edges[0].edge_type, ComposedEdgeType::CompletionDependency);
  // The node array has four elements and none of them is an agent spec, so the field stays null
  // after reading.
  EXPECT_EQ(mixed->nodes[0].agent_spec, nullptr);
  EXPECT_EQ(plan_outcome(R"(["p",[],[]])"), "ok");
}

// Pins both the message and the position at which reading stopped. Columns count from 1 and depend
// on the exact text, so an edit to a wrapper or a row shifts them.
TEST(ComposedPlanRecords, Refusals) {
  const std::string edge_names = "expected `data_dependency` or `completion_dependency`";
  // Puts 21 characters before the node. The three-element node `["a",0,"d"]` is 11 characters
  // long, so its closing bracket falls on column 32, as the row expects.
  auto node_plan = [](std::string_view node) { return R"({"name":"p","nodes":[)" + std::string(node) + R"(],"edges":[]})"; };
  // Puts 32 characters before the edge. A repeated `to` whose closing quote is the edge's 25th
  // character is therefore reported at column 57.
  auto edge_plan = [](std::string_view edge) { return R"({"name":"p","nodes":[],"edges":[)" + std::string(edge) + "]}"; };
  // A missing field is noticed at the closing brace, a bad enum name at its closing quote and a
  // duplicate at the second key. Unknown members are skipped, so `from_node` leads to a missing
  // `from`. A node array that is too long fails as trailing characters at its fifth element,
  // column 39.
  const std::pair<std::string, std::string> rows[] = {
      {node_plan(R"({"node_id":"a","subtask_index":0,"description":"d"})"),
       "missing field `optional` at line 1 column 72"},
      {node_plan(R"({"node_id":"a","subtask_index":-1,"description":"d","optional":false})"),
       "invalid value: integer `-1`, expected usize at line 1 column 54"},
      {node_plan(R"({"node_id":"a","subtask_index":1.5,"description":"d","optional":false})"),
       "invalid type: floating point `1.5`, expected usize at line 1 column 55"},
      {node_plan(R"({"node_id":"a","subtask_index":0,"description":"d","optional":"no"})"),
       "invalid type: string \"no\", expected a boolean at line 1 column 87"},
      {node_plan(R"(["a",0,"d"])"), "invalid length 3, expected struct ComposedNode with 4 elements at line 1 column 32"},
      {node_plan(R"(["a",0,"d",false,1])"), "trailing characters at line 1 column 39"},
      {node_plan(R"("a")"), "invalid type: string \"a\", expected struct ComposedNode at line 1 column 24"},
      {edge_plan(R"({"from":"a","to":"b","edge_type":"Data_Dependency"})"),
       "unknown variant `Data_Dependency`, " + edge_names + " at line 1 column 82"},
      {edge_plan(R"({"from":"a","to":"b","edge_type":"data-dependency"})"),
       "unknown variant `data-dependency`, " + edge_names + " at line 1 column 82"},
      {edge_plan(R"({"from":"a","to":"b","edge_type":"completion_dependncy"})"),
       "unknown variant `completion_dependncy`, " + edge_names + " at line 1 column 87"},
      {edge_plan(R"({"from":"a","to":"b","edge_type":"DataDependency"})"),
       "unknown variant `DataDependency`, " + edge_names + " at line 1 column 81"},
      {edge_plan(R"({"from_node":"a","to_node":"b","edge_type":"data_dependency"})"),
       "missing field `from` at line 1 column 93"},
      {edge_plan(R"({"to":"b","from":"a","to":"c","edge_type":"data_dependency"})"),
       "duplicate field `to` at line 1 column 57"},
      {R"({"name":"p","nodes":{},"edges":[]})", "invalid type: map, expected a sequence at line 1 column 20"},
      {R"({"name":"p","nodes":[]})", "missing field `edges` at line 1 column 23"},
      {R"(["p",[]])", "invalid length 2, expected struct ComposedPlan with 3 elements at line 1 column 8"},
      {"null", "invalid type: null, expected struct ComposedPlan at line 1 column 4"},
  };
  for (const auto& [text, expected] : rows) EXPECT_EQ(plan_outcome(text), expected) << text;
}

// Pins the number forms of the snapshot. A default one starts with 100.0 percent of the budget
// remaining, and whole floats keep their `.0` while counters have none.
TEST(GovernanceSnapshotRecord, WrittenForms) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Percentages are written as given, without clamping: -5.5 and 150.25 stay. JSON has no form for
  // NaN or infinity, so both become null. The sum 0.1 + 0.2 needs 17 significant digits to keep
  // its value, and 1e21 is written with an exponent.
  const std::pair<GovernanceSnapshot, std::string_view> cases[] = {
      {{},
       R"({"budget_remaining_pct":100.0,"budget_consumed_microdollars":0,"plan_progress_pct":0.0,"nodes_completed":0,)"
       R"("nodes_total":0,"held_actions_count":0,"active_agents_count":0,"cascade_events_count":0})"},
      {{-5.5, std::numeric_limits<std::uint64_t>::max(), 150.25, 3, 4, 1, 2, 7},
       R"({"budget_remaining_pct":-5.5,"budget_consumed_microdollars":18446744073709551615,"plan_progress_pct":150.25,)"
       R"("nodes_completed":3,"nodes_total":4,"held_actions_count":1,"active_agents_count":2,"cascade_events_count":7})"},
      {{nan, 1, inf, 0, 0, 0, 0, 0},
       R"({"budget_remaining_pct":null,"budget_consumed_microdollars":1,"plan_progress_pct":null,"nodes_completed":0,)"
       R"("nodes_total":0,"held_actions_count":0,"active_agents_count":0,"cascade_events_count":0})"},
      {{0.1 + 0.2, 0, 1e21, 0, 0, 0, 0, 0},
       R"({"budget_remaining_pct":0.30000000000000004,"budget_consumed_microdollars":0,"plan_progress_pct":1e21,)"
       R"("nodes_completed":0,"nodes_total":0,"held_actions_count":0,"active_agents_count":0,"cascade_events_count":0})"},
  };
  for (const auto& [snapshot, text] : cases) EXPECT_EQ(snapshot.to_json(), text);
}

}  // namespace
}  // namespace verided::pellix::agents
