// The builder's checks in their order, its error texts, the orders and levels of the built
// workflow and the graph walks behind them.
#include "workflow/workflow_builder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "workflow/definition.hpp"
#include "workflow/gate.hpp"
#include "nodes/system/log_node.hpp"
#include "observability/diag.hpp"
#include "support/event_capture.hpp"
#include "support/test_nodes.hpp"

namespace verided::workflow {
namespace {

using testing::test_registry;

// Takes the builder by value and moves it on, because build consumes the builder it is called on.
// A test that needs the same graph twice passes a copy or makes one first.
Result<std::shared_ptr<const Workflow>, BuildError> build(WorkflowBuilder b) {
  auto registry = test_registry();
  return std::move(b).build(*registry);
}

// Folds both outcomes into one string, with "built" for success, so a single comparison covers a
// refusal's text as well as its absence.
std::string build_error(WorkflowBuilder b) {
  auto r = build(std::move(b));
  return r ? "built" : r.error().message();
}

// The order of the ids matters to the callers: a node's index is its place in the order of adding,
// and several expected orders and levels depend on it.
WorkflowBuilder nodes(std::initializer_list<const char*> ids) {
  WorkflowBuilder b;
  for (const char* id : ids) b.add_node("NoOpNode", id, {});
  return b;
}

std::vector<std::vector<std::string>> level_ids(const Workflow& wf) {
  std::vector<std::vector<std::string>> out;
  for (const auto& level : wf.levels()) {
    out.emplace_back();
    for (NodeIndex n : level) out.back().push_back(wf.node_id(n).str());
  }
  return out;
}

using Levels = std::vector<std::vector<std::string>>;

TEST(WorkflowBuilder, ChecksRunInOrderAndNameWhatFailed) {
  {
    // The connection names two nodes that do not exist, yet the empty node list is what gets
    // reported, so that check comes before the connections are looked at.
    WorkflowBuilder b;
    b.connect("a", "out", "b", "in");
    EXPECT_EQ(build_error(std::move(b)), "workflow has no nodes");
  }
  {
    // Ids are all compared before any type is looked at.
    WorkflowBuilder b;
    b.add_node("NoOpNode", "a", {}).add_node("Missing", "b", {}).add_node("NoOpNode", "a", {});
    auto r = build(std::move(b));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is<build_errors::DuplicateNodeId>());
    EXPECT_EQ(r.error().message(), "duplicate node ID: a");
    EXPECT_EQ(r.error().debug(), R"(DuplicateNodeId { node_id: "a" })");
  }
  {
    WorkflowBuilder b = nodes({"a"});
    b.add_node("noopnode", "b", {});
    // The closest registered types are named, and where the whole list is.
    EXPECT_EQ(build_error(std::move(b)),
              "unknown node type: noopnode (did you mean \"NoOpNode\"?); NodeRegistry.list_types() lists every "
              "registered type");
  }
  {
    // A name far longer than any misspelling is not compared with every type.
    WorkflowBuilder b = nodes({"a"});
    const std::string long_name = "NoOpNode" + std::string(300, 'x');
    b.add_node(long_name, "b", {});
    EXPECT_EQ(build_error(std::move(b)),
              "unknown node type: " + long_name + "; NodeRegistry.list_types() lists every registered type");
  }
  {
    // Both ends are unknown here and the source is the one named; the next block has a valid
    // source and so reaches the target check.
    WorkflowBuilder b = nodes({"a"});
    b.connect("x", "out", "y", "in");
    EXPECT_EQ(build_error(std::move(b)),
              "invalid connection from x.out to y.in: source node 'x' does not exist in the workflow");
  }
  {
    WorkflowBuilder b = nodes({"a"});
    b.connect("a", "out", "y", "in");
    EXPECT_EQ(build_error(std::move(b)),
              "invalid connection from a.out to y.in: target node 'y' does not exist in the workflow");
  }
  {
    // A pass-through node forwards any name; repeated connections are separate edges (here
    // without enable_cycles only the repeats).
    WorkflowBuilder b = nodes({"a", "b"});
    b.connect("a", "no-such-port", "b", "whatever").connect("a", "no-such-port", "b", "whatever");
    auto r = build(std::move(b));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ((*r)->connection_count(), 2u);
  }
  {
    // A node that declares its ports is connected through those alone.
    NodeRegistry registry;
    (void)registry.register_factory(std::make_unique<nodes::LogNodeFactory>());
    // Built straight against a registry holding only LogNodeFactory, so the helper's registry
    // plays no part. The output dta is refused because, unlike the pass-through nodes above, this
    // node lists its outputs.
    WorkflowBuilder b;
    b.add_node("LogNode", "a", {}).add_node("LogNode", "b", {});
    b.connect("a", "dta", "b", "data");
    auto r = std::move(b).build(registry);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "invalid connection from a.dta to b.data: node 'a' has no output \"dta\"; its declared outputs are "
              "[\"data\"]");
  }
}

TEST(WorkflowBuilder, NodeCreationFailureKeepsTheFactoryErrorAsCause) {
  // Nodes are handled one at a time in the order added: bad fails to be created before the unknown
  // type of c is reached, so Missing does not show in the error.
  WorkflowBuilder b;
  core::ValueMap config;
  config.insert("refuse", true);
  b.add_node("NoOpNode", "a", {}).add_node("LogNode", "bad", config).add_node("Missing", "c", {});
  auto r = build(std::move(b));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to create node 'bad' (type: LogNode)");
  const ChainedError* cause = r.error().source();
  ASSERT_NE(cause, nullptr);
  EXPECT_EQ(cause->message(), "invalid input 'refuse': expected nothing, got something");
  // The debug text nests the cause in full, while the message names only the node and its type and
  // leaves the cause to source().
  EXPECT_EQ(r.error().debug(),
            R"(NodeCreationFailed { node_id: "bad", type_name: "LogNode", source: InvalidInput { name: "refuse", )"
            R"(expected: "nothing", got: "something" } })");
}

TEST(WorkflowBuilder, GatedConnectionsAndBypass) {
  {
    WorkflowBuilder b = nodes({"a", "b"});
    // One gated connection becomes a node and two edges, a.out to the gate and the gate to b.in.
    // The gate's id is put together from the four names, which is why it can be predicted here.
    b.connect_when("a", "out", "b", "in", GatePredicate::truthy("out"));
    ASSERT_EQ(b.nodes().size(), 3u);
    EXPECT_EQ(b.nodes()[2].node_id, "__gate__a__out__b__in");
    EXPECT_EQ(b.nodes()[2].type_name, "GateNode");
    EXPECT_EQ(core::Value(b.nodes()[2].config).to_json_text(), R"({"when":{"input":"out","truthy":true}})");
    ASSERT_EQ(b.connections().size(), 2u);
    EXPECT_EQ(b.connections()[0].target_node, "__gate__a__out__b__in");
    EXPECT_EQ(b.connections()[0].target_input, "out");
    EXPECT_EQ(b.connections()[1].source_output, "out");
    EXPECT_EQ(b.connections()[1].target_input, "in");
    // The copy is taken before the direct connection below is added. Sending a.out to another
    // input of b is allowed, so the bypass check compares ports and not just the two nodes.
    WorkflowBuilder direct_other_port = b;
    direct_other_port.connect("a", "out", "b", "other");
    EXPECT_EQ(build_error(std::move(direct_other_port)), "built");
    b.connect("a", "out", "b", "in");
    auto r = build(std::move(b));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "connection from a.out to b.in is declared BOTH directly and through gate '__gate__a__out__b__in'; "
              "the direct connection bypasses the gate, so the gate can never take effect \u2014 remove the "
              "direct `connect(a, out, b, in)`");
  }
  {
    // A gate wired by hand is tested the same way; the first gate in node order wins.
    WorkflowBuilder b = nodes({"a", "b"});
    b.add_node("GateNode", "g2", {}).add_node("GateNode", "g1", {});
    // g1 is wired first and sorts first by id, but g2 was added first, so only the order of nodes
    // explains why g2 is named.
    b.connect("a", "x", "g1", "x").connect("g1", "x", "b", "y");
    b.connect("a", "x", "g2", "x").connect("g2", "x", "b", "y");
    b.connect("a", "x", "b", "y");
    auto r = build(std::move(b));
    ASSERT_FALSE(r);
    ASSERT_TRUE(r.error().is<build_errors::GateBypassed>());
    EXPECT_EQ(r.error().get_if<build_errors::GateBypassed>()->gate_node_id, "g2");
  }
}

TEST(WorkflowBuilder, CyclesAreRefusedInKosarajuOrderUnlessEnabled) {
  struct Case {
    std::vector<const char*> ids;
    std::vector<std::pair<const char*, const char*>> edges;
    std::string refused;
  };
  // Only nodes on a cycle are named. In the second case b is a cycle through its edge to itself
  // and a is left out; in the last, x leads into the cycle but is not on it.
  const Case cases[] = {
      {{"a", "b"}, {{"a", "b"}, {"b", "a"}}, "cycle detected involving nodes: a, b"},
      {{"a", "b"}, {{"a", "b"}, {"b", "b"}}, "cycle detected involving nodes: b"},
      // Two cycles joined by b -> c: the second pass starts at the last finisher, c.
      {{"a", "b", "c", "d"},
       {{"a", "b"}, {"b", "a"}, {"c", "d"}, {"d", "c"}, {"b", "c"}},
       "cycle detected involving nodes: c, d, a, b"},
      {{"x", "a", "b", "c"},
       {{"x", "a"}, {"a", "b"}, {"b", "c"}, {"c", "a"}},
       "cycle detected involving nodes: a, b, c"},
  };
  for (const Case& c : cases) {
    WorkflowBuilder b;
    for (const char* id : c.ids) b.add_node("NoOpNode", id, {});
    for (auto [s, t] : c.edges) b.connect(s, "out", t, "in");
    WorkflowBuilder enabled = b;
    EXPECT_EQ(build_error(std::move(b)), c.refused);
    enabled.set_enable_cycles(true);
    auto r = build(std::move(enabled));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE((*r)->is_cyclic());
    // A cyclic workflow has no topological order to give, so that list stays empty and the
    // condensation is present instead; the diamond in the levels test below checks the reverse.
    EXPECT_TRUE((*r)->topological_order().empty());
    EXPECT_TRUE((*r)->condensation().has_value());
  }
}

TEST(WorkflowBuilder, AutomaticIds) {
  // The number does not restart for each type: the first LogNode gets 1 because a node was added
  // before it.
  WorkflowBuilder b;
  EXPECT_EQ(b.add_node_auto_id("NoOpNode", {}), "no_op_node_0");
  EXPECT_EQ(b.add_node_auto_id("LogNode", {}), "log_node_1");
  b.add_node("NoOpNode", "no_op_node_0", {});
  EXPECT_EQ(build_error(std::move(b)), "duplicate node ID: no_op_node_0");

  // An upper-case letter gets an underscore in front unless it opens the name, and runs of
  // capitals are not grouped, so HTTPNode becomes h_t_t_p_node. An underscore already there does
  // not replace the added one: _X gains a second.
  const std::pair<const char*, const char*> names[] = {
      {"NoOpNode", "no_op_node"},      {"HTTPNode", "h_t_t_p_node"},
      {"node2X", "node2_x"},           {"_X", "__x"},
      {"\u00C9t\u00E9Node", "\u00E9t\u00E9_node"},
      {"a\u0130", "a_i\u0307"},        // full lower-case mapping of İ
      {"\u03A3x", "\u03C3x"},          // Greek capital sigma
      {"\u2160", "\u2170"},            // Roman numeral one: Uppercase but not a letter category Lu
      {"", ""},
  };
  for (auto [in, out] : names) EXPECT_EQ(snake_case_type_name(in), out) << in;
}

TEST(Workflow, OrdersAndLevelsFollowTheNewestFirstLists) {
  {
    // A diamond: a feeds b and c, and both feed d. The edge to c is the newer of a's two, and c
    // comes before b in the sort and in level 1. d waits for both and so lands in level 2.
    WorkflowBuilder b = nodes({"a", "b", "c", "d"});
    b.connect("a", "o", "b", "i").connect("a", "o", "c", "i").connect("b", "o", "d", "i").connect("c", "o", "d", "i");
    auto r = build(std::move(b));
    ASSERT_TRUE(r);
    const Workflow& wf = **r;
    EXPECT_FALSE(wf.is_cyclic());
    EXPECT_FALSE(wf.condensation().has_value());
    std::vector<std::string> topo;
    for (NodeIndex n : wf.topological_order()) topo.push_back(wf.node_id(n).str());
    EXPECT_EQ(topo, (std::vector<std::string>{"a", "c", "b", "d"}));
    EXPECT_EQ(level_ids(wf), (Levels{{"a"}, {"c", "b"}, {"d"}}));
    std::vector<std::string> in_level_order;
    for (const auto& id : wf.node_ids_in_level_order()) in_level_order.push_back(id.str());
    EXPECT_EQ(in_level_order, (std::vector<std::string>{"a", "c", "b", "d"}));
  }
  {
    // Unconnected nodes share level 0 in topological order, which the depth-first sort
    // gives last-added first.
    auto r = build(nodes({"b", "a"}));
    ASSERT_TRUE(r);
    EXPECT_EQ(level_ids(**r), (Levels{{"a", "b"}}));
  }
  {
    // a and b feed each other and c hangs off b, so no node is without inputs. The levels then
    // start at a, the first node, and follow the edges.
    WorkflowBuilder b = nodes({"a", "b", "c"});
    b.connect("a", "o", "b", "i").connect("b", "o", "a", "i").connect("b", "o", "c", "i");
    b.set_enable_cycles(true);
    auto r = build(std::move(b));
    ASSERT_TRUE(r);
    EXPECT_EQ(level_ids(**r), (Levels{{"a"}, {"b"}, {"c"}}));
  }
  {
    // Two separate cycles. From a only b can be reached; c and d are out of its reach and are
    // placed together in one last level, not one after the other.
    WorkflowBuilder b = nodes({"a", "b", "c", "d"});
    b.connect("a", "o", "b", "i").connect("b", "o", "a", "i").connect("c", "o", "d", "i").connect("d", "o", "c", "i");
    b.set_enable_cycles(true);
    auto r = build(std::move(b));
    ASSERT_TRUE(r);
    EXPECT_EQ(level_ids(**r), (Levels{{"a"}, {"b"}, {"c", "d"}}));
  }
  {
    // Breadth-first from the nodes without inputs (s then t), in ascending index per level.
    WorkflowBuilder b = nodes({"x", "s", "y", "t"});
    b.connect("s", "o", "y", "i").connect("t", "o", "x", "i").connect("x", "o", "y", "i").connect("y", "o", "x", "i");
    b.set_enable_cycles(true);
    auto r = build(std::move(b));
    ASSERT_TRUE(r);
    EXPECT_EQ(level_ids(**r), (Levels{{"s", "t"}, {"x", "y"}}));
  }
}

TEST(Workflow, IncomingIndexLookupsAndDefinition) {
  WorkflowBuilder b;
  // y is added under the name AliasNode, but the definition written below carries OtherNode, so
  // the written type name is not the one passed to add_node.
  b.add_node("NoOpNode", "x", {}).add_node("AliasNode", "y", {}).add_node("NoOpNode", "t", {{"k", 1}});
  b.connect("x", "out", "t", "a").connect("y", "res", "t", "b");
  auto r = build(std::move(b));
  ASSERT_TRUE(r);
  const Workflow& wf = **r;
  ASSERT_EQ(wf.index_of("t"), std::optional<NodeIndex>(2));
  EXPECT_FALSE(wf.index_of("T").has_value());
  // Incoming edges come newest first, so the one from y, index 1, precedes the one from x, index
  // 0. The definition below keeps the connections in the order they were made.
  auto incoming = wf.incoming(2);
  ASSERT_EQ(incoming.size(), 2u);
  EXPECT_EQ(incoming[0].source, 1u);
  EXPECT_EQ(incoming[0].source_output, "res");
  EXPECT_EQ(incoming[0].target_input, "b");
  EXPECT_EQ(incoming[1].source, 0u);
  EXPECT_TRUE(wf.incoming(0).empty());
  EXPECT_EQ(wf.to_definition().to_json(),
            R"({"version":"1.0","nodes":[{"type_name":"NoOpNode","node_id":"x","config":{}},)"
            R"({"type_name":"OtherNode","node_id":"y","config":{}},{"type_name":"NoOpNode","node_id":"t",)"
            R"("config":{"k":1}}],"connections":[{"source_node":"x","source_output":"out","target_node":"t",)"
            R"("target_input":"a"},{"source_node":"y","source_output":"res","target_node":"t","target_input":"b"}],)"
            R"("enable_cycles":false})");
}

TEST(Workflow, NodesByIdFollowTheIdsBytes) {
  // Ids shorter than, as long as and longer than eight bytes; ids sharing their first eight
  // bytes; bytes above 0x7f, which sort after every ASCII byte.
  const std::vector<std::string> ids = {"n10",       "n9",        "n1",       "",          "abcdefgh", "abcdefgha",
                                        "abcdefgh0", "abcdefg",   "zz\xc3\xa9", "zz~",       "Z",        "abcdefghab",
                                        "n100000000", "n10000000", "n1000000a"};
  WorkflowBuilder b;
  for (const auto& id : ids) b.add_node("NoOpNode", id, {});
  auto r = build(std::move(b));
  ASSERT_TRUE(r);
  std::vector<std::string> ordered;
  for (NodeIndex n : (*r)->nodes_by_id()) ordered.push_back((*r)->node_id(n).str());
  std::vector<std::string> expected = ids;
  // std::string compares its characters as unsigned bytes, so this sort can serve as the
  // reference: n10 comes before n9, and zz~ before zz followed by 0xc3.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ordered, expected);
}

TEST(WorkflowBuilder, BuildEmitsItsDiagnostic) {
  verided::testing::DiagCapture capture;
  WorkflowBuilder b = nodes({"a", "b"});
  b.connect("a", "o", "b", "i");
  ASSERT_TRUE(build(std::move(b)));
  auto events = capture.events_for("verided_core::workflow");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, observability::Level::Info);
  EXPECT_EQ(events[0].message, "build");
  EXPECT_EQ(*events[0].field("node_count"), "2");
  EXPECT_EQ(*events[0].field("connection_count"), "1");
}

TEST(WorkflowBuilder, LongChainsBuildWithoutRecursion) {
  // A walk that recursed once per node would need 200000 nested calls for this chain, which could
  // exhaust the stack.
  constexpr int kNodes = 200000;
  WorkflowBuilder b;
  for (int i = 0; i < kNodes; ++i) b.add_node("NoOpNode", "n" + std::to_string(i), {});
  for (int i = 0; i + 1 < kNodes; ++i) b.connect("n" + std::to_string(i), "o", "n" + std::to_string(i + 1), "i");
  WorkflowBuilder closed = b;
  auto r = build(std::move(b));
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)->levels().size(), static_cast<std::size_t>(kNodes));
  // Closing the chain into one long cycle exercises the cycle walks too.
  closed.connect("n" + std::to_string(kNodes - 1), "o", "n0", "i");
  // Passes a copy, since closed is needed again for the build with cycles enabled.
  auto refused = build(closed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().get_if<build_errors::CycleDetected>()->nodes.size(), static_cast<std::size_t>(kNodes));
  closed.set_enable_cycles(true);
  auto cyclic = build(std::move(closed));
  ASSERT_TRUE(cyclic);
  EXPECT_EQ((*cyclic)->condensation()->cycle_groups.at(0).inner_levels.size(), static_cast<std::size_t>(kNodes));
}

}  // namespace
}  // namespace verided::workflow
