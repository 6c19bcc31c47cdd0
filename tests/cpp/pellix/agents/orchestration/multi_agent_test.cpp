// The multi-agent orchestrator: routes, dependency levels and the inputs they feed, the
// concurrency limit of a level, the errors that end a run and the governance gate.
#include "pellix/agents/orchestration/multi_agent.hpp"

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "orchestration_fixtures.hpp"
#include "support/event_capture.hpp"

namespace verided::pellix::agents::orchestration {
namespace {

using namespace testing;

// A null condition makes the route match every input.
Route always(std::string target) { return Route{std::move(target), nullptr}; }
// The condition is held in a shared pointer, so copies of the route refer to the same function.
Route when(std::string target, std::function<bool(std::string_view)> condition) {
  return Route{std::move(target), std::make_shared<const std::function<bool(std::string_view)>>(std::move(condition))};
}

// Registers each agent under its own name with an unconditional route to it, in the order given,
// so all of them take part and the tests only add dependencies, limits or a gate.
MultiAgentOrchestrator routed(const std::vector<std::shared_ptr<ScriptedAgent>>& agents) {
  MultiAgentOrchestrator orchestrator;
  for (const auto& agent : agents) {
    orchestrator.add_agent(std::string(agent->name()), agent);
    orchestrator.add_route(always(std::string(agent->name())));
  }
  return orchestrator;
}

TEST(MultiAgentOrchestratorTest, DependentAgentGetsOnlyItsDependenciesAnswers) {
  auto researcher = answering("researcher", "facts");
  auto writer = ScriptedAgent::echo("writer");
  // The writer is registered first on purpose: running second can then only come from the
  // dependency.
  auto orchestrator = routed({writer, researcher});
  // The dependent agent comes first, the one it waits for second.
  orchestrator.add_dependency("writer", "researcher");
  auto outcome = run_task(orchestrator.orchestrate("topic"));
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_EQ(researcher->inputs(), std::vector<std::string>{"topic"});
  // The upstream answer replaces the original input; "topic" does not reach the writer.
  EXPECT_EQ(writer->inputs(), std::vector<std::string>{"facts"});
  EXPECT_EQ(names_of(outcome->agent_results), (std::vector<std::string>{"researcher", "writer"}));
  // With several results each answer gets a header with its agent's name, and a blank line
  // separates the sections.
  EXPECT_EQ(outcome->final_output, "--- researcher ---\nfacts\n\n--- writer ---\nwriter:facts");
  // One iteration from each scripted answer, added up.
  EXPECT_EQ(outcome->total_iterations, 2u);
  EXPECT_EQ(outcome->duration_ms, 0u);

  // Two dependencies that ran join by a blank line, in declaration order.
  auto critic = ScriptedAgent::echo("critic");
  // The researcher is registered before the editor but declared after it as a dependency, so
  // "notes" ahead of "facts" shows which of the two orders counts.
  auto both = routed({researcher, answering("editor", "notes"), critic});
  both.add_dependency("critic", "editor");
  both.add_dependency("critic", "researcher");
  both.add_dependency("critic", "absent");  // takes no part: ignored
  ASSERT_TRUE(run_task(both.orchestrate("topic")));
  EXPECT_EQ(critic->inputs(), std::vector<std::string>{"notes\n\nfacts"});
}

TEST(MultiAgentOrchestratorTest, RouteSelection) {
  auto a = answering("a", "ra");
  MultiAgentOrchestrator orchestrator;
  orchestrator.add_agent("a", a);
  orchestrator.add_route(always("a"));
  // A second route to the same agent must not run it twice. The unregistered target and the false
  // condition that follow must not spoil the match either.
  orchestrator.add_route(always("a"));
  orchestrator.add_route(always("ghost"));
  orchestrator.add_route(when("a", [](std::string_view) { return false; }));
  auto once = run_task(orchestrator.orchestrate("in"));
  ASSERT_TRUE(once);
  EXPECT_EQ(a->runs(), 1u);
  // A single result is returned bare, without the header used when there are several.
  EXPECT_EQ(once->final_output, "ra");
  EXPECT_EQ(once->total_iterations, 1u);

  struct Case {
    std::string label;
    std::vector<Route> routes;
  };
  // Three ways to end up with no agent to run, all reported with the same error. In the second row
  // the condition wants "other" while the input is "in".
  const std::vector<Case> unmatched = {
      {"only an unregistered target", {always("ghost")}},
      {"every predicate false", {when("a", [](std::string_view input) { return input == "other"; })}},
      {"no routes", {}},
  };
  for (const Case& c : unmatched) {
    MultiAgentOrchestrator none;
    // Registering an agent is not enough for it to run; a route has to select it.
    none.add_agent("a", a);
    for (const Route& route : c.routes) none.add_route(route);
    auto outcome = run_task(none.orchestrate("in"));
    ASSERT_FALSE(outcome) << c.label;
    EXPECT_EQ(outcome.error().to_string(), "configuration error: no routes matched the input") << c.label;
  }
  // There are no routes here either, so the error text shows that missing agents are noticed
  // before missing routes.
  MultiAgentOrchestrator empty;
  EXPECT_EQ(run_task(empty.orchestrate("in")).error().to_string(),
            "configuration error: no agents registered in orchestrator");
}

TEST(MultiAgentOrchestratorTest, ConcurrencyLimitBoundsALevel) {
  for (const std::uint64_t limit : {std::uint64_t{1}, std::uint64_t{10}}) {
    auto log = std::make_shared<RunLog>();
    // No dependencies, so all three share one level. The delays run against the registration
    // order.
    auto orchestrator = routed({answering("slow", "s", log, 90ms), answering("mid", "m", log, 50ms),
                                answering("fast", "f", log, 10ms)});
    orchestrator.set_concurrency_limit(limit);
    auto outcome = run_task(orchestrator.orchestrate("in"));
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    // With a limit of 1 the runs never overlap. With 10 there is room for all three, and the first
    // to finish still takes 10 ms, which leaves the others time to start.
    EXPECT_EQ(log->peak(), limit == 1 ? 1 : 3) << limit;
    EXPECT_EQ(outcome->agent_results.size(), 3u);
    // Only when all run together do the delays decide who finishes first. Results are kept in that
    // order: fast, mid, slow, the reverse of registration.
    if (limit == 10) {
      EXPECT_EQ(names_of(outcome->agent_results), (std::vector<std::string>{"fast", "mid", "slow"}));
    }
  }
  ::verided::testing::DiagCapture capture;
  MultiAgentOrchestrator corrected;
  // The setter itself raises zero to one and warns at once, without a run. The capture is created
  // before this call so that it sees the warning.
  corrected.set_concurrency_limit(0);
  EXPECT_EQ(corrected.concurrency_limit(), 1u);
  const auto warned = capture.with_message("concurrency_limit must be at least 1; using 1");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned.front().level, ::verided::observability::Level::Warn);
  EXPECT_EQ(warned.front().target, "pellix_agents::orchestration::multi_agent");
}

TEST(MultiAgentOrchestratorTest, AnAgentErrorEndsTheRunAndWaitingTasksNeverStart) {
  auto log = std::make_shared<RunLog>();
  // Built directly because the failing() helper takes no log, and the position of this agent's end
  // in the log is needed below.
  auto broken = std::make_shared<ScriptedAgent>(
      "broken", std::vector<Reply>{Reply::fail(AgentError::other("broke"), 5ms)}, log);
  std::vector<std::shared_ptr<ScriptedAgent>> agents{broken};
  // Four agents of 100 ms each need about 400 ms one after another, so the 450 ms sleep below
  // would see all of them start if the level carried on.
  for (int i = 0; i < 4; ++i) agents.push_back(answering("slow" + std::to_string(i), "s", log, 100ms));
  auto orchestrator = routed(agents);
  orchestrator.set_concurrency_limit(1);
  auto outcome = run_task(orchestrator.orchestrate("in"));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().to_string(), "broke");
  // Without the level being given up on, the waiting agents would go on starting one
  // after another; at most the one handed the failed agent's permit may still start.
  std::this_thread::sleep_for(450ms);
  const auto entries = log->entries();
  // A scripted agent logs its end before it returns the error, so this entry marks the moment of
  // failure. Only starts after it are counted, so it does not matter whether a slow agent got the
  // single permit earlier.
  const auto failed_at = std::find(entries.begin(), entries.end(), "end broken");
  ASSERT_NE(failed_at, entries.end());
  EXPECT_LE(std::count_if(failed_at, entries.end(), [](const std::string& e) { return e.starts_with("start"); }), 1);
}

TEST(MultiAgentOrchestratorTest, CycleAndGateEndTheRunBeforeAnyAgent) {
  auto a = answering("a", "x");
  auto b = answering("b", "y");
  auto cyclic = routed({a, b});
  // Each agent waits for the other, so neither could ever go first. The cycle has to be found
  // before any agent is started.
  cyclic.add_dependency("a", "b");
  cyclic.add_dependency("b", "a");
  auto outcome = run_task(cyclic.orchestrate("in"));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().to_string(), "configuration error: circular dependency detected in dependency graph");
  EXPECT_EQ(a->runs() + b->runs(), 0u);

  // One agent without dependencies, so nothing but the gate can stop this run. The refusal names
  // the orchestrator as a whole, not the agent it would have run.
  auto gated = routed({a});
  auto interceptor = std::make_shared<OneVerdictInterceptor>(executor::Verdict::refuse("held"));
  gated.set_interceptor(interceptor);
  auto refused = run_task(gated.orchestrate("in"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "hook blocked execution: outbound llm_call to 'multi_agent_orchestrator' blocked by governance: held");
  // The agent is the one from the cyclic run, so zero covers both refusals.
  EXPECT_EQ(a->runs(), 0u);
}

TEST(MultiAgentOrchestratorTest, AggregatorReplacesTheDefaultCombination) {
  auto orchestrator = routed({answering("a", "1", nullptr, 5ms), answering("b", "2", nullptr, 40ms)});
  // The aggregator gets the full result map once both agents are done, and its text becomes the
  // output as it is, without headers.
  orchestrator.set_aggregator(std::make_shared<const std::function<std::string(const ResultsMap&)>>(
      [](const ResultsMap& results) { return std::to_string(results.size()) + " answers"; }));
  auto outcome = run_task(orchestrator.orchestrate("in"));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->final_output, "2 answers");
}

}  // namespace
}  // namespace verided::pellix::agents::orchestration
