/*
 * Follows a tool call from registration to result. A ToolRegistry holds definitions by name; a
 * ToolExecutor looks up each request there, runs the handler and turns its outcome into a
 * ToolResult, one after another or in parallel. The handlers here are coroutines that echo their
 * input, return an error, throw, or wait for each other, and run_task drives them to the end. Log
 * events are collected by a capture sink that has to be installed before the calls it is meant to
 * see.
 */
#include "pellix/agent/tools.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "core/json/reader.hpp"
#include "observability/diag.hpp"
#include "pellix/agent/tool_output.hpp"
#include "support/run_task.hpp"

namespace verided::pellix::agent {
namespace {

using async::testing::run_task;
using core::Value;
using llm::AgentError;
using llm::ToolCallRequest;
using llm::ToolResult;

// Events are looked up under this target. The counts in the executor test show that it matches;
// with a wrong name the check for no events would pass without proving anything.
constexpr std::string_view kTarget = "verided_pellix::agent::tools_integration";

core::json::Json json(std::string_view text) { return core::json::parse(text).value(); }

// Echoes its input map back as an Object.
async::Task<ToolOutcome> echo(core::ValueMap input) { co_return Value(std::move(input)); }

// Fails by returning an error, the ordinary way for a tool, as opposed to the exception below.
async::Task<ToolOutcome> boom(core::ValueMap) {
  co_return std::unexpected(AgentError::tool_execution("boom"));
}

// The co_return is not reached, but it makes this function a coroutine. The exception therefore
// arises inside the task and not in the expression that calls the handler.
async::Task<ToolOutcome> throws(core::ValueMap) {
  throw std::runtime_error("handler exploded");
  co_return Value();
}

// Waits until `count` calls have started, so a call can prove others run beside it.
struct Rendezvous {
  // Atomic because the waiting calls may run on different threads. `count` is set before the first
  // call starts and is just read afterwards.
  std::atomic<int> arrived{0};
  int count = 0;
};

// The handler shares ownership of the counter with the test. A lambda coroutine reaches its
// captures through the closure object and not through its own frame, so the stored handler has to
// outlive the running call.
ToolHandler meet(std::shared_ptr<Rendezvous> r) {
  return [r](core::ValueMap input) -> async::Task<ToolOutcome> {
    // A call must announce itself before it waits, or the last arrival would be missing and nobody
    // could go on. Sleeping between checks gives other tasks the chance to start.
    ++r->arrived;
    while (r->arrived.load() < r->count) co_await async::sleep_for(std::chrono::microseconds(100));
    co_return Value(std::move(input));
  };
}

std::shared_ptr<ToolRegistry> registry_with_tools() {
  auto registry = std::make_shared<ToolRegistry>();
  registry->register_tool(
      {"echo", "returns its input", {{"text", "string", "what to echo", true}}, echo});
  registry->register_tool({"boom", "always fails", {}, boom});
  registry->register_tool({"throws", "throws", {}, throws});
  return registry;
}

TEST(ToolDefTest, ArgumentsBecomeTheInputMap) {
  auto registry = registry_with_tools();
  // find gives a pointer, null for an unknown name, so `registry` is kept in a local variable
  // while the tool is in use.
  const ToolDef* tool = registry->find("echo");
  ASSERT_NE(tool, nullptr);
  struct Case {
    std::string arguments;
    std::string input;  // the handler's input map as JSON
  };
  // The members of a JSON object become the map directly. A string, null, array or number is no
  // map, so it is wrapped under the key `input`. Output keys are sorted, which puts `n` before
  // `text`.
  const std::vector<Case> cases = {
      {R"({"text":"hi","n":2})", R"({"n":2,"text":"hi"})"},
      {R"("just text")", R"({"input":"just text"})"},
      {"null", R"({"input":null})"},
      {"[1,2]", R"({"input":[1,2]})"},
      {"4.5", R"({"input":4.5})"},
  };
  for (const auto& c : cases) {
    auto out = run_task(tool->invoke(json(c.arguments)));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->to_json_text(), c.input) << c.arguments;
  }
  EXPECT_EQ(registry->find("Echo"), nullptr);  // names are exact
}

TEST(ToolDefTest, OpenAiSchemaAndReplacement) {
  ToolDef tool{"search",
               "finds things",
               {{"query", "string", "what to find", true}, {"limit", "integer", "how many", false}},
               echo};
  EXPECT_EQ(
      tool.to_openai_schema().dump(),
      R"({"function":{"description":"finds things","name":"search","parameters":{"properties":{"limit":)"
      R"({"description":"how many","type":"integer"},"query":{"description":"what to find","type":"string"}},)"
      R"("required":["query"],"type":"object"}},"type":"function"})");
  ToolRegistry registry;
  registry.register_tool(tool);
  tool.description = "newer";
  // A second registration under the same name replaces the first instead of adding to it, so the
  // size stays 1 and find returns the newer description.
  registry.register_tool(tool);
  EXPECT_EQ(registry.size(), 1u);
  EXPECT_EQ(registry.find("search")->description, "newer");
  // The definitions passed to the model carry the same parameter schema as the OpenAI form,
  // without its outer `function` wrapper.
  EXPECT_EQ(registry.llm_definitions().at(0).parameters,
            *tool.to_openai_schema().find("function")->find("parameters"));
}

TEST(ToolExecutorTest, BothModesTurnFailuresIntoErrorResultsInRequestOrder) {
  auto capture = observability::CaptureSink::install();
  ToolExecutor executor(registry_with_tools());
  const std::vector<ToolCallRequest> requests = {
      {"c1", "echo", json(R"({"text":"a"})")},
      {"c2", "missing", json("{}")},
      {"c3", "boom", json("{}")},
      {"c4", "echo", json(R"("plain")")},
  };
  // A failed call does not end the batch: it becomes a result with is_error set and the error text
  // as content. Order follows the requests in both modes, so position and call id agree.
  const std::vector<ToolResult> expected = {
      {"c1", "echo", Value(core::ValueMap{{"text", "a"}}), false},
      {"c2", "missing", Value("tool not found: missing"), true},
      {"c3", "boom", Value("tool execution error: boom"), true},
      {"c4", "echo", Value(core::ValueMap{{"input", "plain"}}), false},
  };
  EXPECT_EQ(run_task(executor.execute(requests)), expected);
  EXPECT_EQ(run_task(executor.execute_parallel(requests)), expected);

  const auto events = capture->events_for(kTarget);
  capture->uninstall();
  auto count = [&](std::string_view message) {
    return std::count_if(events.begin(), events.end(),
                         [&](const auto& e) { return e.message == message; });
  };
  // Two runs over four requests give four start events per mode, each mode with its own text. Per
  // run, one tool is missing, two succeed and one fails, which doubles to 2, 4 and 2. A missing
  // tool is not counted as a failed execution.
  EXPECT_EQ(count("ToolExecutor: executing tool call"), 4);
  EXPECT_EQ(count("ToolExecutor: executing tool call (parallel)"), 4);
  EXPECT_EQ(count("ToolExecutor: tool not found"), 2);
  EXPECT_EQ(count("ToolExecutor: tool execution succeeded"), 4);
  EXPECT_EQ(count("ToolExecutor: tool execution failed"), 2);
  for (const auto& e : events) {
    if (e.message != "ToolExecutor: tool execution failed") continue;
    EXPECT_EQ(e.level, observability::Level::Warn);
    // `boom` is the one handler here that returns an error, so every failure event has to name it
    // and its call.
    EXPECT_EQ(*e.field("tool"), "boom");
    EXPECT_EQ(*e.field("call_id"), "c3");
    EXPECT_EQ(*e.field("error"), "tool execution error: boom");
  }
}

TEST(ToolExecutorTest, EmptyListsGiveEmptyResultsWithoutEvents) {
  auto capture = observability::CaptureSink::install();
  ToolExecutor executor(registry_with_tools());
  EXPECT_TRUE(run_task(executor.execute({})).empty());
  EXPECT_TRUE(run_task(executor.execute_parallel({})).empty());
  EXPECT_TRUE(capture->events_for(kTarget).empty());
  capture->uninstall();
}

// A task that dies keeps its place but loses its call id and name; the others still run.
TEST(ToolExecutorTest, ParallelTaskThatThrowsBecomesAPanicResult) {
  auto capture = observability::CaptureSink::install();
  ToolExecutor executor(registry_with_tools());
  auto results = run_task(executor.execute_parallel(
      {{"a", "echo", json("1")}, {"b", "throws", json("{}")}, {"c", "echo", json("2")}}));
  // Uninstalled before the fatal assertion below, so that a failure there does not leave the sink
  // in place for later tests. The captured events can still be read afterwards.
  capture->uninstall();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0], (ToolResult{"a", "echo", Value(core::ValueMap{{"input", 1}}), false}));
  // With id and name lost, the slot in the list is what still links this result to request `b`.
  EXPECT_EQ(results[1], (ToolResult{"", "", Value("task panicked: handler exploded"), true}));
  EXPECT_EQ(results[2].call_id, "c");
  const auto events = capture->events_for(kTarget);
  // The exception's text goes to the log without the prefix that the result's content has.
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const auto& e) {
                            return e.message == "ToolExecutor: task panicked" &&
                                   *e.field("error") == "handler exploded";
                          }),
            1);
}

// Every parallel call is running before any finishes: each waits until all have started.
TEST(ToolExecutorTest, ParallelCallsAllRunAtOnce) {
  auto rendezvous = std::make_shared<Rendezvous>();
  // Has to equal the number of requests. With a larger number no call could finish, and with a
  // smaller one some could finish before the rest had started. If the calls ran one at a time, the
  // first would wait forever and the test would hang.
  rendezvous->count = 6;
  auto registry = std::make_shared<ToolRegistry>();
  registry->register_tool({"meet", "", {}, meet(rendezvous)});
  ToolExecutor executor(registry);
  std::vector<ToolCallRequest> requests;
  for (int i = 0; i < 6; ++i)
    requests.push_back({"id" + std::to_string(i), "meet", json(std::to_string(i))});
  auto results = run_task(executor.execute_parallel(requests));
  ASSERT_EQ(results.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(results[i].call_id, "id" + std::to_string(i)) << results[i].content.to_text();
    // Each call echoes its own number, so results swapped between the parallel tasks would be
    // caught.
    EXPECT_EQ(results[i].content, Value(core::ValueMap{{"input", i}}));
  }
}

// Text that is already escaped is escaped again: `&amp;` becomes `&amp;amp;`. The ampersands that
// the replacements bring in are left alone, so `<` gives `&lt;`. Apostrophes pass unchanged, so an
// attribute holding such text needs double quotes around it.
TEST(ToolOutputTest, EscapeMarkup) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a&b<c>", "a&amp;b&lt;c&gt;"},
      {"say \"hi\"", "say &quot;hi&quot;"},
      {"&amp;", "&amp;amp;"},
      {"it's", "it's"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(tool_output::escape_markup(in), out);
}

}  // namespace
}  // namespace verided::pellix::agent
