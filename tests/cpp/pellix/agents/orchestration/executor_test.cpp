// The retrying executor: back-off delays, which errors are retried, the attempt count and
// the order of its events and callbacks, both time limits and the governance gate.
#include "pellix/agents/orchestration/executor.hpp"

#include <gtest/gtest.h>

#include "orchestration_fixtures.hpp"
#include "support/event_capture.hpp"

namespace verided::pellix::agents::orchestration {
namespace {

using namespace testing;
using std::chrono::milliseconds;

// Target string the executor's events are filtered by. It must match the emitted one exactly, and
// its spelling differs from the C++ namespace.
constexpr std::string_view kExecTarget = "pellix_agents::orchestration::executor";

TEST(RetryPolicyTest, DelaysFollowTheBackOff) {
  struct Case {
    // No maximum also means no growth: the delay then stays at the base for every attempt, as the
    // third row shows.
    std::optional<Duration> max_delay;
    std::vector<std::uint32_t> attempts;
    std::vector<milliseconds> expected;
  };
  // The base delay is left at its default of 100 ms. Attempt n waits 100 * 2^(n-1) ms up to the
  // maximum, so attempt 3 gives 400 ms under a 5000 ms cap but 250 ms under a 250 ms cap.
  const std::vector<Case> cases = {
      {milliseconds(5000), {1, 2, 3}, {100ms, 200ms, 400ms}},
      {milliseconds(250), {1, 2, 3, 4}, {100ms, 200ms, 250ms, 250ms}},
      {std::nullopt, {1, 2, 7}, {100ms, 100ms, 100ms}},
      // The factor saturates at 32 bits and the product is capped by the maximum.
      {milliseconds(5000), {33, 40}, {5000ms, 5000ms}},
  };
  for (const Case& c : cases) {
    RetryPolicy policy;
    policy.max_delay = c.max_delay;
    for (std::size_t i = 0; i < c.attempts.size(); ++i) {
      EXPECT_EQ(policy.delay_before(c.attempts[i]), c.expected[i]) << "attempt " << c.attempts[i];
    }
  }
  RetryPolicy huge;
  // Half the largest duration overflows as soon as the factor exceeds 2, and attempt 40 is far
  // beyond that. The delay must stop at the maximum and not wrap round to a negative wait.
  huge.base_delay = Duration::max() / 2;
  huge.max_delay = Duration::max();
  EXPECT_EQ(huge.delay_before(40), Duration::max());
}

TEST(RetryPolicyTest, RetryableByCaseSensitiveSubstring) {
  // Its text contains "timed out" in lower case, which is what the listed pattern below looks for.
  const AgentError timed_out = AgentError::taod_timeout(5, 5);
  // With no texts listed, any error may be retried.
  RetryPolicy any;
  EXPECT_TRUE(any.is_retryable(AgentError::other("anything")));
  RetryPolicy listed;
  listed.retry_on_errors = {"timed out"};
  EXPECT_TRUE(listed.is_retryable(timed_out));
  EXPECT_FALSE(listed.is_retryable(AgentError::other("Timed Out")));
  listed.retry_on_errors = {""};
  EXPECT_TRUE(listed.is_retryable(AgentError::other("x")));
}

// Collects the calls of several callbacks in one list, so their order relative to each other can
// be checked. The callbacks point back to this object, so it must outlive every use of the
// executor; the tests declare it first, which destroys it last.
struct Recorded {
  std::mutex mu;
  std::vector<std::string> calls;
  // `what` is put before the agent name and the text, so a start callback for "writer" with "task"
  // is stored as "start writer task".
  ExecutionCallback named(std::string what) {
    return std::make_shared<const std::function<void(std::string_view, std::string_view)>>(
        [this, what](std::string_view agent, std::string_view text) {
          std::lock_guard lock(mu);
          calls.push_back(what + " " + std::string(agent) + " " + std::string(text));
        });
  }
};

TEST(AgentExecutorTest, AlwaysFailingAgentRunsFourTimesWithDoublingDelays) {
  ::verided::testing::DiagCapture capture;
  // The agent fails without any delay, so nearly all the time measured below is back-off.
  auto agent = failing("writer", AgentError::other("boom"));
  Recorded recorded;
  AgentExecutor exec;
  // Retries come on top of the first attempt: 1 + 3 = 4 runs.
  exec.retry_policy.max_retries = 3;
  exec.retry_policy.max_delay = milliseconds(5000);
  exec.on_start = recorded.named("start");
  exec.on_retry = recorded.named("retry");
  exec.on_error = recorded.named("error");
  exec.on_complete = recorded.named("complete");
  exec.observability = ExecutionObservability{std::make_shared<observability::MetricsCollector>(),
                                              std::make_shared<observability::TracingManager>()};

  const auto started = std::chrono::steady_clock::now();
  auto outcome = run_task(exec.execute_single(agent, "task"));
  const auto took = std::chrono::steady_clock::now() - started;

  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().to_string(), "boom");
  EXPECT_EQ(agent->runs(), 4u);
  // A lower bound only, since timers may fire late but the waits must not be shortened.
  EXPECT_GE(took, 700ms);  // 100 + 200 + 400
  // The retry callback gets the attempt number as its text, and the error callback fires once,
  // after the last attempt. The complete callback is set too, so its absence here shows that it
  // does not fire on failure.
  EXPECT_EQ(recorded.calls, (std::vector<std::string>{"start writer task", "retry writer 1", "retry writer 2",
                                                      "retry writer 3", "error writer boom"}));
  std::vector<std::string> order;
  // The two events count differently: the failure carries the zero-based attempt that failed, the
  // retry the number of the one about to run. The fourth failure has no retry to announce, so the
  // sequence ends with "retrying agent execution 3".
  for (const auto& e : capture.events_for(kExecTarget)) order.push_back(e.message + " " + *e.field("attempt"));
  EXPECT_EQ(order, (std::vector<std::string>{"agent failed, will retry 0", "retrying agent execution 1",
                                             "agent failed, will retry 1", "retrying agent execution 2",
                                             "agent failed, will retry 2", "retrying agent execution 3"}));
  std::vector<std::string> delays;
  for (const auto& e : capture.with_message("retrying agent execution")) delays.push_back(*e.field("delay_ms"));
  EXPECT_EQ(delays, (std::vector<std::string>{"100", "200", "400"}));
  EXPECT_EQ(*capture.with_message("agent failed, will retry").front().field("max_retries"), "3");
  // Metrics count executions, not attempts: four failed runs make one error.
  EXPECT_EQ(exec.observability->metrics->snapshot().at("writer").error_count, 1u);
}

TEST(AgentExecutorTest, StopsAfterOneAttemptWhenNotRetried) {
  struct Case {
    std::string label;
    RetryPolicy policy;
  };
  // Retries are available here, so a single run can only come from "boom" not containing the
  // listed text. The defaults row covers the other cause, a policy that allows no retries.
  RetryPolicy unmatched;
  unmatched.max_retries = 3;
  unmatched.retry_on_errors = {"rate limit"};
  const std::vector<Case> cases = {{"defaults", RetryPolicy{}}, {"no listed text matches", unmatched}};
  for (const Case& c : cases) {
    auto agent = failing("writer", AgentError::other("boom"));
    AgentExecutor exec;
    exec.retry_policy = c.policy;
    auto outcome = run_task(exec.execute_single(agent, "task"));
    ASSERT_FALSE(outcome) << c.label;
    EXPECT_EQ(agent->runs(), 1u) << c.label;
  }
}

TEST(AgentExecutorTest, SuccessAfterRetriesReturnsTheWholeResult) {
  // Fails on the first run and answers on every later one.
  auto agent = std::make_shared<ScriptedAgent>(
      "writer", std::vector<Reply>{Reply::fail(AgentError::other("flaky")), Reply::ok("done")});
  Recorded recorded;
  AgentExecutor exec;
  exec.retry_policy.max_retries = 2;
  // Keeps the back-off short; the test is about the result, not the waiting.
  exec.retry_policy.base_delay = milliseconds(1);
  exec.on_complete = recorded.named("complete");
  // The tracing half is null here: metrics must be recorded without it.
  exec.observability = ExecutionObservability{std::make_shared<observability::MetricsCollector>(), nullptr};
  auto outcome = run_task(exec.execute_single(agent, "task"));
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_EQ(outcome->response, "done");
  // The agent's own count from its reply, not the two attempts it took.
  EXPECT_EQ(outcome->iterations, 1u);
  EXPECT_EQ(agent->runs(), 2u);
  // Called once, with the final answer; the failed attempt does not trigger it.
  EXPECT_EQ(recorded.calls, std::vector<std::string>{"complete writer done"});
  const auto metrics = exec.observability->metrics->snapshot().at("writer");
  // One call and no error, although the first attempt failed: a failure that a retry made good
  // leaves no mark in the metrics.
  EXPECT_EQ(metrics.total_calls, 1u);
  EXPECT_EQ(metrics.error_count, 0u);
}

TEST(AgentExecutorTest, TimeLimits) {
  {
    auto agent = answering("writer", "never");
    AgentExecutor exec;
    // A limit of zero is already used up at the check before the first attempt, so the agent is
    // never started.
    exec.global_timeout = Duration::zero();
    auto outcome = run_task(exec.execute_single(agent, "task"));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().to_string(), "TAOD loop timed out after 0ms (limit: 0ms)");
    EXPECT_EQ(agent->runs(), 0u);
  }
  {
    auto log = std::make_shared<RunLog>();
    auto agent = answering("writer", "late", log, 200ms);
    AgentExecutor exec;
    // Well below the agent's 200 ms, and the default policy makes no second attempt, so the log
    // can hold one start at most.
    exec.agent_timeout = milliseconds(50);
    auto outcome = run_task(exec.execute_single(agent, "task"));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().to_string(), "TAOD loop timed out after 50ms (limit: 50ms)");
    // The cut run was left behind, not awaited.
    EXPECT_EQ(log->entries(), std::vector<std::string>{"start writer"});
  }
  {
    // The per-attempt error is retried like any other, and the global limit ends the
    // execution at the start of a later attempt with the real elapsed time.
    auto agent = answering("writer", "late", nullptr, 200ms);
    AgentExecutor exec;
    // An attempt is cut at about 30 ms and followed by a short back-off, so the second starts near
    // 35 ms, still within the limit, and ends near 65 ms. The check before a later attempt then
    // finds the 60 ms spent.
    exec.agent_timeout = milliseconds(30);
    exec.global_timeout = milliseconds(60);
    exec.retry_policy.max_retries = 10;
    exec.retry_policy.base_delay = milliseconds(5);
    auto outcome = run_task(exec.execute_single(agent, "task"));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind(), AgentError::Kind::TaodTimeout);
    // Tells the two limits apart: an error from a single attempt would report 30.
    EXPECT_EQ(outcome.error().limit_ms(), 60u);
    EXPECT_GE(outcome.error().elapsed_ms(), 60u);
    EXPECT_GE(agent->runs(), 2u);
    // Ten retries would make 11 runs, so fewer shows that the global limit ended the execution and
    // not the retry count.
    EXPECT_LT(agent->runs(), 11u);
  }
}

TEST(AgentExecutorTest, GateRefusalNamesTheAgentAndRunsNothing) {
  auto agent = answering("writer", "never");
  auto interceptor = std::make_shared<OneVerdictInterceptor>(executor::Verdict::refuse("budget spent"));
  Recorded recorded;
  AgentExecutor exec;
  exec.interceptor = interceptor;
  exec.on_start = recorded.named("start");
  exec.on_error = recorded.named("error");
  auto outcome = run_task(exec.execute_single(agent, "task"));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().to_string(),
            "hook blocked execution: outbound llm_call to 'writer' blocked by governance: budget spent");
  EXPECT_EQ(agent->runs(), 0u);
  // The refusal comes before the start callback, and although the caller gets an error, the error
  // callback is not called either.
  EXPECT_TRUE(recorded.calls.empty());
  // The gate is asked once, and about the agent being run rather than the executor.
  EXPECT_EQ(interceptor->asked(), std::vector<std::string>{"writer"});
}

}  // namespace
}  // namespace verided::pellix::agents::orchestration
