// Memory recall before a run: the block made of the admitted items, the missing-policy
// pass, the refusal that holds the run (nothing sent) with every error kind's text, and
// the tool-loop run that recalls the same way.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pellix/agents/agent_engine/agent.hpp"
#include "pellix/agents/agent_engine/memory_recall.hpp"
#include "support/run_task.hpp"
#include "engine_fixtures.hpp"

namespace verided::pellix::agents {
namespace {

using async::testing::run_task;
using testing::ScriptedRecallHook;

// Holds the same three items whatever the count, so a case can admit fewer than the list has (1 of
// 3) or more (9 of 3). The items are key and content pairs, and their order matters because
// admission takes them from the front.
Recall recall_of(std::size_t admitted) {
  return Recall{{{"user", "prefers tea"}, {"city", "Oslo"}, {"pet", "cat"}}, admitted, {}};
}

// No outcome and an outcome with 0 admitted items both give no block at all, not an empty pair of
// brackets. The admitted count is capped at the list's size, so 9 admitted of 3 items writes the
// same text as 3. Whether a block is written depends on the count and not on the text: one
// admitted item with empty strings still gives a lone slash.
TEST(RecallBlock, OnlyTheAdmittedItemsFromTheFrontAreWritten) {
  struct Case {
    RecallOutcome outcome;
    std::optional<std::string> block;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {recall_of(0), std::nullopt},
      {recall_of(1), "[Recalled memory: user/prefers tea]"},
      {recall_of(2), "[Recalled memory: user/prefers tea, city/Oslo]"},
      {recall_of(3), "[Recalled memory: user/prefers tea, city/Oslo, pet/cat]"},
      {recall_of(9), "[Recalled memory: user/prefers tea, city/Oslo, pet/cat]"},
      {Recall{{{"", ""}}, 1, {}}, "[Recalled memory: /]"},
  };
  // The expected block labels a failing case; value_or keeps the label printable where no block is
  // expected.
  for (const auto& c : cases) EXPECT_EQ(render_recall(c.outcome), c.block) << c.block.value_or("none");
}

// The error holds one of four things: a kind of its own, a fine-rank error, a host error kind or a
// memory operation error, and the text comes from the one it holds. Among operation errors,
// BackendFailed, CommitAckUnavailable and LifetimeUndetermined add their detail after a colon, as
// "disk" does in the first of them. Store takes its text from the scope error kind instead, so
// RevisionConflict reads "memory revision conflict".
TEST(RecallErrors, EveryKindShowsItsFixedText) {
  using Op = MemoryOperationError;
  struct Case {
    RecallHookError error;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{RecallHookError::PolicyMissing{}}, "memory recall requires a configured memory policy"},
      {{memory::FineRankError{memory::FineRankError::EmptyQuery{}}},
       "empty query embedding: cannot fine-rank against a zero-dimension query vector"},
      {{RecallHookError::SelectionNotDiscover{}}, "memory selection admission must bind the Discover action"},
      {{RecallHookError::MaterializationNotMaterialize{}},
       "memory materialization admission must bind the Materialize action"},
      {{RecallHookError::ScopeMismatch{}}, "memory selection and materialization requests name different scopes"},
      {{memory::MemoryHostErrorKind::HostDeniedOperation}, "memory host denied operation"},
      {{Op{Op::Kind::Store, memory::MemoryScopeErrorKind::RevisionConflict, ""}}, "memory revision conflict"},
      {{Op{Op::Kind::BackendFailed, {}, "disk"}}, "memory backend operation failed: disk"},
      {{Op{Op::Kind::CommitAckUnavailable, {}, "timeout"}}, "memory commit acknowledgement unavailable: timeout"},
      {{Op{Op::Kind::NotBound, {}, ""}}, "memory operation does not bind this action/resource/revision"},
      {{Op{Op::Kind::NoVisibleRecord, {}, ""}}, "no currently visible memory record"},
      {{Op{Op::Kind::RevisionNotVisible, {}, ""}}, "memory source no longer has the required visible revision"},
      {{Op{Op::Kind::DurabilityUnavailable, {}, ""}}, "requested memory durability is unavailable on this backend"},
      {{Op{Op::Kind::LifetimeUndetermined, {}, "ttl"}}, "memory backing lifetime is undetermined: ttl"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.text);
}

TEST(RecallStep, ARefusedRecallHoldsTheRunAndSendsNothing) {
  // One refusal is an operation error, one a host error and one a kind of the hook error itself,
  // so holding the run does not depend on where the refusal came from. PolicyMissing is left out
  // because it lets the run go on, as the next test shows.
  const std::vector<RecallHookError> refusals = {
      {MemoryOperationError{MemoryOperationError::Kind::NoVisibleRecord, {}, ""}},
      {memory::MemoryHostErrorKind::HostAuthorityUnavailable},
      {RecallHookError::ScopeMismatch{}},
  };
  for (const auto& refusal : refusals) {
    // A new mock and hook for each refusal keep the recorded queries and the call count to this
    // run alone.
    auto mock = std::make_shared<llm::MockLlmProvider>();
    Agent agent = testing::mock_agent(mock);
    auto hook = std::make_shared<ScriptedRecallHook>(unexpected(refusal));
    agent.set_recall_hook(hook);
    auto result = run_task(agent.run("what do you know?"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), llm::AgentError::Kind::Configuration);
    EXPECT_EQ(result.error().to_string(),
              "configuration error: memory recall refused; holding the run (\u00a7C02 required-by-default): " +
                  refusal.to_string());
    // The hook is asked once, with the user's message unchanged as the query.
    EXPECT_EQ(hook->queries(), std::vector<std::string>{"what do you know?"});
    EXPECT_EQ(mock->call_count(), 0u);
  }
}

// A missing policy is treated like a missing hook: the run goes on with the prompt it was
// configured with. A recalled block needs no configured prompt, since it becomes the system
// message by itself, while a recall that admits nothing leaves the prompt untouched.
TEST(RecallStep, WithoutAHookOrWithoutAPolicyTheSystemPromptIsTheConfiguredOne) {
  verided::testing::LlmProviderFake fake{std::string(testing::kFakeKey)};
  struct Case {
    std::shared_ptr<const MemoryRecallHook> hook;
    std::optional<std::string> system_prompt;
    // Empty when no system message may be sent; the user's message must then come first in the
    // request.
    std::optional<std::string> sent;
  };
  const std::vector<Case> cases = {
      {nullptr, "Be kind.", "Be kind."},
      {nullptr, std::nullopt, std::nullopt},
      {std::make_shared<ScriptedRecallHook>(unexpected(RecallHookError{RecallHookError::PolicyMissing{}})),
       "Be kind.", "Be kind."},
      {std::make_shared<ScriptedRecallHook>(RecallOutcome(recall_of(1))), std::nullopt,
       "[Recalled memory: user/prefers tea]"},
      {std::make_shared<ScriptedRecallHook>(RecallOutcome(recall_of(0))), "Be kind.", "Be kind."},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Agent agent = testing::wire_agent(fake, testing::config_for("llama3.2", cases[i].system_prompt));
    agent.set_recall_hook(cases[i].hook);
    ASSERT_TRUE(run_task(agent.run("hi"))) << i;
    // One fake serves all the cases and keeps their requests in order, so request i belongs to
    // case i only while each run sends exactly one request.
    const auto body = testing::body_of(fake.requests().at(i));
    const auto& first = body.find("messages")->as_array().at(0);
    if (cases[i].sent) {
      EXPECT_EQ(first.find("role")->as_string(), "system") << i;
      EXPECT_EQ(first.find("content")->as_string(), *cases[i].sent) << i;
    } else {
      EXPECT_EQ(first.find("role")->as_string(), "user") << i;
    }
  }
}

TEST(ToolLoopRun, RecallsFirstAndRunsAtLeastOneIteration) {
  auto mock = std::make_shared<llm::MockLlmProvider>();
  ASSERT_TRUE(mock->add_response("loop answer"));
  AgentConfig config = testing::config_for("mock-model", "Sys.");
  // A limit of 0 still gives one pass: the single scripted answer is used and the result reports 1
  // iteration.
  config.max_iterations = 0;
  Agent agent = testing::mock_agent(mock, config);
  agent.set_recall_hook(std::make_shared<ScriptedRecallHook>(RecallOutcome(recall_of(1))));
  auto result = run_task(agent.run_tool_loop("go"));
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->final_response, "loop answer");
  EXPECT_EQ(result->iterations, 1u);

  // This run shares the mock with the first one, so the final count of 1 is the first run's call
  // and shows that the held run added none.
  Agent held = testing::mock_agent(mock, config);
  held.set_recall_hook(std::make_shared<ScriptedRecallHook>(
      unexpected(RecallHookError{RecallHookError::SelectionNotDiscover{}})));
  auto refused = run_task(held.run_tool_loop("go"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "configuration error: memory recall refused; holding the run (\u00a7C02 required-by-default): memory "
            "selection admission must bind the Discover action");
  EXPECT_EQ(mock->call_count(), 1u);
}

}  // namespace
}  // namespace verided::pellix::agents
