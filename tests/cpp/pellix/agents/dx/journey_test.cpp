// Journeys on a scripted agent: the governance check before any step, the order of the
// start checks, context keys, required fields and resume.
#include "pellix/agents/dx/journey.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "support/run_task.hpp"

namespace verided::pellix::agents::dx {
namespace {

using async::testing::run_task;

// Answers from a script and keeps the prompts it was given; an "!error" entry fails the run.
class ScriptedJourneyAgent final : public BaseAgent {
 public:
  // The deque is taken by value and moved in, so one table row can supply its replies to an agent
  // that then uses them up.
  explicit ScriptedJourneyAgent(std::deque<std::string> replies) : replies_(std::move(replies)) {}
  std::string_view name() const override { return "scripted"; }
  std::string_view description() const override { return "answers from a script"; }
  // The prompt is recorded before the reply is chosen, so a run that ends in an error still leaves
  // its prompt behind. Once the script is used up the reply is "ok", which lets a test give fewer
  // replies than there are steps.
  async::Task<Result<AgentResult, AgentError>> run(std::string input) const override {
    std::string reply;
    {
      // The lock covers the two containers and ends with the inner block, before the coroutine
      // returns.
      std::lock_guard lock(mu_);
      prompts_.push_back(input);
      reply = replies_.empty() ? "ok" : replies_.front();
      if (!replies_.empty()) replies_.pop_front();
    }
    // The message comes out as "network error: provider down", the text the error table below
    // expects.
    if (reply == "!error") co_return unexpected(AgentError::network("provider down"));
    co_return AgentResult{.response = reply};
  }
  std::vector<std::string> prompts() const {
    std::lock_guard lock(mu_);
    return prompts_;
  }

 private:
  // run() and prompts() are const, so the state they lock, read or change has to be mutable.
  mutable std::mutex mu_;
  mutable std::deque<std::string> replies_;
  mutable std::vector<std::string> prompts_;
};

class JourneyGate final : public executor::OutboundEffectInterceptor {
 public:
  explicit JourneyGate(executor::Verdict answer) : answer_(std::move(answer)) {}
  // Gives the same verdict to whatever it is asked and notes the question as "kind:target", so a
  // test can check both what was asked and how often.
  executor::Verdict adjudicate(const executor::OutboundEffect& effect) const override {
    asked.push_back(std::string(executor::display_name(effect.kind)) + ":" + std::string(effect.target_name()));
    return answer_;
  }
  std::string_view name() const override { return "test_gate"; }
  mutable std::vector<std::string> asked;

 private:
  executor::Verdict answer_;
};

// The first step must yield user_name, and the second reads it as greeting.user_name, that is,
// under the name of the step that produced it. Without a gate the journey runs with a null handle.
JourneyOrchestrator two_steps(executor::InterceptorHandle gate = nullptr) {
  JourneyOrchestrator journey("onboarding", std::move(gate));
  journey.add_step({"greeting", "What is your name?", {"user_name"}});
  journey.add_step({"prefs", "Hello {greeting.user_name}, theme?", {}});
  return journey;
}

TEST(Journey, RunsTheStepsWithTheContextOfTheEarlierOnes) {
  auto agent = std::make_shared<ScriptedJourneyAgent>(std::deque<std::string>{"user_name: Alice", "theme: dark"});
  auto gate = std::make_shared<JourneyGate>(executor::Verdict{});
  auto result = run_task(two_steps(gate).run(agent, {{"seed", "kept"}}, 0));
  ASSERT_TRUE(result) << result.error().to_string();
  // Two steps ran but the gate was asked once, about the journey by its own name, so the check
  // belongs to the run and not to the step.
  EXPECT_EQ(gate->asked, std::vector<std::string>{"llm_call:onboarding"});
  EXPECT_EQ(agent->prompts(), (std::vector<std::string>{"What is your name?", "Hello Alice, theme?"}));
  // Each step adds its parsed fields and its whole reply, both prefixed with the step name:
  // "theme: dark" from prefs becomes prefs.theme and prefs.response. The seed entry passed by the
  // caller stays.
  EXPECT_EQ(result->context, (JourneyContext{{"seed", "kept"},
                                             {"greeting.user_name", "Alice"},
                                             {"greeting.response", "user_name: Alice"},
                                             {"prefs.theme", "dark"},
                                             {"prefs.response", "theme: dark"}}));
  ASSERT_EQ(result->steps.size(), 2u);
  EXPECT_EQ(result->steps[1].step_name, "prefs");
  EXPECT_EQ(result->steps[1].result.response, "theme: dark");
  EXPECT_TRUE(result->completed);
}

TEST(Journey, AGovernanceRefusalComesBeforeEveryOtherCheckAndEveryStep) {
  auto agent = std::make_shared<ScriptedJourneyAgent>(std::deque<std::string>{});
  auto gate = std::make_shared<JourneyGate>(executor::Verdict::refuse("journeys are closed"));
  // Without steps and with a start out of range, the refusal is still the one reported.
  auto closed = run_task(JourneyOrchestrator("empty", gate).run(agent, {}, 99));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().to_string(),
            "hook blocked execution: outbound llm_call to 'empty' blocked by governance: journeys are closed");
  // The temporary journey lives until the end of the full expression, so it outlasts the task that
  // run_task drives.
  auto refused = run_task(two_steps(gate).run(agent, {}, 0));
  ASSERT_FALSE(refused);
  // Both runs shared this agent, so an empty list covers the two of them.
  EXPECT_TRUE(agent->prompts().empty());
}

TEST(Journey, StartChecksRequiredFieldsAndAgentErrors) {
  struct Case {
    std::deque<std::string> replies;
    std::size_t start;
    bool empty_journey;
    std::string error;
  };
  // The empty journey started at 7 shows that the missing steps are reported before the range. A
  // start of 2 with two steps is already out of range, as the indexes are 0 and 1. "User_Name"
  // does not satisfy "user_name", since case counts. In the last row the first step succeeds and
  // the agent's error from the second comes through without a wrapper.
  const std::vector<Case> cases = {
      {{}, 0, true, "configuration error: journey has no steps: add at least one step before running"},
      {{}, 7, true, "configuration error: journey has no steps: add at least one step before running"},
      {{}, 2, false, "configuration error: resume_from_step 2 is out of range: journey has 2 steps (0-indexed)"},
      {{"User_Name: Alice"}, 0, false,
       "configuration error: step \"greeting\" missing required field \"user_name\" in response: \"User_Name: "
       "Alice\""},
      {{"user_name: A", "!error"}, 0, false, "network error: provider down"},
  };
  for (const Case& c : cases) {
    auto agent = std::make_shared<ScriptedJourneyAgent>(c.replies);
    const JourneyOrchestrator journey = c.empty_journey ? JourneyOrchestrator("j") : two_steps();
    auto failed = run_task(journey.run(agent, {}, c.start));
    ASSERT_FALSE(failed) << c.error;
    EXPECT_EQ(failed.error().to_string(), c.error);
  }
}

TEST(Journey, AResumeRunsOnlyTheLaterStepsFromTheGivenContext) {
  auto agent = std::make_shared<ScriptedJourneyAgent>(std::deque<std::string>{"theme: light"});
  // Starting at 1 skips greeting and its required field, so the caller has to supply the value
  // that the prefs prompt refers to.
  auto result = run_task(two_steps().run(agent, {{"greeting.user_name", "Bob"}}, 1));
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(agent->prompts(), std::vector<std::string>{"Hello Bob, theme?"});
  // The result lists the steps that ran, so prefs sits at index 0 here although it is step 1 of
  // the journey.
  ASSERT_EQ(result->steps.size(), 1u);
  EXPECT_EQ(result->steps[0].step_name, "prefs");
  EXPECT_EQ(result->context.at("greeting.user_name"), "Bob");
}

}  // namespace
}  // namespace verided::pellix::agents::dx
