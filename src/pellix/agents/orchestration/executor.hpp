// AgentExecutor: runs one agent on one input under a uniform policy of retries with
// back-off, time limits, the governance gate and observability, so callers do not wrap
// every agent in that logic themselves.
//
// An executor is immutable once built and may serve any number of executions at once;
// its callbacks, metrics collector and tracing manager must allow concurrent calls. An
// execution takes no lock; its waits use the runtime's timers (the runtime must have
// them) and never block a thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "pellix/agents/orchestration/orchestration_agent.hpp"
#include "pellix/executor/outbound_effect.hpp"
#include "pellix/observability/metrics_collector.hpp"
#include "pellix/observability/tracing.hpp"

namespace verided::pellix::agents::orchestration {

using Duration = std::chrono::nanoseconds;

struct RetryPolicy {
  // An error is retried only when its rendered message contains one of these texts
  // (byte-wise, case-sensitive); an empty list retries every error.
  std::vector<std::string> retry_on_errors;
  // The delay before the first retry, and every delay of the fixed back-off.
  Duration base_delay = std::chrono::milliseconds(100);
  // Present: exponential back-off capped here; absent: fixed back-off.
  std::optional<Duration> max_delay;
  // Retries after the first attempt.
  std::uint32_t max_retries = 0;

  bool is_retryable(const AgentError& error) const;
  // The wait before attempt `attempt` (>= 1): the base delay, or for exponential back-off
  // base × 2^(attempt − 1) (the factor saturating at 32 bits, the product at the largest
  // duration), at most max_delay.
  Duration delay_before(std::uint32_t attempt) const;
};

// Two texts: the agent name, then the input, response, error text or attempt number.
using ExecutionCallback = std::shared_ptr<const std::function<void(std::string_view, std::string_view)>>;

// Where an execution's span and metrics go; either may be absent.
struct ExecutionObservability {
  std::shared_ptr<observability::MetricsCollector> metrics;
  std::shared_ptr<observability::TracingManager> tracing;
};

struct AgentExecutor {
  RetryPolicy retry_policy;
  // Limit of one attempt.
  std::optional<Duration> agent_timeout;
  // Limit on the time before a further attempt may start; a running attempt is never cut.
  std::optional<Duration> global_timeout;
  ExecutionCallback on_start;     // before the first attempt
  ExecutionCallback on_complete;  // on success
  ExecutionCallback on_error;     // on final failure
  ExecutionCallback on_retry;     // before each retry
  std::optional<ExecutionObservability> observability;
  executor::InterceptorHandle interceptor;  // asked before every attempt

  // The gate (kind llm, target the agent's name; a refusal here returns at once with no
  // span, callback or metric), then the attempts with their back-off, time limits and
  // events (target `pellix_agents::orchestration::executor`), the callbacks and one span
  // "execute_single:{name}" per execution. The agent's whole result on success, so every
  // field of it reaches the caller.
  // REQUIRES: awaited on a runtime with timers.
  async::Task<Result<AgentResult, AgentError>> execute_single(AgentHandle agent, std::string input) const;
};

}  // namespace verided::pellix::agents::orchestration
