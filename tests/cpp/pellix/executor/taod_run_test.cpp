// The blocking think-act-observe-decide run against scripted clients: configuration
// checks, the loop's phases and limits, the effects it puts to the outbound check, memory,
// the hook's observations and outcomes, deadlines, and one run over the real wire.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/digest.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "observability/diag.hpp"
#include "pellix/agent/tool_hydrator.hpp"
#include "pellix/executor/taod_runner.hpp"
#include "pellix/llm/deployment.hpp"
#include "support/llm_provider_fake.hpp"
#include "support/run_task.hpp"
#include "support/taod_runner_seam.hpp"
#include "executor_fixtures.hpp"

namespace verided::pellix::executor {
namespace {

using async::testing::run_task;
using core::json::Json;
using core::json::JsonObject;
using llm::AgentError;
using llm::LlmResponse;
using llm::MockLlmProvider;
using llm::ScriptedTurn;
using llm::ToolCallRequest;
using namespace testing;

using RunResult = Result<TaodResult, AgentError>;

// Runs the coroutine to its end on the calling thread's behalf and hands back the result. The
// runner is taken by reference so that a test can run it again and look at its state afterwards.
RunResult run(TaodRunner& runner, std::string goal = "find the answer") { return run_task(runner.run(std::move(goal))); }

// A key that was not stored comes back as nullopt. The outer value() takes it for granted that the
// store itself answered.
std::optional<core::Value> recall(memory::AgentMemory& mem, std::string key) {
  return run_task(mem.recall(std::move(key))).value();
}

// Replies handed out in order by a chat function that records every request it is given.
struct ScriptedChat {
  // Held while a request is recorded and its reply chosen. The tests read the two vectors without
  // it, once the run has returned.
  std::mutex mu;
  std::vector<LlmResponse> replies;
  // Its size is also the position in the script: the number of requests so far is the index of the
  // next reply.
  std::vector<llm::LlmRequest> requests;

  // Replaces the runner's chat call, so the mock provider given to such a runner is not asked. The
  // lambda shares ownership of the script and keeps it alive for as long as the runner holds the
  // function.
  static void install(TaodRunner& runner, std::shared_ptr<ScriptedChat> chat) {
    ::verided::testing::TaodRunnerSeam::set_chat(runner, [chat](const llm::LlmRequest& request, async::CancellationToken) {
      return answer(chat, request);
    });
  }
  // A separate coroutine with by-value parameters, because these are copied into the coroutine
  // frame. A lambda that was itself the coroutine would read its captures from the lambda object,
  // and the request reference could dangle after a suspension.
  static async::Task<Result<LlmResponse, llm::LlmClientError>> answer(std::shared_ptr<ScriptedChat> chat,
                                                                     llm::LlmRequest request) {
    std::lock_guard lock(chat->mu);
    // Taken before the push, so the first request gets replies[0].
    const std::size_t i = chat->requests.size();
    chat->requests.push_back(std::move(request));
    // at() throws when the run asks for more replies than were scripted. There is no co_await
    // while the lock is held, so the coroutine cannot be suspended with it.
    co_return chat->replies.at(i);
  }
};

// Configuration is checked before the first effect, so a rejected run leaves no trace in the
// memory, the gate, the hook or the provider.
TEST(TaodConfigCheck, FirstFailingCheckWinsAndNothingHappens) {
  struct Case {
    std::uint32_t max_iterations;
    std::string model;
    std::uint64_t timeout_secs;
    std::string message;
  };
  // Each row repairs only the fault the previous row reported. The first has all three faults and
  // names max_iterations; with 1 iteration the empty model is named, and with a model the zero
  // timeout.
  const std::vector<Case> cases = {
      {0, "", 0, "configuration error: max_iterations must be at least 1"},
      {1, "", 0, "configuration error: model must not be empty; read from .env"},
      {1, "gpt-4o", 0, "configuration error: timeout must be greater than zero"},
  };
  for (const auto& c : cases) {
    TaodConfig cfg = config(c.max_iterations);
    cfg.model = c.model;
    cfg.timeout = RunBudget::from_secs(c.timeout_secs);
    auto mem = std::make_shared<memory::SessionMemory>();
    auto mock = std::make_shared<MockLlmProvider>();
    TaodRunner runner = mock_runner(mock, {}, mem, cfg);
    auto hook = std::make_shared<RecordingHook>();
    auto gate = std::make_shared<TableInterceptor>();
    runner.with_hook(hook).with_interceptor(gate);
    // Set so that the end of the loop can tell a run that was rejected from one that started,
    // since a started run uses this text up.
    runner.set_recalled_context("recalled");

    const RunResult result = run(runner);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), c.message);
    EXPECT_TRUE(run_task(mem->keys())->empty());
    EXPECT_TRUE(gate->asked().empty());
    // The hook hears of an outcome only for runs that got past the configuration check.
    EXPECT_TRUE(hook->outcomes().empty());
    EXPECT_EQ(mock->call_count(), 0u);
    // A run that never started leaves the recalled text in place.
    EXPECT_EQ(runner.recalled_context(), std::optional<std::string>("recalled"));
  }
}

// The shortest complete run. A tool is registered, but the reply calls none, and that is what ends
// the loop.
TEST(TaodRun, AReplyWithoutToolsCompletesInOneIteration) {
  auto mem = std::make_shared<memory::SessionMemory>();
  TaodRunner runner = mock_runner(scripted({std::string("the answer is 42")}), {echo_tool("echo")}, mem);
  auto hook = std::make_shared<RecordingHook>();
  auto gate = std::make_shared<TableInterceptor>();
  runner.with_hook(hook).with_interceptor(gate);

  const RunResult result = run(runner, "");
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->final_response, "the answer is 42");
  EXPECT_EQ(result->iterations, 1u);
  EXPECT_TRUE(result->tool_calls.empty());
  EXPECT_TRUE(result->tool_call_records.empty());
  // An empty goal is stored like any other text.
  EXPECT_EQ(recall(*mem, "goal"), std::optional<core::Value>(core::Value("")));
  EXPECT_EQ(recall(*mem, "last_response"), std::optional<core::Value>(core::Value("the answer is 42")));
  // The order is part of the contract: the goal is written before the model is asked, and the
  // answer is stored after it. Each of these effects is put to the gate.
  EXPECT_EQ(gate->asked(),
            (std::vector<std::string>{"memory_write:goal", "llm_call:gpt-4o", "memory_write:last_response"}));

  ASSERT_EQ(hook->outcomes().size(), 1u);
  // The local copy keeps the list alive for the reference taken next, even if outcomes() returns
  // by value.
  const auto outcomes = hook->outcomes();
  const RunOutcome& outcome = outcomes[0];
  // The tests in this file tie a code to each way of ending: 0 completed, 1 iteration limit, 2
  // deadline, 3 failed chat call, 4 effect not allowed, 5 failed goal write.
  EXPECT_EQ(outcome.code(), 0);
  // The outcome carries a digest of the final text instead of the text itself.
  EXPECT_EQ(outcome.digest, core::sha256("the answer is 42"));
  EXPECT_EQ(outcome.memory_key, std::optional<std::string>("last_response"));
  EXPECT_TRUE(hook->observed().empty());
}

TEST(TaodRun, ToolCallsAreActedOnOneByOneAndReportedToTheModel) {
  // One reply with four calls covers the ways a call can go: an object as arguments, a name that
  // is not registered, arguments that are not an object, and a handler that fails.
  auto mock = scripted({std::vector<ToolCallRequest>{call("c1", "echo", Json(JsonObject{{"q", Json(1)}})),
                                                     call("c2", "lookup"), call("c3", "echo", Json("abc")),
                                                     call("c4", "broken")},
                        std::string("done")});
  TaodRunner runner = mock_runner(mock, {echo_tool("echo"), failing_tool("broken", "socket closed")});
  auto hook = std::make_shared<RecordingHook>();
  runner.with_hook(hook);

  const RunResult result = run(runner);
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->iterations, 2u);
  // Names are listed in the order of the calls, repeated ones twice, and with the unknown and the
  // failing tool included.
  EXPECT_EQ(result->tool_calls, (std::vector<std::string>{"echo", "lookup", "echo", "broken"}));
  ASSERT_EQ(result->tool_call_records.size(), 4u);

  core::ValueMap q;
  q.insert("q", core::Value(1));
  // Tools take a map, so the bare string "abc" reaches the handler as {"input": "abc"}, and the
  // echo tool gives that map back.
  core::ValueMap wrapped;
  wrapped.insert("input", core::Value("abc"));
  struct Expected {
    std::string id;
    core::Value content;
    bool is_error;
  };
  // A missing or failing tool becomes an error result under its own call id. The run goes on to
  // the next call, and the model gets to read the error text.
  const std::vector<Expected> expected = {
      {"c1", core::Value(q), false},
      {"c2", core::Value("tool not found: lookup"), true},
      {"c3", core::Value(wrapped), false},
      {"c4", core::Value("tool execution error: broken: socket closed"), true},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& record = result->tool_call_records[i];
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(record.request.id, expected[i].id);
    // The result is optional in the record, so it has to be present before the checks below
    // dereference it.
    ASSERT_TRUE(record.result);
    EXPECT_EQ(record.result->call_id, expected[i].id);
    EXPECT_EQ(record.result->content, expected[i].content);
    EXPECT_EQ(record.result->is_error, expected[i].is_error);
  }

  const auto seen = hook->observed();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].status, ToolObservation::Status::Succeeded);
  // The digest is taken over the compact JSON text of the output, without blanks, so a change in
  // how values are written would change it.
  EXPECT_EQ(seen[0].output_digest, core::sha256(R"({"q":1})"));
  EXPECT_EQ(seen[1].status, ToolObservation::Status::Failed);
  // An unknown tool and a failing handler are both observed as failures, and their message digest
  // covers the same text the model was given.
  EXPECT_EQ(seen[1].failure_class, ToolObservation::FailureClass::ToolFailed);
  EXPECT_EQ(seen[1].message_digest, std::optional(core::sha256("tool not found: lookup")));
  EXPECT_EQ(seen[3].message_digest, std::optional(core::sha256("tool execution error: broken: socket closed")));
  // The failed calls are observations and not outcomes; the run as a whole still ends just once.
  EXPECT_EQ(hook->outcomes().size(), 1u);
}

TEST(TaodRun, TheConversationGrowsByTheCallsAndTheirResults) {
  auto chat = std::make_shared<ScriptedChat>();
  // The last two numbers are prompt and completion tokens. They differ in each reply, so a usage
  // that is skipped or counted twice would show in the sums.
  chat->replies = {reply("looking", {call("c1", "echo", Json(JsonObject{{"a", Json(true)}}))}, 5, 6),
                   reply("again", {call("c2", "echo")}, 7, 8), reply("final", {}, 11, 13)};
  TaodConfig cfg = config();
  cfg.system_prompt = "S";
  cfg.temperature = 0.5;
  cfg.max_tokens = 64;
  TaodRunner runner = mock_runner(std::make_shared<MockLlmProvider>(), {echo_tool("echo")},
                                  std::make_shared<memory::SessionMemory>(), cfg);
  ScriptedChat::install(runner, chat);
  // Recalled text is put in front of the system prompt with a blank line between, so "R" and "S"
  // become "R\n\nS" in the first message.
  runner.set_recalled_context("R");

  const RunResult result = run(runner, "goal text");
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->iterations, 3u);
  // The usage of every reply of the run, summed.
  EXPECT_EQ(result->prompt_tokens, 5u + 7u + 11u);
  EXPECT_EQ(result->completion_tokens, 6u + 8u + 13u);
  // 11 + 15 + 24 = 50, which is also 23 prompt tokens plus 27 completion tokens.
  EXPECT_EQ(result->total_tokens, 11u + 15u + 24u);
  // The text is used up by the first run that starts.
  EXPECT_FALSE(runner.recalled_context());

  ASSERT_EQ(chat->requests.size(), 3u);
  const auto& first = chat->requests[0];
  EXPECT_EQ(first.model, "gpt-4o");
  EXPECT_EQ(first.temperature, std::optional(0.5));
  EXPECT_EQ(first.max_tokens, std::optional<std::uint32_t>(64));
  // No seed is sent by this loop when the configuration names none.
  EXPECT_FALSE(first.seed);
  ASSERT_EQ(first.messages.size(), 2u);
  EXPECT_EQ(first.messages[0].role, llm::MessageRole::System);
  EXPECT_EQ(first.messages[0].content, "R\n\nS");
  EXPECT_EQ(first.messages[1].content, "goal text");
  ASSERT_TRUE(first.tools);
  EXPECT_EQ(first.tools->at(0).name, "echo");

  const auto& third = chat->requests[2];
  // Two opening messages, then an assistant message and a tool message for each of the two rounds
  // with a call: 2 + 2 * 2 = 6.
  ASSERT_EQ(third.messages.size(), 6u);
  EXPECT_EQ(third.messages[2].role, llm::MessageRole::Assistant);
  EXPECT_EQ(third.messages[2].content, "looking");
  ASSERT_TRUE(third.messages[2].tool_calls);
  EXPECT_EQ(third.messages[2].tool_calls->at(0).request.id, "c1");
  EXPECT_EQ(third.messages[3].role, llm::MessageRole::Tool);
  // The text of a tool message stays empty. The output travels in tool_results, tied to the call
  // by its id.
  EXPECT_EQ(third.messages[3].content, "");
  ASSERT_TRUE(third.messages[3].tool_results);
  EXPECT_EQ(third.messages[3].tool_results->at(0).call_id, "c1");
  // Index 5 is the second round's tool message, so its result must belong to c2 and not to c1
  // again.
  EXPECT_EQ(third.messages[5].tool_results->at(0).call_id, "c2");

  // A second run starts afresh, without the recalled text.
  chat->replies.push_back(reply("plain"));
  ASSERT_TRUE(run(runner, "next"));
  // Back to a system and a user message: the six messages of the first run are not carried over.
  EXPECT_EQ(chat->requests[3].messages.size(), 2u);
  EXPECT_EQ(chat->requests[3].messages[0].content, "S");
}

// Gives back a fixed active list whatever the query was, so the tests can tell the tools offered
// from the two names that hydration reports.
class FixedHydrator final : public agent::ToolHydrator {
 public:
  explicit FixedHydrator(std::vector<llm::ToolDef> active) : active_(std::move(active)) {}
  std::vector<llm::ToolDef> active_tool_definitions() const override { return active_; }
  std::vector<std::string> hydrate_for_query(std::string_view query, std::size_t top_k) override {
    queries.emplace_back(query);
    // Checked inside the call because the runner chooses the limit. A wrong value is reported as a
    // failure of the test in progress.
    EXPECT_EQ(top_k, 50u);
    return {"a", "b"};
  }
  std::vector<std::string> queries;

 private:
  std::vector<llm::ToolDef> active_;
};

// A registry with tools is needed before anything is offered. If there is a hydrator its active
// list then replaces the registry's, otherwise the whole registry is offered.
TEST(TaodRun, TheToolsOfferedFollowTheRegistryAndTheHydrator) {
  struct Case {
    std::string name;
    bool registered;
    std::optional<std::vector<llm::ToolDef>> hydrator_active;
    std::optional<std::vector<std::string>> offered;
  };
  const llm::ToolDef hydrated{"hydrated", "from the hydrator", Json(JsonObject{})};
  // A list with nothing in it is sent as no tools at all: in the first three rows the field is
  // absent, not an empty array. The second row shows that a hydrator cannot make up for an empty
  // registry.
  const std::vector<Case> cases = {
      {"empty registry", false, std::nullopt, std::nullopt},
      {"empty registry with hydrator", false, std::vector{hydrated}, std::nullopt},
      {"hydrator with nothing active", true, std::vector<llm::ToolDef>{}, std::nullopt},
      {"hydrator's list", true, std::vector{hydrated}, std::vector<std::string>{"hydrated"}},
      {"whole registry", true, std::nullopt, std::vector<std::string>{"echo"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Installed before the run so that the hydration event is caught. It is uninstalled below
    // before the first ASSERT on the events, which would otherwise leave the test with the sink
    // still in place.
    auto capture = observability::CaptureSink::install();
    auto chat = std::make_shared<ScriptedChat>();
    chat->replies = {reply("ok")};
    std::vector<agent::ToolDef> tools;
    if (c.registered) tools.push_back(echo_tool("echo"));
    TaodRunner runner = mock_runner(std::make_shared<MockLlmProvider>(), std::move(tools));
    std::shared_ptr<FixedHydrator> hydrator;
    if (c.hydrator_active) {
      hydrator = std::make_shared<FixedHydrator>(*c.hydrator_active);
      runner.with_hydrator(hydrator);
    }
    ScriptedChat::install(runner, chat);
    // Five characters but six bytes in UTF-8. The query_chars field of 5 below therefore shows
    // that characters are counted.
    ASSERT_TRUE(run(runner, "héllo"));

    const auto& offered = chat->requests.at(0).tools;
    ASSERT_EQ(offered.has_value(), c.offered.has_value());
    if (offered) {
      std::vector<std::string> names;
      for (const auto& t : *offered) names.push_back(t.name);
      EXPECT_EQ(names, *c.offered);
    }
    const auto hydration = capture->events_for("pellix_agents::hydration");
    capture->uninstall();
    // Hydration happens once per run whenever a hydrator is set, even for the row whose registry
    // is empty.
    ASSERT_EQ(hydration.size(), hydrator ? 1u : 0u);
    if (hydrator) {
      EXPECT_EQ(hydrator->queries, std::vector<std::string>{"héllo"});
      EXPECT_EQ(hydration[0].message, "pre_hydrate_from_query");
      EXPECT_EQ(*hydration[0].field("query_chars"), "5");
      EXPECT_EQ(*hydration[0].field("top_k"), "50");
      // This counts the names returned by hydrate_for_query, "a" and "b", and not the active list,
      // which holds at most one tool here.
      EXPECT_EQ(*hydration[0].field("hydrated_count"), "2");
    }
  }
}

TEST(TaodRun, TheIterationLimitEndsARunThatKeepsAskingForTools) {
  // The third turn would end the run normally. It is there to show that the limit of 2 stops the
  // loop before a third chat call.
  auto mock = scripted({std::vector{call("c1", "count")}, std::vector{call("c2", "count")}, std::string("never")});
  auto calls = std::make_shared<std::atomic<int>>(0);
  agent::ToolDef counting = echo_tool("count");
  // The coroutine reads the captured counter through the stored lambda, so the handler has to
  // outlive each call it starts.
  counting.handler = [calls](core::ValueMap) -> async::Task<agent::ToolOutcome> {
    ++*calls;
    co_return core::Value(1);
  };
  TaodRunner runner = mock_runner(mock, {counting}, std::make_shared<memory::SessionMemory>(), config(2));
  auto hook = std::make_shared<RecordingHook>();
  runner.with_hook(hook);

  const RunResult result = run(runner);
  ASSERT_FALSE(result);
  // The number in the message is the configured limit, and the outcome's count repeats it.
  EXPECT_EQ(result.error().to_string(), "max iterations reached: 2");
  EXPECT_EQ(calls->load(), 2);  // the tools of the last reply were acted on
  EXPECT_EQ(mock->call_count(), 2u);
  ASSERT_EQ(hook->outcomes().size(), 1u);
  EXPECT_EQ(hook->outcomes()[0].code(), 1);
  EXPECT_EQ(hook->outcomes()[0].count, 2u);
  // The run ended before the write of last_response, so the outcome names no key.
  EXPECT_FALSE(hook->outcomes()[0].memory_key);
}

// Refuses or breaks one effect at a time. A refusal and a gate that fails both end the run with
// code 4, but they carry different errors.
TEST(TaodRun, AnEffectThatIsNotAllowedEndsTheRunWithTheCarriedError) {
  struct Case {
    EffectKind kind;
    std::string target;
    bool adjudicator_fails;
    std::string message;
    std::optional<std::string> key;
  };
  // Memory rows name the key that was not written, while the llm_call rows have none. The last row
  // stands for a gate that could not decide, so its own network error comes through without the
  // "blocked by governance" text.
  const std::vector<Case> cases = {
      {EffectKind::Memory, "goal", false,
       "hook blocked execution: outbound memory_write to 'goal' blocked by governance: no writes", "goal"},
      {EffectKind::Llm, "gpt-4o", false,
       "hook blocked execution: outbound llm_call to 'gpt-4o' blocked by governance: no writes", std::nullopt},
      {EffectKind::Memory, "last_response", false,
       "hook blocked execution: outbound memory_write to 'last_response' blocked by governance: no writes",
       "last_response"},
      {EffectKind::Llm, "gpt-4o", true, "network error: policy engine unreachable", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto mem = std::make_shared<memory::SessionMemory>();
    TaodRunner runner = mock_runner(scripted({std::string("answer")}), {}, mem);
    auto hook = std::make_shared<RecordingHook>();
    auto gate = std::make_shared<TableInterceptor>();
    if (c.adjudicator_fails) {
      gate->fail(c.kind, c.target, AgentError::network("policy engine unreachable"));
    } else {
      gate->refuse(c.kind, c.target, "no writes");
    }
    runner.with_hook(hook).with_interceptor(gate);

    const RunResult result = run(runner);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), c.message);
    // The gate's error keeps its kind, so a caller can tell an unreachable policy engine from a
    // refusal.
    EXPECT_EQ(result.error().kind(),
              c.adjudicator_fails ? AgentError::Kind::Network : AgentError::Kind::HookBlocked);
    ASSERT_EQ(hook->outcomes().size(), 1u);
    const auto outcomes = hook->outcomes();
  const RunOutcome& outcome = outcomes[0];
    EXPECT_EQ(outcome.code(), 4);
    EXPECT_EQ(outcome.denied_effect, c.kind);
    EXPECT_EQ(outcome.adjudicator_failed, c.adjudicator_fails);
    // Only a gate that failed leaves an error digest. It covers the full rendered text, with the
    // "network error: " prefix.
    EXPECT_EQ(outcome.error_digest,
              c.adjudicator_fails ? std::optional(core::sha256(c.message)) : std::optional<Digest>());
    EXPECT_EQ(outcome.memory_key, c.key);
    // A refused write does not happen.
    EXPECT_EQ(recall(*mem, c.target).has_value(), false);
  }
}

// In contrast to the goal write and the chat call, a tool that is not allowed does not end the
// run. The model receives an error result and can go on.
TEST(TaodRun, ARefusedToolIsNeitherLookedUpNorRunAndTheRunGoesOn) {
  auto ran = std::make_shared<std::atomic<int>>(0);
  agent::ToolDef search = echo_tool("search");
  search.handler = [ran](core::ValueMap) -> async::Task<agent::ToolOutcome> {
    ++*ran;
    co_return core::Value(1);
  };
  // Both calls are in one reply, so the second also shows that a refusal does not stop the calls
  // after it.
  auto mock = scripted({std::vector{call("c1", "search"), call("c2", "audit")}, std::string("done")});
  TaodRunner runner = mock_runner(mock, {search, echo_tool("audit")});
  auto hook = std::make_shared<RecordingHook>();
  auto gate = std::make_shared<TableInterceptor>();
  // One tool is refused and the other meets a gate that fails. Both are registered, so neither
  // error can come from a missing tool.
  gate->refuse(EffectKind::Tool, "search", "EGRESS_DENIED");
  gate->fail(EffectKind::Tool, "audit", AgentError::other("verifier offline"));
  runner.with_hook(hook).with_interceptor(gate);

  const RunResult result = run(runner);
  ASSERT_TRUE(result) << result.error().to_string();
  // The handler was not entered: the check comes before the tool is executed.
  EXPECT_EQ(ran->load(), 0);
  const auto& refused = *result->tool_call_records.at(0).result;
  EXPECT_TRUE(refused.is_error);
  EXPECT_EQ(refused.content,
            core::Value("hook blocked execution: outbound tool_call to 'search' blocked by governance: EGRESS_DENIED"));
  // The interceptor's own failure text is what the model sees.
  EXPECT_EQ(result->tool_call_records.at(1).result->content, core::Value("verifier offline"));

  const auto seen = hook->observed();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].failure_class, ToolObservation::FailureClass::Refused);
  // A plain refusal has no message digest, whereas the failed gate below has one over its own
  // text.
  EXPECT_FALSE(seen[0].message_digest);
  EXPECT_EQ(seen[1].failure_class, ToolObservation::FailureClass::AdjudicatorFailed);
  EXPECT_EQ(seen[1].message_digest, std::optional(core::sha256("verifier offline")));
}

// The goal has to be stored for the run to go on. The last response is written when the answer is
// already there, so a failure at that point is only logged.
TEST(TaodRun, AFailingStoreFailsTheGoalWriteButNotTheLastOne) {
  {
    auto mock = scripted({std::string("answer")});
    // The set names the keys whose writes fail; each half of the test breaks one of the two
    // writes.
    TaodRunner runner = mock_runner(mock, {}, std::make_shared<FailingMemory>(std::set<std::string>{"goal"}));
    auto hook = std::make_shared<RecordingHook>();
    runner.with_hook(hook);
    const RunResult result = run(runner);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "memory error: disk full");
    // The write comes before the first chat call, so a broken store costs no request.
    EXPECT_EQ(mock->call_count(), 0u);
    ASSERT_EQ(hook->outcomes().size(), 1u);
    EXPECT_EQ(hook->outcomes()[0].code(), 5);
    EXPECT_EQ(hook->outcomes()[0].digest, core::sha256("memory error: disk full"));
    EXPECT_EQ(hook->outcomes()[0].memory_key, std::optional<std::string>("goal"));
  }
  {
    auto capture = observability::CaptureSink::install();
    TaodRunner runner = mock_runner(scripted({std::string("answer")}), {},
                                    std::make_shared<FailingMemory>(std::set<std::string>{"last_response"}));
    const RunResult result = run(runner);
    const auto events = capture->events_for("pellix_executor_core::taod");
    // Uninstalled before the first ASSERT, so that an early return cannot leave the sink in place.
    capture->uninstall();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->final_response, "answer");
    bool warned = false;
    // Other loop events are captured as well, so the warning is searched for by its message and
    // not by its position.
    for (const auto& e : events) {
      if (e.message == "failed to store last_response in memory") {
        warned = true;
        EXPECT_EQ(*e.field("error"), "memory error: disk full");
      }
    }
    EXPECT_TRUE(warned);
  }
}

TEST(TaodRun, AFailedChatCallEndsTheRunWithTheConvertedError) {
  auto capture = observability::CaptureSink::install();
  TaodConfig cfg = config();
  cfg.model = "my-model";
  auto registry = std::make_shared<agent::ToolRegistry>();
  // With no mock and no deployment, the model name "my-model" leads to no provider, and the call
  // fails in the client without a server being involved.
  auto client = std::make_shared<const llm::LlmClient>(llm::LlmClient().with_ungoverned(true));
  TaodRunner runner(cfg, client, registry, std::make_shared<memory::SessionMemory>());
  auto hook = std::make_shared<RecordingHook>();
  runner.with_hook(hook);

  const RunResult result = run(runner);
  const auto events = capture->events_for("pellix_executor_core::taod");
  capture->uninstall();
  ASSERT_FALSE(result);
  ASSERT_EQ(hook->outcomes().size(), 1u);
  EXPECT_EQ(hook->outcomes()[0].code(), 3);
  // The digest is taken over the text of the error the caller receives, so the two can be matched
  // later.
  EXPECT_EQ(hook->outcomes()[0].digest, core::sha256(result.error().to_string()));
  // Guards the two indexed reads that follow. The think event is written before the call, so it is
  // present even though the call failed.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0].message, "TAOD loop: think phase");
  EXPECT_EQ(events[1].message, "LLM call failed");
  // Iterations are counted from one, and the captured field values are compared as text.
  EXPECT_EQ(*events[1].field("iteration"), "1");
}

// A chat call that answers only when its gate opens, and tells whether the run abandoned it.
struct HeldChat {
  std::shared_ptr<Gate> gate;
  // Shared pointers, because the struct is copied into the chat lambda and again into each call.
  // All copies then write to the flag and the counter the test reads.
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

  // Takes both parameters by value, since this coroutine goes on after the run that started it has
  // returned.
  static async::Task<Result<LlmResponse, llm::LlmClientError>> answer(HeldChat held, async::CancellationToken token) {
    ++*held.calls;
    auto waiting = held.gate->wait();
    co_await std::move(waiting);
    // Read only after the gate has opened, so it tells whether the run cancelled the call during
    // the wait.
    held.cancelled->store(token.is_cancelled());
    co_return reply("late");
  }
};

// The run must return at its deadline without waiting for the chat call, whose gate is still
// closed at that point.
TEST(TaodRun, TheDeadlineAbandonsAChatCallThatIsStillPending) {
  // Declared in the test instead of using run_task, because the abandoned call still has to finish
  // on it after run() has returned.
  async::testing::TaskRunner rt;
  HeldChat held;
  // A small coroutine is run only to learn the executor, which the gate needs.
  held.gate = std::make_shared<Gate>(rt.run([]() -> async::Task<boost::asio::any_io_executor> {
    co_return co_await boost::asio::this_coro::executor;
  }()));
  TaodConfig cfg = config();
  cfg.timeout = RunBudget::from_duration(std::chrono::milliseconds(40));
  TaodRunner runner = mock_runner(std::make_shared<MockLlmProvider>(), {}, std::make_shared<memory::SessionMemory>(), cfg);
  ::verided::testing::TaodRunnerSeam::set_chat(
      runner, [held](const llm::LlmRequest&, async::CancellationToken token) { return HeldChat::answer(held, token); });
  auto hook = std::make_shared<RecordingHook>();
  runner.with_hook(hook);

  const RunResult result = rt.run(runner.run("goal"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), AgentError::Kind::TaodTimeout);
  // The actual time depends on the machine, so only the lower bound is fixed and the expected
  // message is built from the value reported.
  EXPECT_GE(result.error().elapsed_ms(), 40u);
  EXPECT_EQ(result.error().limit_ms(), 40u);
  EXPECT_EQ(result.error().to_string(),
            fmt::format("TAOD loop timed out after {}ms (limit: 40ms)", result.error().elapsed_ms()));
  ASSERT_EQ(hook->outcomes().size(), 1u);
  EXPECT_EQ(hook->outcomes()[0].code(), 2);
  EXPECT_EQ(hook->outcomes()[0].limit_ms, 40u);

  // The abandoned call was told, and it ends by itself when its reply comes.
  held.gate->open();
  while (held.cancelled->load() == false) std::this_thread::yield();
  // The timed-out call was not started a second time.
  EXPECT_EQ(held.calls->load(), 1);
}

// A tool that finishes only when its gate opens.
agent::ToolDef held_tool(std::string name, std::shared_ptr<Gate> gate) {
  // Starts from the echo tool for its definition and replaces only the handler. The handler shares
  // the gate, which therefore lives as long as the tool does.
  agent::ToolDef tool = echo_tool(std::move(name));
  tool.handler = [gate](core::ValueMap) -> async::Task<agent::ToolOutcome> {
    auto waiting = gate->wait();
    co_await std::move(waiting);
    co_return core::Value("late");
  };
  return tool;
}

// A deadline reached inside a tool shows up in two places: first as that tool's failed result,
// then as a timeout when the loop is about to begin its next iteration.
TEST(TaodRun, AToolPastTheBudgetFailsAndTheNextIterationEndsTheRun) {
  async::testing::TaskRunner rt;
  auto gate = std::make_shared<Gate>(executor_of(rt));
  TaodConfig cfg = config();
  cfg.timeout = RunBudget::from_duration(std::chrono::milliseconds(60));
  // The second turn is ready but must not be fetched, which the call count of 1 confirms.
  auto mock = scripted({std::vector{call("c1", "slow")}, std::string("unreached")});
  TaodRunner runner = mock_runner(mock, {held_tool("slow", gate)}, std::make_shared<memory::SessionMemory>(), cfg);
  auto hook = std::make_shared<RecordingHook>();
  runner.with_hook(hook);

  const RunResult result = rt.run(runner.run("goal"));
  // Stays closed until the run is over, so the tool cannot have completed within the 60 ms.
  gate->open();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), AgentError::Kind::TaodTimeout);
  EXPECT_EQ(mock->call_count(), 1u);
  const auto seen = hook->observed();
  ASSERT_EQ(seen.size(), 1u);
  // Running out of time counts as a failure of the tool and not as a refusal.
  EXPECT_EQ(seen[0].failure_class, ToolObservation::FailureClass::ToolFailed);
  EXPECT_EQ(hook->outcomes().at(0).code(), 2);
}

// Calls the act step directly with a start time in the past, which gives a spent budget without
// any waiting.
TEST(TaodActStep, WithTheBudgetSpentOnlyAToolThatCompletesAtOnceSucceeds) {
  async::testing::TaskRunner rt;
  auto gate = std::make_shared<Gate>(executor_of(rt));
  TaodRunner runner = mock_runner(std::make_shared<MockLlmProvider>(), {echo_tool("quick"), held_tool("slow", gate)});
  // Five seconds ago with a budget of one second: the remainder would be negative and is taken as
  // 0 ms, the figure in the expected message.
  const auto long_ago = std::chrono::steady_clock::now() - std::chrono::seconds(5);
  const RunBudget budget = RunBudget::from_secs(1);

  // The tool is still started with nothing left, and since it finishes without suspending, its
  // result counts.
  const ActResult quick = rt.run(runner.act_on_tool_call(call("q1", "quick", Json("x")), 1, long_ago, budget));
  EXPECT_FALSE(quick.result.is_error);
  // The result meant for the model and the one kept in the record are the same.
  EXPECT_EQ(quick.record.result, std::optional(quick.result));

  // This tool suspends on the closed gate, so the zero remainder applies at once and an error
  // result comes back.
  const ActResult slow = rt.run(runner.act_on_tool_call(call("s1", "slow"), 1, long_ago, budget));
  gate->open();
  EXPECT_TRUE(slow.result.is_error);
  EXPECT_EQ(slow.result.content,
            core::Value("tool execution error: slow: tool execution exceeded the remaining run budget of 0ms"));
}

TEST(TaodRun, TheLoopWritesItsEventsWithTheirFields) {
  auto capture = observability::CaptureSink::install();
  TaodRunner runner = mock_runner(scripted({std::vector{call("c1", "echo")}, std::string("done")}), {echo_tool("echo")});
  ASSERT_TRUE(run(runner));
  const auto events = capture->events_for("pellix_executor_core::taod");
  capture->uninstall();
  std::vector<std::string> messages;
  for (const auto& e : events) messages.push_back(e.message);
  // Two iterations: the first thinks, acts once and observes, the second thinks and finishes.
  // Events of this target are compared as a whole list, so a new one in the loop has to be added
  // here.
  EXPECT_EQ(messages, (std::vector<std::string>{"TAOD loop: think phase", "TAOD loop: think result",
                                                "TAOD loop: act phase - executing tool",
                                                "TAOD loop: observe phase complete, looping", "TAOD loop: think phase",
                                                "TAOD loop: think result", "TAOD loop completed"}));
  EXPECT_EQ(*events[1].field("tool_calls"), "1");
  EXPECT_EQ(*events[2].field("call_id"), "c1");
  // The closing event counts over the whole run: two iterations and one tool call.
  EXPECT_EQ(*events.back().field("iterations"), "2");
  EXPECT_EQ(*events.back().field("tool_calls"), "1");
  // Only its presence is checked, because the value differs from run to run.
  EXPECT_NE(events.back().field("elapsed_ms"), nullptr);
}

// Over the wire: the Ollama road on loopback with a per-request key; a reply that comes
// after the run's budget fires the deadline inside the chat call.
TEST(TaodRunWire, ARealProviderRoundTripAndADeadlineInsideTheChatCall) {
  constexpr std::string_view kKey = "per-request-key-123";
  verided::testing::LlmProviderFake fake{std::string(kKey)};
  fake.set_reply_text("wire answer");
  auto deployment = llm::LlmDeployment::ollama(fake.url("/v1"));
  ASSERT_TRUE(deployment);
  // Client retries are switched off, so one chat call is one request at the server. The key is not
  // set here but in the run's configuration.
  auto client = std::make_shared<const llm::LlmClient>(
      llm::LlmClient::from_deployment(std::move(*deployment)).with_ungoverned(true).with_max_retries(0));
  TaodConfig cfg = config();
  cfg.model = "llama3.2";
  cfg.api_key = std::string(kKey);
  auto registry = std::make_shared<agent::ToolRegistry>();

  TaodRunner runner(cfg, client, registry, std::make_shared<memory::SessionMemory>());
  const RunResult ok = run(runner);
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(ok->final_response, "wire answer");
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].target, "/api/chat");  // Ollama's native chat at the server root

  verided::testing::ServerReply slow;
  slow.status = 200;
  slow.headers = {{"content-type", "application/json"}};
  slow.body = verided::testing::LlmProviderFake::ollama_success("too late", 1, 1);
  // Far above the 200 ms budget set below, so the deadline comes first even on a slow machine.
  slow.delay = std::chrono::milliseconds(1500);
  fake.script({slow});
  cfg.timeout = RunBudget::from_duration(std::chrono::milliseconds(200));
  // A new runner for the shorter timeout. It shares the client and the registry with the first
  // one, but has a memory of its own.
  TaodRunner hurried(cfg, client, registry, std::make_shared<memory::SessionMemory>());
  auto hook = std::make_shared<RecordingHook>();
  hurried.with_hook(hook);
  const RunResult late = run(hurried);
  ASSERT_FALSE(late);
  // The run's deadline must be reported as such and not as a failed chat call, although it fires
  // while the request is still open.
  EXPECT_EQ(late.error().kind(), AgentError::Kind::TaodTimeout) << late.error().to_string();
  EXPECT_EQ(late.error().limit_ms(), 200u);
  EXPECT_EQ(hook->outcomes().at(0).code(), 2);
}

}  // namespace
}  // namespace verided::pellix::executor
