// The plan composer: the listing and prompts it sends, the nodes and edges it builds from
// a reply, and the checks every reply edge passes, in their order.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pellix/agents/planning/composer.hpp"
#include "pellix/agents/planning/reply_schemas.hpp"
#include "planning_fixtures.hpp"
#include "support/run_task.hpp"

namespace verided::pellix::agents {
namespace {

using async::testing::run_task;
using executor::OrchestrationError;
using planning_testing::parse_json;
using planning_testing::ScriptedClient;

constexpr auto kData = ComposedEdgeType::DataDependency;
constexpr auto kCompletion = ComposedEdgeType::CompletionDependency;

// The subtasks carry no dependencies, so edges in a plan built from them can come from the reply
// alone. The descriptions "step 0", "step 1" and so on let a node be traced back to its subtask.
std::vector<Subtask> subtasks(std::size_t n) {
  std::vector<Subtask> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(Subtask{"step " + std::to_string(i), {}, 0.5, {}, {}});
  return out;
}

// Two subtasks, the second depending on the first.
std::vector<Subtask> chain() {
  auto out = subtasks(2);
  out[1].dependencies = {0};
  return out;
}

// Reads a reply without a client and with an empty list of agent specifications, so the tests
// built on it exercise the parsing and the edge checks in isolation.
Result<ComposedPlan, OrchestrationError> read(std::string_view reply, const std::vector<Subtask>& tasks) {
  return Composer::read_reply(parse_json(reply), tasks, {});
}

// Drops the edge types, for tests where the order and the end points are what matters.
std::vector<std::pair<std::string, std::string>> pairs(const ComposedPlan& plan) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : plan.edges) out.emplace_back(e.from, e.to);
  return out;
}

TEST(Composer, ThePromptsListTheSubtasks) {
  // Building a request sends nothing, so a client without scripted replies is enough here.
  const Composer composer(ScriptedClient().client);
  const std::string system =
      "You are a plan composition engine. Given subtasks with their dependencies, create an execution plan by "
      "specifying edges between nodes. Use data_dependency for output-to-input data flow, and completion_dependency "
      "when ordering matters but no data flows. Mark nodes as optional if their failure should not block the plan.";
  // Pins the length of the expected text itself, so that editing this literal and the composer's
  // prompt together still fails until the number is changed on purpose.
  EXPECT_EQ(system.size(), 319u);
  // Complexity is listed with one decimal, so 0.66 appears as 0.7 and 1.0 keeps its zero. The
  // dependency list is printed as given, including the forward index 2 in subtask 1.
  const std::vector<Subtask> tasks = {Subtask{"fetch", {}, 0.66, {}, {}}, Subtask{"parse", {}, 1.0, {0, 2}, {}},
                                      Subtask{"store", {}, 0.3, {}, {}}};
  const auto request = composer.request(tasks);
  EXPECT_EQ(request.system_prompt, system);
  EXPECT_EQ(request.prompt,
            "Compose an execution plan from these subtasks:\n\n"
            "  0: fetch (complexity: 0.7, deps: [])\n"
            "  1: parse (complexity: 1.0, deps: [0, 2])\n"
            "  2: store (complexity: 0.3, deps: [])"
            "\n\nCreate edges and identify optional nodes. Use subtask indices (0-based).");
  EXPECT_EQ(request.response_schema, composition_schema());
  EXPECT_EQ(request.max_retries, 2u);
  // The request leaves the model unset, so the composer itself expresses no choice of model.
  EXPECT_FALSE(request.model);
}

TEST(Composer, NodesFollowTheSubtasksAndCarryTheirSpecifications) {
  const DesignedAgentSpec spec{"a", "b", {}, {}, std::nullopt, true};
  // Shorter than the three subtasks on purpose: node 0 gets the specification, node 1 an explicit
  // none, and node 2 has no entry at all, which must read as none and not run past the end.
  const std::vector<std::optional<DesignedAgentSpec>> specs = {spec, std::nullopt};
  // Unusable entries in optional_nodes are passed over instead of failing the reply: "2" is a
  // string, -1 is negative and 7 lies past the last index 2. The index 1 marks node 1. An empty
  // plan name is accepted as well, since the check is for a string and not for its content.
  auto plan = Composer::read_reply(parse_json(R"({"name":"","edges":[],"optional_nodes":[1,"2",-1,7,1.0]})"),
                                   subtasks(3), specs);
  ASSERT_TRUE(plan) << plan.error().to_string();
  EXPECT_EQ(plan->name, "");
  ASSERT_EQ(plan->nodes.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(plan->nodes[i].node_id, "node-" + std::to_string(i));
    EXPECT_EQ(plan->nodes[i].subtask_index, i);
    EXPECT_EQ(plan->nodes[i].description, "step " + std::to_string(i));
    EXPECT_EQ(plan->nodes[i].optional, i == 1) << i;
  }
  // The specification is held by pointer, with null standing for a subtask that has none, so test
  // it before reading through it.
  ASSERT_NE(plan->nodes[0].agent_spec, nullptr);
  EXPECT_EQ(*plan->nodes[0].agent_spec, spec);
  EXPECT_EQ(plan->nodes[1].agent_spec, nullptr);
  EXPECT_EQ(plan->nodes[2].agent_spec, nullptr);

  // An optional_nodes value that is not an array counts as absent: the object's key "0" does not
  // make node 0 optional.
  auto none = read(R"({"name":"p","edges":[],"optional_nodes":{"0":true}})", subtasks(2));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->nodes[0].optional);
}

TEST(Composer, ReplyEdgesComeFirstAndEachPairIsKeptOnce) {
  struct Case {
    std::string name;
    std::string reply;
    std::vector<ComposedEdge> edges;
  };
  // All cases use chain(), whose dependency adds node-0 to node-1 as a data edge after the reply's
  // edges. A pair is known by its two end points in direction, not by its type, so a completion
  // edge from the reply keeps the declared data edge out. Unknown members such as note are
  // ignored.
  const std::vector<Case> cases = {
      {"declared dependency only", R"({"name":"p","edges":[]})", {{"node-0", "node-1", kData}}},
      {"reply edge wins",
       R"({"name":"p","edges":[{"from_index":0,"to_index":1,"edge_type":"completion_dependency"}]})",
       {{"node-0", "node-1", kCompletion}}},
      {"first of a pair wins",
       R"({"name":"p","edges":[{"from_index":0,"to_index":1,"edge_type":"completion_dependency"},)"
       R"({"from_index":0,"to_index":1,"edge_type":"data_dependency"}]})",
       {{"node-0", "node-1", kCompletion}}},
      {"reverse pair is another pair",
       R"({"name":"p","edges":[{"from_index":1,"to_index":0,"edge_type":"data_dependency","note":1}]})",
       {{"node-1", "node-0", kData}, {"node-0", "node-1", kData}}},
  };
  for (const auto& c : cases) {
    auto plan = read(c.reply, chain());
    ASSERT_TRUE(plan) << c.name << ": " << plan.error().to_string();
    EXPECT_EQ(plan->name, "p");
    EXPECT_EQ(plan->edges, c.edges) << c.name;
  }
  // A subtask naming itself gets an edge to itself: only reply edges are checked.
  auto tasks = subtasks(2);
  // Walked in order, 1 gives node-1 to node-1, 0 gives node-0 to node-1, and the second 1 repeats
  // a known pair and is dropped. Two edges remain, in the order the dependencies were listed.
  tasks[1].dependencies = {1, 0, 1};
  auto plan = read(R"({"name":"p","edges":[]})", tasks);
  ASSERT_TRUE(plan);
  EXPECT_EQ(pairs(*plan), (std::vector<std::pair<std::string, std::string>>{{"node-1", "node-1"}, {"node-0", "node-1"}}));
}

// The order runs name, edges, from_index, to_index, bounds, self-edge, then edge_type. Several
// cases hold more than one fault to fix this order: 5 to 5 without a type is reported as out of
// bounds, and 1 to 1 with the type "other" as a self-edge.
TEST(Composer, AReplyFailsAtItsFirstFaultInCheckOrder) {
  struct Case {
    std::string reply;
    // Number of subtasks the reply is read against; the max in the bounds message is this number
    // less one.
    std::size_t n;
    OrchestrationError error;
  };
  // Faults in the shape of the reply are parse failures with a retry count of 0, whereas faults in
  // the plan it describes, built by the next helper, are validation failures.
  const auto output = [](std::string m) { return OrchestrationError::structured_output_parse_failed(0, std::move(m)); };
  const auto plan = [](std::string m) {
    return OrchestrationError::with_text(OrchestrationError::Kind::PlanValidationFailed, std::move(m));
  };
  // The body goes in as is, so it may hold an element that is not an object, or several elements
  // parted by commas as in the last case.
  const auto edge = [](std::string body) { return R"({"name":"p","edges":[)" + body + "]}"; };
  // An index has to be a non-negative integer: "0", 1.0 and -1 are all reported as missing.
  // 18446744073709551615 is the largest 64-bit unsigned value and must be refused by a plain
  // comparison, since adding one to it would wrap to 0 and pass as in range. Edge types are
  // matched with their case.
  const std::vector<Case> cases = {
      {R"([{"name":"p"}])", 2, output("missing 'name' string in composition output")},
      {R"({})", 2, output("missing 'name' string in composition output")},
      {R"({"name":7,"edges":[]})", 2, output("missing 'name' string in composition output")},
      {R"({"name":"p"})", 2, output("missing 'edges' array in composition output")},
      {R"({"name":"p","edges":{}})", 2, output("missing 'edges' array in composition output")},
      {edge(R"("0->1")"), 2, output("edge missing 'from_index'")},
      {edge(R"({"from_index":"0","to_index":1,"edge_type":"data_dependency"})"), 2, output("edge missing 'from_index'")},
      {edge(R"({"from_index":1.0,"to_index":1,"edge_type":"data_dependency"})"), 2, output("edge missing 'from_index'")},
      {edge(R"({"from_index":-1,"to_index":1,"edge_type":"data_dependency"})"), 2, output("edge missing 'from_index'")},
      {edge(R"({"from_index":0,"edge_type":"data_dependency"})"), 2, output("edge missing 'to_index'")},
      {edge(R"({"from_index":5,"to_index":5})"), 3, plan("edge index out of bounds: 5 -> 5, max 2")},
      {edge(R"({"from_index":0,"to_index":18446744073709551615})"), 3,
       plan("edge index out of bounds: 0 -> 18446744073709551615, max 2")},
      {edge(R"({"from_index":1,"to_index":1,"edge_type":"other"})"), 3, plan("self-edge not allowed: 1 -> 1")},
      {edge(R"({"from_index":0,"to_index":1})"), 2, output("edge missing 'edge_type'")},
      {edge(R"({"from_index":0,"to_index":1,"edge_type":null})"), 2, output("edge missing 'edge_type'")},
      {edge(R"({"from_index":0,"to_index":1,"edge_type":"Data_Dependency"})"), 2,
       output("unknown edge_type: 'Data_Dependency'")},
      // A valid edge before a faulty one does not save the reply.
      {edge(R"({"from_index":0,"to_index":1,"edge_type":"data_dependency"},{"from_index":1,"to_index":2})"), 2,
       plan("edge index out of bounds: 1 -> 2, max 1")},
  };
  for (const auto& c : cases) {
    auto composed = read(c.reply, subtasks(c.n));
    ASSERT_FALSE(composed) << c.reply;
    EXPECT_EQ(composed.error(), c.error) << c.reply;
  }
  // The cases compare error values; this checks once how a validation failure is rendered, with
  // its prefix in front of the text.
  EXPECT_EQ(plan("self-edge not allowed: 1 -> 1").to_string(), "plan validation failed: self-edge not allowed: 1 -> 1");
}

TEST(Composer, ACompositionSendsOneRequestAndNoneForZeroSubtasks) {
  ScriptedClient llm({R"({"name":"plan","edges":[],"optional_nodes":[0]})"});
  const Composer composer(llm.client);
  // The refusal for zero subtasks comes before the client is used. The call count stays at 0 and
  // the single scripted reply is still there for the composition that follows.
  auto empty = run_task(composer.compose({}, {}));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().to_string(), "plan validation failed: cannot compose plan from zero subtasks");
  EXPECT_EQ(llm.mock->call_count(), 0u);

  auto plan = run_task(composer.compose(chain(), {}));
  ASSERT_TRUE(plan) << plan.error().to_string();
  EXPECT_EQ(plan->name, "plan");
  EXPECT_TRUE(plan->nodes[0].optional);
  EXPECT_EQ(plan->edges, (std::vector<ComposedEdge>{{"node-0", "node-1", kData}}));
  EXPECT_EQ(llm.mock->call_count(), 1u);
  // Ties the text actually sent to the one request() builds, so the prompt checks made on
  // request() hold for compose() too.
  EXPECT_EQ(llm.prompts().back(), planning_testing::first_turn(composer.request(chain())));

  // A parsed reply that fails a check is not asked again.
  ScriptedClient faulty({R"({"name":"plan"})", R"({"name":"plan","edges":[]})"});
  // The second scripted reply would succeed, so a further request would show as an accepted plan
  // and a call count of 2. The retries in the request do not cover checks made after the reply was
  // parsed.
  auto refused = run_task(Composer(faulty.client).compose(chain(), {}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "structured output parsing failed after 0 retries: missing 'edges' array in composition output");
  EXPECT_EQ(faulty.mock->call_count(), 1u);
}

}  // namespace
}  // namespace verided::pellix::agents
