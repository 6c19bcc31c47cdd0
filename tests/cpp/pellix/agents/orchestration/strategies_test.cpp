// The strategies and the orchestration runtime: chaining, ceilings, fail-fast, completion
// order, pipeline steps and their references, the combined output and the run's limit.
#include "pellix/agents/orchestration/runtime.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "orchestration_fixtures.hpp"
#include "support/event_capture.hpp"

namespace verided::pellix::agents::orchestration {
namespace {

using namespace testing;
using Strategy = OrchestrationStrategy;

// Agents are registered under their own names in the order of the vector, which is the order a
// sequential run follows. The strategy argument replaces whatever strategy the config carried.
OrchestrationRuntime runtime_of(std::vector<std::shared_ptr<ScriptedAgent>> agents, Strategy strategy,
                                OrchestrationConfig config = {}) {
  config.strategy = std::move(strategy);
  OrchestrationRuntime runtime(std::move(config));
  for (auto& agent : agents) runtime.add_agent(std::string(agent->name()), agent);
  return runtime;
}

// The agent reports the given number of iterations for a single run, so a test can reach an
// iteration ceiling with few agents. The reply takes its copy of the name before the name is moved
// away.
std::shared_ptr<ScriptedAgent> with_iterations(std::string name, std::uint32_t iterations) {
  Reply reply = Reply::ok(name);
  reply.iterations = iterations;
  return std::make_shared<ScriptedAgent>(std::move(name), std::vector<Reply>{reply});
}

TEST(StrategiesTest, SequentialChainsResponsesAndStopsAtAFailure) {
  auto a = ScriptedAgent::echo("a");
  auto b = ScriptedAgent::echo("b");
  auto chained = run_task(runtime_of({a, b}, Strategy{Strategy::Sequential{}}).run("in"));
  ASSERT_TRUE(chained) << chained.error().to_string();
  // An echo agent puts its own name before its input: a turns "in" into "a:in", and b receives
  // that and returns "b:a:in".
  EXPECT_EQ(chained->final_output, "b:a:in");
  EXPECT_EQ(chained->total_iterations, 2u);
  EXPECT_EQ(names_of(chained->agent_results), (std::vector<std::string>{"a", "b"}));

  auto failed = run_task(
      runtime_of({ScriptedAgent::echo("a"), failing("b", AgentError::other("b broke"))}, Strategy{Strategy::Sequential{}})
          .run("in"));
  ASSERT_FALSE(failed);
  // The error of b comes back with its text unchanged, and the earlier success of a does not turn
  // the run into a partial result.
  EXPECT_EQ(failed.error().to_string(), "b broke");
}

TEST(StrategiesTest, CeilingsAreTestedBeforeEachInvocation) {
  struct Case {
    std::string label;
    Strategy strategy;
    std::uint32_t max_calls;
    std::uint32_t max_iterations;
    std::string error;
    std::size_t runs_of_c;  // how often the third agent ran
  };
  // With a call ceiling of 2, a and b run and the test before c finds two calls made. With an
  // iteration ceiling of 5, b may start because a used 3, but c may not because the total is then
  // 6. A ceiling of 0 stops the coordinator itself.
  const std::vector<Case> cases = {
      {"sequential calls", Strategy{Strategy::Sequential{}}, 2, 50, "max iterations reached: 2", 0},
      {"sequential iterations", Strategy{Strategy::Sequential{}}, 100, 5, "max iterations reached: 5", 0},
      {"parallel before any run", Strategy{Strategy::Parallel{}}, 2, 50, "max iterations reached: 2", 0},
      {"parallel iterations", Strategy{Strategy::Parallel{}}, 100, 2, "max iterations reached: 2", 0},
      {"hierarchical zero", Strategy{Strategy::Hierarchical{"a"}}, 0, 50, "max iterations reached: 0", 0},
      {"pipeline calls", Strategy{Strategy::Pipeline{{{{StepInput::RunInput{}}, "a"}, {{StepInput::RunInput{}}, "b"},
                                                      {{StepInput::RunInput{}}, "c"}}}},
       2, 50, "max iterations reached: 2", 0},
  };
  for (const Case& c : cases) {
    // The agents are built anew for each case because `runs` counts over an agent's whole life.
    auto a = with_iterations("a", 3);
    auto b = with_iterations("b", 3);
    auto third = with_iterations("c", 3);
    OrchestrationConfig config;
    config.max_agent_calls = c.max_calls;
    config.max_total_iterations = c.max_iterations;
    auto outcome = run_task(runtime_of({a, b, third}, c.strategy, config).run("in"));
    ASSERT_FALSE(outcome) << c.label;
    // The message names the ceiling, not the total reached: the sequential iteration case stops at
    // 6 and still reports 5.
    EXPECT_EQ(outcome.error().to_string(), c.error) << c.label;
    EXPECT_EQ(third->runs(), c.runs_of_c) << c.label;
  }
}

TEST(StrategiesTest, ParallelWithoutFailFastKeepsSuccessesInCompletionOrder) {
  ::verided::testing::DiagCapture capture;
  OrchestrationConfig config;
  config.fail_fast = false;
  // The delays are chosen so that completion order (quick at 5 ms, broken at 20 ms, slow at 80 ms)
  // differs from registration order (slow, broken, quick). A result list in registration order
  // would fail the check below.
  auto slow = answering("slow", "s", nullptr, 80ms);
  auto quick = answering("quick", "q", nullptr, 5ms);
  auto broken = failing("broken", AgentError::other("broken"), 20ms);
  auto outcome = run_task(runtime_of({slow, broken, quick}, Strategy{Strategy::Parallel{}}, config).run("in"));
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_EQ(names_of(outcome->agent_results), (std::vector<std::string>{"quick", "slow"}));
  EXPECT_EQ(outcome->final_output, "--- quick ---\nq\n\n--- slow ---\ns");
  // The two successes add one iteration each, and the failed run adds the third. The hierarchical
  // strategy counts differently: there a failed sub-agent adds nothing.
  EXPECT_EQ(outcome->total_iterations, 3u);
  // The agent the run went on without is listed with its error.
  EXPECT_EQ(outcome->agent_errors, (std::vector<AgentFailure>{{"broken", "broken"}}));
  const auto warned = capture.with_message("agent failed in parallel orchestration");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(*warned.front().field("agent"), "broken");

  // Without any success there is nothing to return, so the run fails even with `fail_fast` off.
  // The error is that of the first agent to fail in time, y at 5 ms, although x was registered
  // first.
  auto all_fail = run_task(runtime_of({failing("x", AgentError::other("x late"), 60ms),
                                       failing("y", AgentError::other("y first"), 5ms)},
                                      Strategy{Strategy::Parallel{}}, config)
                               .run("in"));
  ASSERT_FALSE(all_fail);
  EXPECT_EQ(all_fail.error().to_string(), "y first");

  auto single = run_task(runtime_of({answering("only", "alone")}, Strategy{Strategy::Parallel{}}, config).run("in"));
  ASSERT_TRUE(single);
  // A single success is returned bare, without the "--- name ---" header that two or more get.
  EXPECT_EQ(single->final_output, "alone");
}

TEST(StrategiesTest, ParallelFailFastReturnsBeforeTheOthersFinishAndReportsEscapes) {
  // The slow agent answers only once the test has seen the outcome, and the broken one fails
  // only once the slow one has started: the order holds however the threads are scheduled.
  auto log = std::make_shared<RunLog>();
  // The first gate is opened by the slow agent as it starts and awaited by the broken one. The
  // second holds the slow agent back until the test opens it.
  auto slow_started = std::make_shared<Gate>();
  auto release = std::make_shared<Gate>();
  Reply held = Reply::ok("s");
  held.opens_on_start = slow_started;
  held.waits_for = release;
  auto slow = std::make_shared<ScriptedAgent>("slow", std::vector<Reply>{held}, log);
  Reply breaks = Reply::fail(AgentError::other("broken"), 10ms);
  breaks.waits_for = slow_started;
  auto broken = std::make_shared<ScriptedAgent>("broken", std::vector<Reply>{breaks});
  auto outcome = run_task(runtime_of({slow, broken}, Strategy{Strategy::Parallel{}}).run("in"));
  // The log must be read before the slow agent is released. Read later, it could already hold the
  // entry for the end of that run, and the check could no longer tell that the outcome came first.
  const std::vector<std::string> seen = log->entries();
  // The slow agent waits on this gate, so without opening it the loop below would not see a second
  // log entry.
  release->open();
  // The slow run goes on past the outcome; it ends before the agents it uses are dropped.
  while (log->entries().size() < 2) std::this_thread::sleep_for(1ms);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().to_string(), "broken");
  EXPECT_EQ(seen, std::vector<std::string>{"start slow"});

  Reply explode = Reply::ok("never");
  explode.throws = true;
  auto thrower = std::make_shared<ScriptedAgent>("thrower", std::vector<Reply>{explode});
  // `fail_fast` is off to show that it covers returned errors but not exceptions. An agent that
  // throws fails the whole run, and the success of "fine" is not returned.
  OrchestrationConfig lenient;
  lenient.fail_fast = false;
  auto escaped = run_task(runtime_of({answering("fine", "ok"), thrower}, Strategy{Strategy::Parallel{}}, lenient).run("in"));
  ASSERT_FALSE(escaped);
  EXPECT_EQ(escaped.error().to_string(), "configuration error: agent task panicked: agent exploded");
}

TEST(StrategiesTest, ParallelStartsEveryAgentAtOnce) {
  auto log = std::make_shared<RunLog>();
  std::vector<std::shared_ptr<ScriptedAgent>> agents;
  // All fifty agents write to one log, which tracks how many runs overlap. The 50 ms delay keeps
  // the early ones busy while the rest start.
  for (int i = 0; i < 50; ++i) agents.push_back(answering("agent" + std::to_string(i), "r", log, 50ms));
  auto outcome = run_task(runtime_of(agents, Strategy{Strategy::Parallel{}}).run("in"));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->agent_results.size(), 50u);
  // A peak of 50 needs every agent to have started before the first one ended, so any cap on
  // concurrent runs below 50 would fail here.
  EXPECT_EQ(log->peak(), 50);
}

TEST(StrategiesTest, Hierarchical) {
  ::verided::testing::DiagCapture capture;
  OrchestrationConfig lenient;
  lenient.fail_fast = false;
  auto lead = answering("lead", "plan");
  auto helper = ScriptedAgent::echo("helper");
  auto broken = failing("broken", AgentError::other("sub broke"));
  // The coordinator is registered last, yet it runs first and heads the results. The order among
  // the agents decides nothing about who leads; the name in the strategy does.
  auto outcome =
      run_task(runtime_of({helper, broken, lead}, Strategy{Strategy::Hierarchical{"lead"}}, lenient).run("objective"));
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  // The final output is the coordinator's own response, not the sub-agents' answers joined
  // together.
  EXPECT_EQ(outcome->final_output, "plan");
  EXPECT_EQ(names_of(outcome->agent_results), (std::vector<std::string>{"lead", "helper"}));
  // Sub-agents are given the coordinator's response as their input, not the run's objective.
  EXPECT_EQ(helper->inputs(), std::vector<std::string>{"plan"});
  // One iteration comes from the lead and one from the helper. The broken sub-agent appears in
  // `agent_errors` but adds nothing to the total.
  EXPECT_EQ(outcome->total_iterations, 2u);
  const auto warned = capture.with_message("sub-agent failed in hierarchical orchestration");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(*warned.front().field("agent"), "broken");
  EXPECT_EQ(*warned.front().field("error"), "sub broke");
  EXPECT_EQ(outcome->agent_errors, (std::vector<AgentFailure>{{"broken", "sub broke"}}));

  // The default config has `fail_fast` on, so the same sub-agent failure that was only logged
  // above now ends the run with its own text.
  auto strict = run_task(runtime_of({lead, broken}, Strategy{Strategy::Hierarchical{"lead"}}).run("objective"));
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().to_string(), "sub broke");

  // Leniency covers sub-agents only. They work from the coordinator's response, so when the
  // coordinator fails the run fails with its error.
  auto lead_fails = run_task(
      runtime_of({failing("lead", AgentError::other("lead broke")), helper}, Strategy{Strategy::Hierarchical{"lead"}}, lenient)
          .run("objective"));
  ASSERT_FALSE(lead_fails);
  EXPECT_EQ(lead_fails.error().to_string(), "lead broke");

  // A coordinator without sub-agents is a valid setup, and its single run makes up the whole
  // total.
  auto alone = run_task(runtime_of({lead}, Strategy{Strategy::Hierarchical{"lead"}}).run("objective"));
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->total_iterations, 1u);

  auto missing = run_task(runtime_of({lead}, Strategy{Strategy::Hierarchical{"boss"}}).run("objective"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(),
            "configuration error: coordinator agent 'boss' not found in registered agents");
}

TEST(StrategiesTest, PipelineSteps) {
  auto a = ScriptedAgent::echo("a");
  auto b = ScriptedAgent::echo("b");
  // The first step gives "a:in". The template wraps that as "[a:in]", so b returns "b:[a:in]". The
  // third step feeds b's output back to a, which returns "a:b:[a:in]".
  const Strategy aba{Strategy::Pipeline{{{{StepInput::RunInput{}}, "a"},
                                         {{StepInput::Template{"[{{a.response}}]"}}, "b"},
                                         {{StepInput::FromAgent{"b"}}, "a"}}}};
  auto outcome = run_task(runtime_of({a, b}, aba).run("in"));
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  // There are two results for three steps: the second result of a replaces its first and keeps the
  // first position.
  EXPECT_EQ(names_of(outcome->agent_results), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(outcome->agent_results.find("a")->response, "a:b:[a:in]");
  EXPECT_EQ(outcome->final_output, "b:[a:in]");  // b holds the last position
  // All three steps count, including the first run of a, whose result was replaced.
  EXPECT_EQ(outcome->total_iterations, 3u);

  // A pipeline without steps succeeds with an empty output, even though an agent is registered.
  auto empty = run_task(runtime_of({a}, Strategy{Strategy::Pipeline{}}).run("in"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->agent_results.empty());
  EXPECT_EQ(empty->final_output, "");
  EXPECT_EQ(empty->total_iterations, 0u);

  struct Case {
    Strategy strategy;
    std::string error;
  };
  // The second case names an agent that is registered but runs one step later. A step can refer
  // only to outputs that already exist, so registration alone is not enough.
  const std::vector<Case> failures = {
      {Strategy{Strategy::Pipeline{{{{StepInput::RunInput{}}, "ghost"}}}},
       "configuration error: pipeline step references unknown agent 'ghost'"},
      {Strategy{Strategy::Pipeline{{{{StepInput::FromAgent{"b"}}, "a"}, {{StepInput::RunInput{}}, "b"}}}},
       "configuration error: pipeline step references output from agent 'b' which has not run yet or does not exist"},
  };
  for (const Case& c : failures) {
    auto failed = run_task(runtime_of({a, b}, c.strategy).run("in"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), c.error);
  }
}

TEST(StepInputTest, TemplateIsReadOnceFromLeftToRight) {
  // Two of the outputs look like template syntax themselves. They would be changed if inserted
  // text were scanned again.
  const StepOutputs outputs = {{"writer", "draft"}, {"spy", "{{writer.response}}"}, {"x", "{key}"}};
  struct Case {
    std::string text;
    std::string expected;
  };
  // A reference that does not match a known output stays in the text as written, with no error: an
  // agent without an output, a space inside the braces, or missing closing braces. With three
  // braces the outer pair is literal text, so "{{{writer.response}}}" becomes "{draft}".
  const std::vector<Case> cases = {
      {"{{writer.response}}", "draft"},
      {"{{writer.response}} and {{editor.response}}", "draft and {{editor.response}}"},
      {"{{writer.response}}/{{writer.response}}", "draft/draft"},
      // An output holding another agent's reference is copied in as text.
      {"{{spy.response}} {{x.response}}", "{{writer.response}} {key}"},
      {"{{{writer.response}}}", "{draft}"},
      {"{{ writer.response}}", "{{ writer.response}}"},
      {"{{writer.response", "{{writer.response"},
  };
  for (const Case& c : cases) {
    auto resolved = resolve_step_input(StepInput{StepInput::Template{c.text}}, "run input", outputs);
    ASSERT_TRUE(resolved) << c.text;
    EXPECT_EQ(*resolved, c.expected) << c.text;
  }
  EXPECT_EQ(*resolve_step_input(StepInput{StepInput::RunInput{}}, "run input", outputs), "run input");
  EXPECT_EQ(*resolve_step_input(StepInput{StepInput::FromAgent{"writer"}}, "run input", outputs), "draft");
}

TEST(JoinAgentOutputsTest, BlocksOrTheOneResponse) {
  ResultsMap results;
  EXPECT_EQ(join_agent_outputs(results), "");
  results.insert("a", AgentResult{.response = "x"});
  // One result is returned without a header. From the second on, each response gets its own header
  // and a blank line separates the blocks.
  EXPECT_EQ(join_agent_outputs(results), "x");
  results.insert("b", AgentResult{.response = "y"});
  EXPECT_EQ(join_agent_outputs(results), "--- a ---\nx\n\n--- b ---\ny");
  results.insert("a", AgentResult{.response = "z"});  // replaced where it stands
  EXPECT_EQ(join_agent_outputs(results), "--- a ---\nz\n\n--- b ---\ny");
}

TEST(OrchestrationRuntimeTest, RefusesAnEmptyRuntimeAndAppliesTheRunLimit) {
  OrchestrationRuntime empty;
  auto refused = run_task(empty.run("in"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "configuration error: no agents registered in orchestration runtime");

  OrchestrationConfig zero;
  zero.timeout_secs = 0;
  // The agent needs 100 ms and the limit is zero, so the run is still waiting when the limit is
  // tested. The message gives the limit in whole seconds.
  auto slow = run_task(runtime_of({answering("slow", "s", nullptr, 100ms)}, Strategy{}, zero).run("in"));
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().to_string(), "configuration error: orchestration timed out after 0s");
  // A strategy that completes in its first poll beats even a zero limit.
  auto instant = run_task(runtime_of({answering("instant", "i")}, Strategy{}, zero).run("in"));
  ASSERT_TRUE(instant) << instant.error().to_string();

  OrchestrationConfig generous;
  generous.timeout_secs = 30;
  auto timed = run_task(runtime_of({answering("a", "1", nullptr, 60ms), answering("b", "2", nullptr, 0ms)},
                                   Strategy{}, generous)
                            .run("in"));
  ASSERT_TRUE(timed) << timed.error().to_string();
  // The duration covers the whole run, so it includes the 60 ms spent in a.
  EXPECT_GE(timed->duration_ms, 60u);
  // A default `Strategy` behaves sequentially: the output is the last agent's answer. Run in
  // parallel, the two would give blocks with headers.
  EXPECT_EQ(timed->final_output, "2");
}

TEST(OrchestrationRuntimeTest, ReplacesAnAgentInPlaceAndRunsEngineAgents) {
  // Each engine agent has its own mock, so the prompts recorded at the end show which step
  // received which input.
  auto first = std::make_shared<llm::MockLlmProvider>();
  auto second = std::make_shared<llm::MockLlmProvider>();
  ASSERT_TRUE(first->add_response("research notes"));
  ASSERT_TRUE(second->add_response("final article"));
  OrchestrationRuntime runtime;
  runtime.add_agent("step1", answering("placeholder", "x"));
  runtime.add_agent("step2", engine_agent("step2", second));
  // `add_agent` hands back the agent it displaced, which is why the result is not null. The new
  // agent takes over the old position ahead of step2; if it were appended instead, step2 would
  // receive "start".
  EXPECT_NE(runtime.add_agent("step1", engine_agent("step1", first)), nullptr);
  auto outcome = run_task(runtime.run("start"));
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_EQ(outcome->final_output, "final article");
  EXPECT_EQ(names_of(outcome->agent_results), (std::vector<std::string>{"step1", "step2"}));
  EXPECT_EQ(*first->last_prompt().value(), "start");
  EXPECT_EQ(*second->last_prompt().value(), "research notes");
}

}  // namespace
}  // namespace verided::pellix::agents::orchestration
