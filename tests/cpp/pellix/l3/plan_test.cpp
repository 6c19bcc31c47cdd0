#include "pellix/l3/plan.hpp"

#include <cmath>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace verided::pellix::l3 {
namespace {

std::string golden(const std::string& name) {
  std::ifstream in(std::string(VERIDED_PLANS_GOLDEN_DIR) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

AgentSpec spec(std::string id) {
  AgentSpec s;
  s.spec_id = std::move(id);
  s.name = "n";
  s.description = "d";
  return s;
}

TEST(Plan, GoldenTextRoundTripsByteForByte) {
  const std::string text = golden("plan.json");
  auto plan = Plan::deserialize(text);
  ASSERT_TRUE(plan) << plan.error().to_string();
  EXPECT_EQ(plan->serialize(), text);
  ASSERT_TRUE(plan->suspension);
  EXPECT_EQ(plan->suspension->pending_nodes, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(plan->node("research")->agent_spec.max_lifetime, Duration::from_secs(3600));
  auto again = Plan::deserialize(plan->serialize());
  EXPECT_EQ(*again, *plan);
}

TEST(Plan, BuildingNodesAndEdges) {
  Plan plan = Plan::create("p", {}, {});
  EXPECT_EQ(plan.state.label(), "Draft");
  EXPECT_TRUE(plan.is_empty());
  EXPECT_FALSE(plan.suspension);
  EXPECT_EQ(plan.created_at, plan.modified_at);

  ASSERT_TRUE(plan.add_node(PlanNode::create("a", spec("first"))));
  const auto after_a = plan.modified_at;
  auto dup = plan.add_node(PlanNode::create("a", spec("second")));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), "duplicate node ID: a");
  EXPECT_EQ(plan.node("a")->agent_spec.spec_id, "first");
  EXPECT_EQ(plan.modified_at, after_a);
  ASSERT_TRUE(plan.add_node(PlanNode::create("b", spec("b"), true)));
  EXPECT_GE(plan.modified_at, after_a);
  plan.add_edge({"a", "ghost", EdgeType::DataDependency});
  EXPECT_EQ(plan.edge_count(), 1u);
  EXPECT_EQ(plan.node_ids(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(plan.node("zzz"), nullptr);

  PlanNode& b = plan.nodes.at("b");
  b.add_input("x", {"a", "out"});
  b.add_input("x", {"a", "other"});
  EXPECT_EQ(b.input_mapping.at("x").output_key, "other");

  auto back = Plan::deserialize(plan.serialize());
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, plan);
}

TEST(PlanState, TransitionsFollowTheTable) {
  const PlanState all[] = {{PlanState::Draft{}},     {PlanState::Validated{}}, {PlanState::Executing{}},
                           {PlanState::Completed{}}, {PlanState::Failed{}},    {PlanState::Suspended{}},
                           {PlanState::Cancelled{}}};
  const bool allowed[7][7] = {
      {true, true, false, false, false, false, false},  {true, false, true, false, false, false, false},
      {false, false, false, true, true, true, true},    {false, false, false, false, false, false, false},
      {false, false, false, false, false, false, false}, {false, false, true, false, false, false, true},
      {false, false, false, false, false, false, false},
  };
  for (int from = 0; from < 7; ++from) {
    for (int to = 0; to < 7; ++to) {
      EXPECT_EQ(all[from].can_transition_to(all[to]).has_value(), allowed[from][to])
          << all[from].label() << " -> " << all[to].label();
    }
  }
  EXPECT_EQ(all[0].can_transition_to(all[2]).error().message(), "invalid plan state transition from Draft to Executing");
  EXPECT_FALSE(all[5].is_terminal());
  EXPECT_TRUE(all[6].is_terminal());
}

TEST(PlanRecords, ReaderRules) {
  auto completed = deserialize_plan_state(R"({"Completed":{"results":{"a":{"x":1}}}})");
  ASSERT_TRUE(completed);
  EXPECT_EQ(std::get<PlanState::Completed>(completed->value).results.at("a"), Json(Json::Object{{"x", 1}}));
  const std::string node_base = R"({"node_id":"a","agent_spec":)" + spec("s").serialize() +
                                R"(,"input_mapping":{},"state":"Pending","optional":false)";
  auto node = PlanNode::deserialize(node_base + R"(,"retry_count":0})");
  ASSERT_TRUE(node) << node.error().to_string();
  EXPECT_FALSE(node->instance_id);

  using Reader = std::function<std::optional<ReadError>(std::string_view)>;
  auto err = [](auto r) -> std::optional<ReadError> {
    if (r) return std::nullopt;
    return r.error();
  };
  const Reader plan_state = [&](std::string_view t) { return err(deserialize_plan_state(t)); };
  const Reader plan_edge = [&](std::string_view t) { return err(PlanEdge::deserialize(t)); };
  const Reader plan_node = [&](std::string_view t) { return err(PlanNode::deserialize(t)); };
  const Reader plan = [&](std::string_view t) { return err(Plan::deserialize(t)); };
  const std::string text = golden("plan.json");
  const std::string no_modified =
      text.substr(0, text.find(R"(,"modified_at")")) + text.substr(text.find(R"(,"suspension")"));
  const std::string no_suspension = text.substr(0, text.find(R"(,"suspension")")) + "}";
  const std::tuple<Reader, std::string, std::string_view> cases[] = {
      {plan_state, R"("Completed")", "invalid type: unit variant, expected struct variant"},
      {plan_state, R"({"Failed":[]})", "invalid length 0, expected struct variant PlanState::Failed with 1 element"},
      {plan_state, R"("Paused")",
       "unknown variant `Paused`, expected one of `Draft`, `Validated`, `Executing`, `Completed`, `Failed`, "
       "`Suspended`, `Cancelled`"},
      {plan_edge, R"({"from":"a","to":"b","edge_type":"data"})",
       "unknown variant `data`, expected one of `DataDependency`, `CompletionDependency`, `CoStart`"},
      {plan_edge, R"(["a","b"])", "invalid length 2, expected struct PlanEdge with 3 elements"},
      {plan_node, node_base + "}", "missing field `retry_count`"},
      {plan_node, node_base + R"(,"retry_count":-1})", "invalid value: integer `-1`, expected usize"},
      {plan_node, R"({"node_id":"a","agent_spec":)" + spec("s").serialize() +
                      R"(,"input_mapping":{},"state":{"Skipped":[]},"optional":false,"retry_count":0})",
       "invalid length 0, expected struct variant PlanNodeState::Skipped with 1 element"},
      {plan, no_modified, "missing field `modified_at`"},
      {plan, "[]", "invalid length 0, expected struct Plan with 10 elements"},
  };
  for (const auto& [read, input, message] : cases) {
    auto e = read(input);
    ASSERT_TRUE(e) << input;
    EXPECT_EQ(e->message, message) << input;
  }
  auto without = Plan::deserialize(no_suspension);
  ASSERT_TRUE(without) << without.error().to_string();
  EXPECT_FALSE(without->suspension);
}

TEST(PlanError, DisplayTexts) {
  PlanError inner;
  inner.kind = PlanError::Kind::NodeNotFound;
  inner.node = "x";
  PlanError batch;
  batch.kind = PlanError::Kind::BatchFailed;
  batch.index = 2;
  batch.inner = std::make_shared<PlanError>(inner);
  EXPECT_EQ(batch.message(), "batch modification failed at index 2: node not found: x");
  PlanError transition;
  transition.kind = PlanError::Kind::StateTransition;
  transition.transition = {"Draft", "Executing"};
  EXPECT_EQ(transition.message(), "state transition error: invalid plan state transition from Draft to Executing");
  PlanError failed;
  failed.kind = PlanError::Kind::ValidationFailed;
  failed.errors = {{"INV-PLAN-05", "plan must have at least one node"}, {"INV-PLAN-01", "say \"hi\""}};
  EXPECT_EQ(failed.message(),
            "validation failed: [ValidationError { invariant: \"INV-PLAN-05\", message: \"plan must have at least one "
            "node\" }, ValidationError { invariant: \"INV-PLAN-01\", message: \"say \\\"hi\\\"\" }]");
}

TEST(Suspension, ReasonForms) {
  const std::pair<SuspensionReason, std::string_view> cases[] = {
      {{SuspensionReason::HumanApprovalGate{"intake", "needs review"}},
       R"({"kind":"human_approval_gate","held_node":"intake","reason":"needs review"})"},
      {{SuspensionReason::CircuitBreakerTripped{"cb", "n"}},
       R"({"kind":"circuit_breaker_tripped","breaker_id":"cb","triggering_node":"n"})"},
      {{SuspensionReason::BudgetExceeded{"financial", 95, "n"}},
       R"({"kind":"budget_exceeded","dimension":"financial","usage_pct":95.0,"triggering_node":"n"})"},
      {{SuspensionReason::ExplicitCancellation{"stop", "later"}},
       R"({"kind":"explicit_cancellation","reason":"stop","resume_hint":"later"})"},
  };
  for (const auto& [reason, text] : cases) {
    EXPECT_EQ(reason.to_json(), text);
    EXPECT_EQ(*SuspensionReason::from_json(text), reason);
  }
  EXPECT_EQ(*SuspensionReason::from_json(R"(["human_approval_gate","intake","needs review"])"), cases[0].first);
  EXPECT_EQ(*SuspensionReason::from_json(
                R"({"usage_pct":95,"triggering_node":"n","dimension":"financial","kind":"budget_exceeded"})"),
            cases[2].first);
  EXPECT_EQ(SuspensionReason::from_json(R"({"reason":"stop","x":1,"kind":"explicit_cancellation","resume_hint":"later"})")
                ->to_json(),
            cases[3].second);
  const std::pair<std::string_view, std::string_view> refusals[] = {
      {R"({"held_node":"a","reason":"b"})", "missing field `kind`"},
      {R"({"kind":"Human_Approval_Gate"})",
       "unknown variant `Human_Approval_Gate`, expected one of `human_approval_gate`, `circuit_breaker_tripped`, "
       "`budget_exceeded`, `explicit_cancellation`"},
      {R"({"kind":"circuit_breaker_tripped","breaker_id":"cb"})", "missing field `triggering_node`"},
      {R"({"kind":"budget_exceeded","kind":"y"})", "duplicate field `kind`"},
      {R"({"kind":"x","kind":"y"})",
       "unknown variant `x`, expected one of `human_approval_gate`, `circuit_breaker_tripped`, "
       "`budget_exceeded`, `explicit_cancellation`"},
      {R"({"kind":"explicit_cancellation","reason":"a","reason":"b","resume_hint":"c"})", "duplicate field `reason`"},
      {R"([])", "missing field `kind`"},
      {R"(["budget_exceeded","financial"])",
       "invalid length 1, expected struct variant SuspensionReason::BudgetExceeded with 3 elements"},
      {R"({"kind":"budget_exceeded","dimension":"f","usage_pct":null,"triggering_node":"n"})",
       "invalid type: null, expected f64"},
      {R"("human_approval_gate")",
       "invalid type: string \"human_approval_gate\", expected internally tagged enum SuspensionReason"},
  };
  for (const auto& [text, message] : refusals) {
    auto r = SuspensionReason::from_json(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, message) << text;
  }
  const std::string nan = SuspensionReason{SuspensionReason::BudgetExceeded{"f", std::nan(""), "n"}}.to_json();
  EXPECT_NE(nan.find(R"("usage_pct":null)"), std::string::npos);
  EXPECT_FALSE(SuspensionReason::from_json(nan));
}

TEST(Suspension, RecordFormsAndCapture) {
  const std::string reason = R"({"kind":"explicit_cancellation","reason":"a","resume_hint":"b"})";
  auto rec = SuspensionRecord::from_json(R"({"reason":)" + reason +
                                         R"(,"suspended_at":"2025-03-01T12:15:30+02:00","running_nodes":[],)"
                                         R"("ready_nodes":["r"],"pending_nodes":["z","a"]})");
  ASSERT_TRUE(rec) << rec.error().to_string();
  EXPECT_FALSE(rec->resume_context);
  EXPECT_EQ(rec->to_json(), R"({"reason":)" + reason +
                                R"(,"suspended_at":"2025-03-01T10:15:30Z","running_nodes":[],"ready_nodes":["r"],)"
                                R"("pending_nodes":["z","a"],"resume_context":null})");
  auto nanos = SuspensionRecord::from_json(R"([)" + reason + R"(,"2025-03-01T10:15:30.250000001Z",[],[],[]])");
  ASSERT_TRUE(nanos) << nanos.error().to_string();
  EXPECT_NE(nanos->to_json().find("10:15:30.250000001Z"), std::string::npos);
  EXPECT_EQ(SuspensionRecord::from_json(R"({"reason":)" + reason +
                                        R"(,"suspended_at":"2025-03-01T10:15:30Z","running_nodes":[],"ready_nodes":[]})")
                .error()
                .message,
            "missing field `pending_nodes`");
  EXPECT_EQ(SuspensionRecord::from_json(R"([)" + reason + R"(,"2025-03-01T10:15:30Z",[],[]])").error().message,
            "invalid length 4, expected struct SuspensionRecord with 6 elements");

  Plan plan = Plan::create("p", {}, {});
  for (const char* id : {"b", "a", "c"}) ASSERT_TRUE(plan.add_node(PlanNode::create(id, spec(id))));
  PlanNode d = PlanNode::create("d", spec("d"));
  d.state.value = PlanNodeState::Completed{Json(1)};
  ASSERT_TRUE(plan.add_node(d));
  PlanNode e = PlanNode::create("e", spec("e"));
  e.state.value = PlanNodeState::Running{};
  ASSERT_TRUE(plan.add_node(e));
  const SuspensionRecord captured =
      SuspensionRecord::from_plan({SuspensionReason::ExplicitCancellation{"a", "b"}}, plan);
  EXPECT_EQ(captured.pending_nodes, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(captured.running_nodes, (std::vector<std::string>{"e"}));
  EXPECT_TRUE(captured.ready_nodes.empty());
  EXPECT_FALSE(captured.resume_context);
}

}  // namespace
}  // namespace verided::pellix::l3
