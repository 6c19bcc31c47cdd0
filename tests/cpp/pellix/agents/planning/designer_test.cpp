// The designer: the spawn-or-inline decision over thresholds, budget and the registry, the
// request of a model design, and the reading of its reply.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "pellix/agents/planning/designer.hpp"
#include "pellix/agents/planning/reply_schemas.hpp"
#include "planning_fixtures.hpp"
#include "support/run_task.hpp"

namespace verided::pellix::agents {
namespace {

using async::testing::run_task;
using planning_testing::ScriptedClient;

// The reply claims is_novel false, so a specification that comes out as novel proves that the
// designer sets the flag itself.
constexpr const char* kDesignReply =
    R"({"name":"csv-parser","description":"parses","capabilities":["csv"],"tool_ids":["read_file"],)"
    R"("system_prompt":"Parse.","is_novel":false})";

// The known agents as the plan monitor's registry answers: the first entry offering the
// capability byte for byte.
CapabilityLookup lookup(std::vector<RegisteredAgent> registry) {
  // The closure owns the registry, so it can outlive the vector passed in. Order matters: entries
  // are searched from the front, and a match returns a copy of the whole agent with all its
  // capabilities.
  return [registry = std::move(registry)](std::string_view capability) -> std::optional<RegisteredAgent> {
    for (const auto& agent : registry) {
      for (const auto& offered : agent.capabilities) {
        if (offered == capability) return agent;
      }
    }
    return std::nullopt;
  };
}

// The description is fixed because the decision depends on complexity and capabilities; it
// reappears in the prompts and in a reused agent's specification.
Subtask subtask(double complexity, std::vector<std::string> capabilities) {
  return Subtask{"parse CSV", std::move(capabilities), complexity, {}, {}};
}

TEST(Designer, TheDecisionFollowsThresholdsBudgetAndRegistry) {
  // Both agents offer "search", so a lookup for it has to settle on the first entry.
  const CapabilityLookup registry = lookup({{"searcher", {"fetch", "search"}}, {"second-searcher", {"search"}}});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string name;
    CapabilityLookup registry;
    // Initialised in the order complexity threshold, capability threshold, minimum budget. Empty
    // braces take the defaults, whose limits the first cases and the two budget cases probe.
    SpawnPolicyConfig policy;
    Subtask task;
    double budget;
    SpawnDecision decision;
    // Separates the two ways to spawn: a registered agent is reused without a request, while a new
    // design costs one.
    bool asks_model;
  };
  // Both thresholds are exclusive: 0.5 and three capabilities stay inline, 0.51 or a fourth
  // capability spawns. The minimum budget is inclusive, so 0.1 is enough. NaN complexity exceeds
  // nothing and stays inline. A registered match spawns even at complexity 0.1, but a low budget
  // or an out-of-range policy value comes first and gives inline despite the match. Bad settings
  // yield a decision, not an error.
  const std::vector<Case> cases = {
      {"at the thresholds", {}, {}, subtask(0.5, {"a", "b", "c"}), 1.0, SpawnDecision::Inline, false},
      {"complexity above", {}, {}, subtask(0.51, {}), 1.0, SpawnDecision::Spawn, true},
      {"four capabilities", {}, {}, subtask(0.1, {"a", "b", "c", "d"}), 1.0, SpawnDecision::Spawn, true},
      {"NaN complexity", {}, {}, subtask(nan, {}), 1.0, SpawnDecision::Inline, false},
      {"registered match", registry, {}, subtask(0.1, {"unknown", "search"}), 1.0, SpawnDecision::Spawn, false},
      {"case differs", registry, {}, subtask(0.1, {"Search"}), 1.0, SpawnDecision::Inline, false},
      {"budget below minimum", registry, {}, subtask(0.9, {"search"}), 0.05, SpawnDecision::Inline, false},
      {"budget at minimum", registry, {}, subtask(0.9, {"search"}), 0.1, SpawnDecision::Spawn, false},
      {"budget not finite", {}, {}, subtask(0.9, {}), std::numeric_limits<double>::infinity(), SpawnDecision::Inline,
       false},
      {"threshold out of range", {}, {1.5, 3, 0.1}, subtask(0.9, {"a", "b", "c", "d"}), 1.0, SpawnDecision::Inline,
       false},
      {"threshold NaN", {}, {nan, 3, 0.1}, subtask(0.9, {}), 1.0, SpawnDecision::Inline, false},
      {"minimum out of range", registry, {0.5, 3, -0.1}, subtask(0.9, {"search"}), 1.0, SpawnDecision::Inline, false},
  };
  for (const auto& c : cases) {
    // A usable reply is scripted even where none should be needed, so an unwanted request shows up
    // in the call count and not as a failed design.
    ScriptedClient llm({kDesignReply});
    const Designer designer(c.registry, llm.client, c.policy);
    auto result = run_task(designer.design(c.task, c.budget));
    ASSERT_TRUE(result) << c.name << ": " << result.error().to_string();
    EXPECT_EQ(result->decision, c.decision) << c.name;
    // A specification accompanies a spawn decision and is absent for inline, so callers may read
    // it once they have checked the decision.
    EXPECT_EQ(result->spec.has_value(), c.decision == SpawnDecision::Spawn) << c.name;
    EXPECT_EQ(llm.mock->call_count(), c.asks_model ? 1u : 0u) << c.name;
  }
}

TEST(Designer, ARegisteredMatchIsReusedWithoutARequest) {
  const CapabilityLookup registry = lookup({{"searcher", {"fetch", "search"}}, {"other", {"search", "index"}}});
  ScriptedClient llm;
  auto result = run_task(Designer(registry, llm.client).design(subtask(0.9, {"index", "search"}), 1.0));
  ASSERT_TRUE(result);
  // The subtask's first capability that anything offers decides, then the first entry.
  EXPECT_EQ(*result, (DesignResult{SpawnDecision::Spawn, DesignedAgentSpec{"other", "parse CSV", {"search", "index"},
                                                                            {}, std::nullopt, false}}));
  EXPECT_EQ(spawn_decision_name(result->decision), "spawn");
  EXPECT_EQ(spawn_decision_name(SpawnDecision::Inline), "inline");
}

TEST(Designer, TheModelDesignRequestAndItsReply) {
  ScriptedClient llm({kDesignReply, R"({"name":"n","description":"d","capabilities":[],"tool_ids":[]})"});
  // A null lookup means there is no registry to ask, so a subtask above the thresholds goes
  // straight to the model.
  const Designer designer(nullptr, llm.client);
  const std::string system =
      "You are an agent design engine. Given a task description, design an agent specification with appropriate "
      "name, description, capabilities, and tool list. Keep the design minimal -- only include what's needed for the "
      "specific task.";
  EXPECT_EQ(system.size(), 229u);
  // Capabilities are printed as a quoted list with inner quotes escaped, while the description
  // goes in as it is. Complexity uses the shortest form, 1 or 0.75, unlike the one-decimal listing
  // of the plan composer.
  const auto request = designer.request(Subtask{"say \"hi\"", {"a\"b", "c"}, 1.0, {}, {}});
  EXPECT_EQ(request.system_prompt, system);
  EXPECT_EQ(request.prompt,
            "Design an agent for this task:\n\nDescription: say \"hi\"\nRequired capabilities: [\"a\\\"b\", \"c\"]"
            "\nComplexity: 1");
  EXPECT_EQ(request.response_schema, design_schema());
  EXPECT_EQ(request.max_retries, 2u);
  EXPECT_FALSE(request.model);
  EXPECT_EQ(designer.request(subtask(0.75, {})).prompt,
            "Design an agent for this task:\n\nDescription: parse CSV\nRequired capabilities: []\nComplexity: 0.75");

  // A designed agent is novel whatever the reply says; an absent prompt is none.
  auto designed = run_task(designer.design(subtask(0.75, {}), 1.0));
  ASSERT_TRUE(designed) << designed.error().to_string();
  EXPECT_EQ(designed->spec, (DesignedAgentSpec{"csv-parser", "parses", {"csv"}, {"read_file"}, "Parse.", true}));
  // Checked before the second design call, because back() gives the latest prompt sent.
  EXPECT_EQ(llm.prompts().back(), planning_testing::first_turn(designer.request(subtask(0.75, {}))));
  // Uses the second scripted reply, which leaves out system_prompt and is_novel. Both may be
  // absent, whereas a missing tool_ids is an error.
  auto minimal = run_task(designer.design(subtask(0.75, {}), 1.0));
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->spec, (DesignedAgentSpec{"n", "d", {}, {}, std::nullopt, true}));
}

TEST(Designer, AReplyThatDoesNotReadIsAskedAgainAndAFailedRequestFailsTheDesign) {
  // The first reply lacks tool_ids and the second repeats name, so both are valid JSON by syntax
  // yet do not read as a specification. Here the reading is part of the request and uses up its
  // retries, leaving the third reply to succeed.
  ScriptedClient llm({R"({"name":"n","description":"d","capabilities":[]})",
                      R"({"name":"n","name":"m","description":"d","capabilities":[],"tool_ids":[]})", kDesignReply});
  auto designed = run_task(Designer(nullptr, llm.client).design(subtask(0.9, {}), 1.0));
  ASSERT_TRUE(designed) << designed.error().to_string();
  EXPECT_EQ(designed->spec->name, "csv-parser");
  const auto prompts = llm.prompts();
  ASSERT_EQ(prompts.size(), 3u);
  // The prompt at index 1 is the second attempt, which tells the model why attempt 1 failed; index
  // 2 does the same for attempt 2.
  EXPECT_NE(prompts[1].find("failed to parse: attempt 1: parse error: missing field `tool_ids`"), std::string::npos)
      << prompts[1];
  EXPECT_NE(prompts[2].find("failed to parse: attempt 2: parse error: duplicate field `name`"), std::string::npos)
      << prompts[2];

  ScriptedClient refused;
  refused.client.interceptor = std::make_shared<planning_testing::RefuseEveryLlmCall>();
  // A refused request ends the design with the original error kind. It does not fall back to an
  // inline decision, which would hide the refusal from the caller.
  auto blocked = run_task(Designer(nullptr, refused.client).design(subtask(0.9, {}), 1.0));
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind(), executor::OrchestrationError::Kind::GovernanceViolation);
}

}  // namespace
}  // namespace verided::pellix::agents
