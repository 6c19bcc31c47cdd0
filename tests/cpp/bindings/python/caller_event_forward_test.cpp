// A streaming run forwarded into the Python-side hand-off: a reader that goes away while a
// tool runs ends the run before any further model or tool call, while the tool call in
// progress still finishes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "async/runtime.hpp"
#include "bindings/python/pellix/stream_pump.hpp"
#include "pellix/executor/caller_event.hpp"
#include "pellix/executor/taod_runner.hpp"
#include "pellix/executor/executor_fixtures.hpp"

namespace verided::pellix::executor {
namespace {

using Handoff = py::pellix::EventHandoff<CallerEvent>;
using namespace testing;

// Runs the agent as a coroutine and pumps its events into the hand-off until the stream ends. The
// departure link is what lets close_reading() on the hand-off reach the run; without it the run
// would not learn that its reader had left.
async::Task<void> forward_run(TaodRunner runner, std::shared_ptr<Handoff> handoff) {
  CallerEventReceiver receiver = TaodRunner::run_stream(std::move(runner), "goal");
  // Must come before the next statement, which moves the receiver into the pump.
  handoff->on_reader_gone(receiver.departure());
  auto pumping = py::pellix::pump_events<CallerEvent>(std::move(receiver), std::move(handoff));
  co_await std::move(pumping);
}

// A tool that counts its calls and holds each until the gate opens.
agent::ToolDef held_tool(std::shared_ptr<Gate> gate, std::shared_ptr<std::atomic<int>> entered,
                         std::shared_ptr<std::atomic<int>> finished) {
  agent::ToolDef tool;
  tool.name = "slow";
  tool.description = "waits for the test";
  tool.handler = [gate, entered, finished](core::ValueMap) -> async::Task<agent::ToolOutcome> {
    // Counted before the wait, so entered == 1 with finished == 0 means a call is in progress.
    entered->fetch_add(1);
    auto waiting = gate->wait();
    co_await std::move(waiting);
    finished->fetch_add(1);
    co_return core::Value("ok");
  };
  return tool;
}

// Polls every 10 ms for about three seconds, then checks once more, so the result is the state at
// the end of the wait.
bool settles(const std::function<bool()>& done) {
  for (int i = 0; i < 300 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

struct Case {
  const char* name;
  std::vector<llm::ScriptedTurn> script;
};

// Both scripts ask for a second tool call, one in a second model reply and one in the same reply.
// A run that carried on would therefore show up as two model calls in the first case or two tool
// entries in the second.
TEST(CallerEventForward, AReaderGoneDuringAToolCallEndsTheRunBeforeItsNextCall) {
  const std::vector<Case> cases = {
      {"next reply", {std::vector<llm::ToolCallRequest>{call("1", "slow")},
                      std::vector<llm::ToolCallRequest>{call("2", "slow")}, std::string("end")}},
      {"same reply", {std::vector<llm::ToolCallRequest>{call("1", "slow"), call("2", "slow")}, std::string("end")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto runtime = *async::Runtime::create({async::RuntimeFlavour::MultiThread, 2, "fwd-test"});
    auto gate = std::make_shared<Gate>(runtime->executor());
    auto entered = std::make_shared<std::atomic<int>>(0);
    auto finished = std::make_shared<std::atomic<int>>(0);
    auto mock = scripted(c.script);
    auto handoff = Handoff::create();
    runtime->spawn(forward_run(mock_runner(mock, {held_tool(gate, entered, finished)}), handoff));

    ASSERT_TRUE(settles([&] { return entered->load() == 1; }));
    // The reader leaves while the tool is still held. Opening the gate first would let the run
    // reach its next call before the departure.
    handoff->close_reading();
    gate->open();
    ASSERT_TRUE(settles([&] { return finished->load() == 1; }));
    // A call that must not happen cannot be waited for, so a run that wrongly continues gets 200
    // ms to make it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(mock->call_count(), 1u);
    EXPECT_EQ(entered->load(), 1);
    runtime->shutdown();
  }
}

TEST(CallerEventForward, TimedReceivesSeeEventsThenTheEnd) {
  auto runtime = *async::Runtime::create({async::RuntimeFlavour::MultiThread, 1, "fwd-test"});
  auto handoff = Handoff::create();
  runtime->spawn(forward_run(mock_runner(scripted({std::string("hi")})), handoff));
  std::vector<std::string> kinds;
  // At most 100 waits of 100 ms, about ten seconds. A wait that brings neither an item nor the end
  // just goes round again.
  for (int i = 0; i < 100; ++i) {
    auto got = handoff->receive_for(std::chrono::milliseconds(100));
    if (got.status == Handoff::Wait::Ended) break;
    if (got.status == Handoff::Wait::Item) kinds.emplace_back(agent::to_string(got.event->event_kind()));
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"iteration_start", "text_delta", "done"}));
  handoff->close_reading();
  // The end is lasting: a further timed receive reports Ended again.
  EXPECT_EQ(handoff->receive_for(std::chrono::milliseconds(1)).status, Handoff::Wait::Ended);
  runtime->shutdown();
}

}  // namespace
}  // namespace verided::pellix::executor
