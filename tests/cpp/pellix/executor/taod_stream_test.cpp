// The streaming run: its events in order and their wire form, the channel's end, a caller
// that goes away, a panic inside the loop, and the finalize guard when the task is dropped.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/digest.hpp"
#include "observability/diag.hpp"
#include "pellix/executor/caller_event.hpp"
#include "pellix/executor/finalize_guard.hpp"
#include "pellix/executor/taod_runner.hpp"
#include "support/run_task.hpp"
#include "support/taod_runner_seam.hpp"
#include "executor_fixtures.hpp"

namespace verided::pellix::executor {
namespace {

using async::testing::TaskRunner;
using core::json::Json;
using core::json::JsonObject;
using llm::AgentError;
using llm::LlmResponse;
using llm::MockLlmProvider;
using llm::ScriptedTurn;
using llm::ToolCallRequest;
using namespace testing;

// Starts the stream on the runtime and reads every event as wire JSON.
async::Task<std::vector<std::string>> drain(TaodRunner runner, std::string goal) {
  CallerEventReceiver events = TaodRunner::run_stream(std::move(runner), std::move(goal));
  std::vector<std::string> out;
  for (;;) {
    auto receiving = events.next();
    std::optional<CallerEvent> event = co_await std::move(receiving);
    // An empty optional marks the end of the channel and is the one way out of this loop, so a run
    // that ends in an error event is read to its end like one that ends in "done".
    if (!event) break;
    out.push_back(to_json_text(CallerEventWire::from_event(*event)));
  }
  // The end stays the end.
  auto again = events.next();
  // Asking once more after the end must give an empty optional again. If it does not, the extra
  // entry breaks the size or list comparison in the calling test.
  if (co_await std::move(again)) out.push_back("event after the end");
  co_return out;
}

// Blocks the test thread until the stream has been read to its end, so the tests can look at their
// hooks and logs right after this call.
std::vector<std::string> stream(TaodRunner runner, std::string goal = "goal") {
  return async::testing::run_task(drain(std::move(runner), std::move(goal)));
}

// A hook whose test can wait for the n-th outcome.
class WaitableHook final : public MemoryLifecycleHook {
 public:
  async::Task<void> observe(ToolObservation) override { co_return; }
  // May run on a runtime thread while the test thread sits in wait_for, so the outcome is stored
  // under the lock. The notification comes after the inner block has released it, which lets the
  // woken thread take the mutex at once.
  async::Task<void> finalize(RunOutcome outcome) override {
    {
      std::lock_guard lock(mu_);
      outcomes_.push_back(std::move(outcome));
    }
    cv_.notify_all();
    co_return;
  }
  // Returns a copy taken under the lock, so the caller can read it while finalize may still
  // append. There is no time limit: ask only for as many outcomes as the run is sure to deliver.
  std::vector<RunOutcome> wait_for(std::size_t n) {
    std::unique_lock lock(mu_);
    // The predicate is tested before sleeping, so an outcome recorded before this call is not
    // missed, and a spurious wake-up goes back to waiting.
    cv_.wait(lock, [&] { return outcomes_.size() >= n; });
    return outcomes_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_; it only grows, in the order the outcomes arrive.
  std::vector<RunOutcome> outcomes_;
};

// Puts an underscore in place of the number: "elapsed_ms":12,"prompt_tokens":0 becomes
// "elapsed_ms":_,"prompt_tokens":0.
std::string elapsed_free(std::string done) {
  // The elapsed time of a "done" event varies; the rest of it does not.
  const auto at = done.find("\"elapsed_ms\":");
  // Error events have no such field and pass through unchanged, so callers can apply this to
  // whatever event came last.
  if (at == std::string::npos) return done;
  // The search stops at the comma after the number, and that comma is kept. This relies on another
  // field following elapsed_ms, as prompt_tokens does in a "done" event.
  const auto end = done.find(',', at);
  return done.substr(0, at) + "\"elapsed_ms\":_" + done.substr(end);
}

TEST(TaodStream, EventsComeInRunOrderAndEndWithDone) {
  // The first turn asks for two tools, but only echo is registered below. The lookup call must
  // therefore come back as an error result while the run goes on to the second turn.
  auto mock = scripted({std::vector<ToolCallRequest>{call("c1", "echo", Json(JsonObject{{"q", Json("x")}})),
                                                     call("c2", "lookup")},
                        std::string("final text")});
  TaodRunner runner = mock_runner(mock, {echo_tool("echo")});
  // The test keeps its own reference, because the runner is moved into the stream and cannot be
  // asked for its hook afterwards.
  auto hook = std::make_shared<RecordingHook>();
  runner.with_hook(hook);

  auto events = stream(std::move(runner));
  // Eight is one iteration start, a start and a done for each of the two calls, a second iteration
  // start, the text and the final event. Stopping here on a mismatch also keeps back() off an
  // empty vector.
  ASSERT_EQ(events.size(), 8u);
  events.back() = elapsed_free(events.back());
  EXPECT_EQ(events, (std::vector<std::string>{
                        R"({"type":"iteration_start","iteration":1})",
                        R"({"type":"tool_call_start","name":"echo","id":"c1","arguments":{"q":"x"}})",
                        R"({"type":"tool_call_done","name":"echo","id":"c1","result":{"q":"x"},"is_error":false})",
                        R"({"type":"tool_call_start","name":"lookup","id":"c2","arguments":{}})",
                        R"({"type":"tool_call_done","name":"lookup","id":"c2","result":"tool not found: lookup","is_error":true})",
                        R"({"type":"iteration_start","iteration":2})",
                        R"({"type":"text_delta","text":"final text"})",
                        R"({"type":"done","final_response":"final text","iterations":2,"tool_calls":["echo","lookup"],"elapsed_ms":_,"prompt_tokens":0,"completion_tokens":0,"total_tokens":0,"finish_reason":"stop"})",
                    }));
  // The end of the stream comes after finalize.
  ASSERT_EQ(hook->outcomes().size(), 1u);
  EXPECT_EQ(hook->outcomes()[0].code(), 0);
  // Both calls are observed, including the one whose tool was not found.
  EXPECT_EQ(hook->observed().size(), 2u);
}

TEST(TaodStream, ShortRunsAndErrors) {
  struct Case {
    std::string name;
    std::vector<ScriptedTurn> script;
    std::uint32_t max_iterations;
    std::vector<std::string> expected;
    // Number of outcomes the hook must have seen. It is 0 for the configuration error, which is
    // reported before the first iteration starts, and 1 for the run that hits its limit.
    std::size_t finalized;
  };
  // An empty answer produces no text_delta, just the start and "done". In the limit case the tool
  // call uses up the single allowed iteration, so the run ends in an error before the second
  // scripted turn can be answered.
  const std::vector<Case> cases = {
      {"empty answer", {std::string("")}, 10,
       {R"({"type":"iteration_start","iteration":1})",
        R"({"type":"done","final_response":"","iterations":1,"tool_calls":[],"elapsed_ms":_,"prompt_tokens":0,"completion_tokens":0,"total_tokens":0,"finish_reason":"stop"})"},
       1},
      {"configuration error", {std::string("x")}, 0,
       {R"({"type":"error","message":"configuration error: max_iterations must be at least 1","code":"config"})"}, 0},
      {"iteration limit", {std::vector{call("c1", "echo")}, std::string("x")}, 1,
       {R"({"type":"iteration_start","iteration":1})",
        R"({"type":"tool_call_start","name":"echo","id":"c1","arguments":{}})",
        R"({"type":"tool_call_done","name":"echo","id":"c1","result":{},"is_error":false})",
        R"({"type":"error","message":"max iterations reached: 1","code":"max_iterations"})"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TaodRunner runner = mock_runner(scripted(c.script), {echo_tool("echo")}, std::make_shared<memory::SessionMemory>(),
                                    config(c.max_iterations));
    auto hook = std::make_shared<RecordingHook>();
    runner.with_hook(hook);
    auto events = stream(std::move(runner));
    // Guards back() so that a stream without events fails in the comparison below instead of
    // reading from an empty vector.
    if (!events.empty()) events.back() = elapsed_free(events.back());
    EXPECT_EQ(events, c.expected);
    EXPECT_EQ(hook->outcomes().size(), c.finalized);
  }
}

TEST(TaodStream, AFailingGoalStoreIsOnlyAWarningAndARefusedToolGoesOn) {
  auto capture = observability::CaptureSink::install();
  auto mock = scripted({std::vector{call("c1", "search")}, std::string("ok")});
  // The two keys named here are the ones whose storing fails: the goal at the start of the run and
  // the last response at its end.
  TaodRunner runner = mock_runner(mock, {echo_tool("search")},
                                  std::make_shared<FailingMemory>(std::set<std::string>{"goal", "last_response"}));
  auto gate = std::make_shared<TableInterceptor>();
  gate->refuse(EffectKind::Tool, "search", "EGRESS_DENIED");
  runner.with_interceptor(gate);

  auto events = stream(std::move(runner));
  // Read after the stream has ended, so the warning about the last response, logged late in the
  // run, is already captured.
  const auto logged = capture->events_for("pellix_executor_core::taod");
  capture->uninstall();
  // Six is an iteration start, the refused call's start and done, the second iteration start, the
  // text and "done". Index 2 below is thus the refused call's result.
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[2],
            R"({"type":"tool_call_done","name":"search","id":"c1","result":"hook blocked execution: outbound tool_call to 'search' blocked by governance: EGRESS_DENIED","is_error":true})");
  // rfind with position 0 can match only at the beginning, so this is a prefix test that leaves
  // out the varying elapsed time.
  EXPECT_EQ(events.back().rfind(R"({"type":"done","final_response":"ok")", 0), 0u);
  std::vector<std::string> messages;
  for (const auto& e : logged) messages.push_back(e.message);
  EXPECT_EQ(messages, (std::vector<std::string>{"failed to store goal in memory (streaming)",
                                                "failed to store last_response in memory (streaming)"}));
}

TEST(TaodStream, APanicInsideTheLoopBecomesAStreamError) {
  auto capture = observability::CaptureSink::install();
  agent::ToolDef exploding = echo_tool("explode");
  // The co_return is not reached, but it makes the lambda a coroutine, so the exception is raised
  // inside the task's body and not in a plain function call.
  exploding.handler = [](core::ValueMap) -> async::Task<agent::ToolOutcome> {
    throw std::runtime_error("boom");
    co_return core::Value(1);
  };
  TaodRunner runner = mock_runner(scripted({std::vector{call("c1", "explode")}}), {exploding});
  auto hook = std::make_shared<RecordingHook>();
  runner.with_hook(hook);

  const auto events = stream(std::move(runner));
  const auto logged = capture->events_for("pellix_executor_core::taod");
  capture->uninstall();
  // The failing call has a start but no done event: the error takes its place and closes the
  // stream.
  EXPECT_EQ(events, (std::vector<std::string>{
                        R"({"type":"iteration_start","iteration":1})",
                        R"({"type":"tool_call_start","name":"explode","id":"c1","arguments":{}})",
                        R"({"type":"error","message":"stream error: task panicked: boom","code":"stream_error"})"}));
  ASSERT_EQ(hook->outcomes().size(), 1u);
  EXPECT_EQ(hook->outcomes()[0].code(), 7);
  // The outcome carries a digest of the exception text, while the log record and the stream event
  // show the text itself.
  EXPECT_EQ(hook->outcomes()[0].digest, core::sha256("boom"));
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].message, "panic caught in run_stream task");
  EXPECT_EQ(*logged[0].field("error"), "boom");
}

// Replies handed out by a chat function that waits for its gate before each answer.
struct GatedChat {
  // gates[i] holds back replies[i], so both vectors need the same length. at() throws if the run
  // asks for more replies than were prepared.
  std::vector<std::shared_ptr<Gate>> gates;
  std::vector<LlmResponse> replies;
  // Shared by all copies of this struct. install and each call of answer work on copies, and with
  // a plain counter in each copy every request would get reply 0.
  std::shared_ptr<std::atomic<std::size_t>> next = std::make_shared<std::atomic<std::size_t>>(0);

  void install(TaodRunner& runner) const {
    // The chat function keeps its own copy, so it stays valid after the GatedChat it was installed
    // from is gone.
    GatedChat self = *this;
    ::verided::testing::TaodRunnerSeam::set_chat(
        runner, [self](const llm::LlmRequest&, async::CancellationToken) { return answer(self); });
  }
  // Static and by value, so the coroutine frame owns what it needs while suspended at the gate and
  // does not depend on a this pointer.
  static async::Task<Result<LlmResponse, llm::LlmClientError>> answer(GatedChat self) {
    // The index is taken before waiting, which ties the i-th request to the i-th gate and reply
    // whatever the order in which gates open.
    const std::size_t i = (*self.next)++;
    auto waiting = self.gates.at(i)->wait();
    co_await std::move(waiting);
    co_return self.replies.at(i);
  }
};

TEST(TaodStream, ACallerThatGoesAwayEndsTheRunAtItsNextProgressEvent) {
  struct Case {
    std::string name;
    std::vector<LlmResponse> replies;
    std::size_t read_before_drop;  // events read, the last of them the iteration start awaited
    std::uint8_t code;
    std::uint32_t count;
  };
  // Seven events are two full rounds of iteration start, tool start and tool done, plus the third
  // iteration start. The empty reply sends no text_delta, so that run meets no progress event
  // after the caller has left and finishes normally with code 0.
  const std::vector<Case> cases = {
      {"text of the first reply", {reply("hello")}, 1, 6, 0},
      {"first reply without text or tools", {reply("")}, 1, 0, 0},
      {"text of the third reply",
       {reply("", {call("c1", "echo")}), reply("", {call("c2", "echo")}), reply("third")},
       7,
       6,
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the gates, which use its executor, and still alive while the run goes on
    // after rt.run has returned.
    TaskRunner rt;
    GatedChat chat;
    for (std::size_t i = 0; i < c.replies.size(); ++i) chat.gates.push_back(std::make_shared<Gate>(executor_of(rt)));
    chat.replies = c.replies;
    TaodRunner runner = mock_runner(std::make_shared<MockLlmProvider>(), {echo_tool("echo")});
    chat.install(runner);
    auto hook = std::make_shared<WaitableHook>();
    runner.with_hook(hook);

    rt.run([](TaodRunner runner, GatedChat chat, std::size_t read) -> async::Task<void> {
      CallerEventReceiver events = TaodRunner::run_stream(std::move(runner), "goal");
      std::size_t seen = 0;
      // With three gates and seven events to read, gate 0 opens at seen 0 and gate 1 at seen 3. At
      // seen 6 the test 6 / 3 + 1 < 3 fails, so the last gate stays closed. With a single gate
      // nothing is opened here.
      while (seen < read) {
        // Each reply but the last is let through once the events before it have been read.
        if (seen % 3 == 0 && seen / 3 + 1 < chat.gates.size()) chat.gates.at(seen / 3)->open();
        auto receiving = events.next();
        EXPECT_TRUE(co_await std::move(receiving));
        ++seen;
      }
      co_return;  // the receiver goes away here, before the last reply is let through
    }(std::move(runner), chat, c.read_before_drop));
    // Opened only after the coroutine has returned and destroyed its receiver, so the run's next
    // event cannot race with the caller's departure.
    chat.gates.back()->open();
    const auto outcomes = hook->wait_for(1);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].code(), c.code);
    if (c.code == 6) {
      // The count is 0 when the caller leaves during the first iteration and 2 when it leaves
      // after two full rounds.
      EXPECT_EQ(outcomes[0].count, c.count);
    }
  }
}

TEST(TaodStream, AReaderThatStartsLateStillGetsEveryEventInOrder) {
  // 300 iterations of three events each, far past the 256 the channel holds: the run
  // waits for room instead of dropping events.
  std::vector<ScriptedTurn> script;
  for (int i = 0; i < 300; ++i) script.emplace_back(std::vector{call("c" + std::to_string(i), "echo")});
  script.emplace_back(std::string("end"));
  // The limit is 301 because the 300 tool rounds are followed by one more iteration for the final
  // text.
  TaodRunner runner = mock_runner(scripted(std::move(script)), {echo_tool("echo")},
                                  std::make_shared<memory::SessionMemory>(), config(301));
  auto hook = std::make_shared<WaitableHook>();
  runner.with_hook(hook);
  TaskRunner rt;
  auto events = rt.run([](TaodRunner runner) -> async::Task<std::vector<std::string>> {
    CallerEventReceiver receiver = TaodRunner::run_stream(std::move(runner), "goal");
    std::vector<std::string> out;
    for (;;) {
      auto receiving = receiver.next();
      auto event = co_await std::move(receiving);
      if (!event) break;
      out.push_back(std::string(agent::to_string(event->event_kind())));
    }
    co_return out;
  }(std::move(runner)));
  // The three events beyond the rounds are the last iteration start, the text and "done", 903 in
  // total.
  ASSERT_EQ(events.size(), 300u * 3 + 3);
  for (std::size_t i = 0; i < 300; ++i) {
    ASSERT_EQ(events[3 * i], "iteration_start");
    ASSERT_EQ(events[3 * i + 1], "tool_call_start");
    ASSERT_EQ(events[3 * i + 2], "tool_call_done");
  }
  EXPECT_EQ(events.back(), "done");
  EXPECT_EQ(hook->wait_for(1)[0].code(), 0);
}

TEST(FinalizeGuard, ATaskDroppedWhileWaitingForAReplyIsFinalizedOnceAsAbandoned) {
  // Lives outside the block below, since the outcome is expected only once the runtime in that
  // block is destroyed.
  auto hook = std::make_shared<WaitableHook>();
  {
    TaskRunner rt;
    GatedChat chat;
    chat.gates.push_back(std::make_shared<Gate>(executor_of(rt)));  // never opened
    chat.replies = {reply("never")};
    TaodRunner runner = mock_runner(std::make_shared<MockLlmProvider>());
    chat.install(runner);
    runner.with_hook(hook);
    // The optional outlives the coroutine that fills it, so rt.run returns with the receiver still
    // open and the run parked at its gate.
    auto receiver = std::make_shared<std::optional<CallerEventReceiver>>();
    rt.run([](TaodRunner runner, std::shared_ptr<std::optional<CallerEventReceiver>> keep) -> async::Task<void> {
      keep->emplace(TaodRunner::run_stream(std::move(runner), "goal"));
      auto receiving = (*keep)->next();
      EXPECT_TRUE(co_await std::move(receiving));  // the run now waits for its reply
    }(std::move(runner), receiver));
    // The runtime shuts down here and drops the waiting task with it.
  }
  const auto outcomes = hook->wait_for(1);
  ASSERT_EQ(outcomes.size(), 1u);
  // Code 8 tells an abandoned run from one whose caller went away (6) or that panicked (7).
  EXPECT_EQ(outcomes[0].code(), 8);
  EXPECT_FALSE(outcomes[0].memory_key);
}

TEST(FinalizeGuard, DroppedDuringUnwindingOrOnARuntimeOrDisarmed) {
  EXPECT_EQ(kGuardPanickingText.size(), 122u);
  {
    auto hook = std::make_shared<WaitableHook>();
    try {
      // The guard is destroyed by stack unwinding, on the plain test thread. It cannot know the
      // exception's text, so the digest is that of a fixed message, unlike the "boom" digest of a
      // panic caught in the loop.
      FinalizeGuard guard(hook);
      throw std::runtime_error("unwinding");
    } catch (const std::runtime_error&) {
    }
    const auto outcomes = hook->wait_for(1);
    EXPECT_EQ(outcomes[0].code(), 7);
    EXPECT_EQ(outcomes[0].digest, core::sha256(kGuardPanickingText));
  }
  {
    auto hook = std::make_shared<WaitableHook>();
    async::testing::run_task([](HookHandle hook) -> async::Task<void> {
      // Still armed when the coroutine ends without an exception, so leaving the scope counts as
      // abandonment, not as a panic.
      FinalizeGuard guard(std::move(hook));
      co_return;
    }(hook));
    EXPECT_EQ(hook->wait_for(1)[0].code(), 8);
  }
  {
    auto hook = std::make_shared<RecordingHook>();
    {
      FinalizeGuard guard(hook);
      EXPECT_TRUE(guard.armed());
      // After this the destructor at the end of the block must report nothing. A run that has
      // finalized itself needs this to avoid a second outcome.
      guard.disarm();
    }
    // Without a hook there is nobody to report to, so the guard starts out unarmed.
    FinalizeGuard unarmed(nullptr);
    EXPECT_FALSE(unarmed.armed());
    EXPECT_TRUE(hook->outcomes().empty());
  }
}

}  // namespace
}  // namespace verided::pellix::executor
