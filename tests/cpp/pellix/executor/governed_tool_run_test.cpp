// Tool calls under an interceptor: every call is decided in input order before any tool
// runs, a refused or undecidable call is answered in its own place and never runs, and the
// approved calls run in either mode with their results back in call order.
#include "pellix/executor/governed_tool_run.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "support/run_task.hpp"

namespace verided::pellix::executor {
namespace {

using async::testing::run_task;
using llm::AgentError;
using llm::ToolCallRequest;
using llm::ToolResult;

// What happened, in order: "decide:{tool}" and "run:{tool}" entries.
struct GovernedEventLog {
  // Taken by both the interceptor and the tools, which may add entries at the same time in
  // parallel mode.
  std::mutex mutex;
  std::vector<std::string> entries;
  void add(std::string entry) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(entry));
  }
  // Copies under the lock, so the checks work on a fixed list.
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return entries;
  }
};

// Refuses "blocked", fails to decide "broken", allows everything else.
class GovernedFakeInterceptor final : public OutboundEffectInterceptor {
 public:
  explicit GovernedFakeInterceptor(std::shared_ptr<GovernedEventLog> log) : log_(std::move(log)) {}
  Verdict adjudicate(const OutboundEffect& effect) const override {
    std::string tool(effect.target_name());
    // Logged before the verdict is chosen, so refused and undecidable calls leave a "decide:"
    // entry as well.
    log_->add("decide:" + tool);
    if (tool == "blocked") return Verdict::refuse("role may not call it");
    if (tool == "broken") return Verdict::failed(AgentError::other("engine unreachable"));
    return Verdict::allow();
  }
  std::string_view name() const override { return "governed_fake"; }

 private:
  std::shared_ptr<GovernedEventLog> log_;
};

agent::ToolHandler logged_tool(std::shared_ptr<GovernedEventLog> log, std::string name,
                               std::chrono::milliseconds delay) {
  // log and name live in the closure and are still read after the sleep, so the registry holding
  // this handler must outlive the running task.
  return [log, name, delay](core::ValueMap) -> async::Task<agent::ToolOutcome> {
    if (delay.count() > 0) co_await async::sleep_for(delay);
    // Comes after the delay, so the entry marks when a tool finishes, not when it starts; the
    // ordering check on "slow" depends on this.
    log->add("run:" + name);
    co_return core::Value("ran " + name);
  };
}

std::shared_ptr<const agent::ToolExecutor> governed_executor(std::shared_ptr<GovernedEventLog> log) {
  auto registry = std::make_shared<agent::ToolRegistry>();
  // "blocked" and "broken" are registered like the others. If one slipped past its verdict it
  // would run and log an entry, so the absence of that entry proves something.
  for (const char* name : {"alpha", "beta", "blocked", "broken"})
    registry->register_tool({name, "", {}, logged_tool(log, name, std::chrono::milliseconds(0))});
  // 60 ms is long enough for an undelayed tool started beside it to finish first.
  registry->register_tool({"slow", "", {}, logged_tool(log, "slow", std::chrono::milliseconds(60))});
  return std::make_shared<const agent::ToolExecutor>(std::move(registry));
}

std::vector<ToolCallRequest> calls_for(const std::vector<std::string>& tools) {
  std::vector<ToolCallRequest> calls;
  // Ids follow position: {"alpha", "blocked"} gives c0 and c1, which lets a result be matched to
  // its place in the input.
  for (std::size_t i = 0; i < tools.size(); ++i) calls.push_back({"c" + std::to_string(i), tools[i], {}});
  return calls;
}

constexpr ToolRunMode kBothModes[] = {ToolRunMode::Sequential, ToolRunMode::Parallel};

TEST(GovernedToolRun, EveryCallIsDecidedInOrderBeforeAnyToolRuns) {
  for (ToolRunMode mode : kBothModes) {
    auto log = std::make_shared<GovernedEventLog>();
    auto interceptor = std::make_shared<GovernedFakeInterceptor>(log);
    auto results = run_task(run_governed_tool_calls(governed_executor(log), interceptor,
                                                    calls_for({"alpha", "blocked", "beta", "broken"}), mode));
    auto entries = log->snapshot();
    // Four decisions plus the two approved runs, alpha and beta.
    ASSERT_EQ(entries.size(), 6u);
    // With all four decisions in the first four places, no run can have come before the last
    // decision. The order of the two runs is left open, because in parallel mode either may finish
    // first.
    EXPECT_EQ(std::vector<std::string>(entries.begin(), entries.begin() + 4),
              (std::vector<std::string>{"decide:alpha", "decide:blocked", "decide:beta", "decide:broken"}));
    for (const std::string& entry : entries) {
      EXPECT_NE(entry, "run:blocked");
      EXPECT_NE(entry, "run:broken");
    }

    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0], (ToolResult{"c0", "alpha", core::Value("ran alpha"), false}));
    // A refusal is an ordinary error result in the call's own slot, and its content stacks the
    // hook prefix, the effect with its target, and the interceptor's reason.
    EXPECT_EQ(results[1], (ToolResult{"c1", "blocked",
                                      core::Value("hook blocked execution: outbound tool_call to 'blocked' "
                                                  "blocked by governance: role may not call it"),
                                      true}));
    EXPECT_EQ(results[2], (ToolResult{"c2", "beta", core::Value("ran beta"), false}));
    EXPECT_EQ(results[3].call_id, "c3");
    EXPECT_EQ(results[3].tool_name, "broken");
    EXPECT_TRUE(results[3].is_error);
    // An interceptor failure keeps its own text, without the "blocked by governance" wording of a
    // refusal.
    EXPECT_EQ(results[3].content, core::Value(AgentError::other("engine unreachable").to_string()));
  }
}

TEST(GovernedToolRun, ParallelResultsKeepCallOrderWhenTheFirstFinishesLast) {
  auto log = std::make_shared<GovernedEventLog>();
  auto interceptor = std::make_shared<GovernedFakeInterceptor>(log);
  // "missing" is allowed by the interceptor but is not registered, so its error comes from the
  // tool lookup and not from governance.
  auto results = run_task(run_governed_tool_calls(governed_executor(log), interceptor,
                                                  calls_for({"slow", "blocked", "alpha", "missing"}),
                                                  ToolRunMode::Parallel));
  auto entries = log->snapshot();
  ASSERT_FALSE(entries.empty());
  // Proves that the calls overlapped: run one after another, "slow" would be logged before
  // "alpha".
  EXPECT_EQ(entries.back(), "run:slow");
  ASSERT_EQ(results.size(), 4u);
  // Although "slow" finished last, its result is still first, so results are placed by call index
  // and not by completion.
  EXPECT_EQ(results[0], (ToolResult{"c0", "slow", core::Value("ran slow"), false}));
  EXPECT_TRUE(results[1].is_error);
  EXPECT_EQ(results[1].call_id, "c1");
  EXPECT_EQ(results[2], (ToolResult{"c2", "alpha", core::Value("ran alpha"), false}));
  EXPECT_EQ(results[3], (ToolResult{"c3", "missing", core::Value("tool not found: missing"), true}));
}

TEST(GovernedToolRun, WithoutAnInterceptorAndWithoutCallsNothingIsDecided) {
  for (ToolRunMode mode : kBothModes) {
    auto log = std::make_shared<GovernedEventLog>();
    auto interceptor = std::make_shared<GovernedFakeInterceptor>(log);
    // An empty call list gives an empty result. It shares the log with the next run, so the final
    // loop also shows that this interceptor was not asked.
    EXPECT_TRUE(run_task(run_governed_tool_calls(governed_executor(log), interceptor, {}, mode)).empty());
    // Without an interceptor even "blocked" runs: the tool itself has no restriction, only the
    // verdict stops it.
    auto results = run_task(run_governed_tool_calls(governed_executor(log), nullptr,
                                                    calls_for({"blocked", "alpha"}), mode));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0], (ToolResult{"c0", "blocked", core::Value("ran blocked"), false}));
    for (const std::string& entry : log->snapshot()) EXPECT_EQ(entry.rfind("decide:", 0), std::string::npos);
  }
}

}  // namespace
}  // namespace verided::pellix::executor
