/*
 * Runs one agent with a permission check, optional time limits, retries, callbacks, tracing and
 * metrics. The check comes first, so a refusal there returns before any callback or span. After
 * that, each way out of the retry loop stores a final outcome, and the common tail reports it once
 * as completion or error and ends the span. The retry policy decides which errors are worth
 * another attempt and how long to wait before it.
 */
#include "pellix/agents/orchestration/executor.hpp"

#include <algorithm>
#include <limits>

#include "async/runtime.hpp"
#include "async/timed_race.hpp"
#include "core/saturating.hpp"
#include "observability/diag.hpp"
#include "pellix/agents/orchestration/internal/gate.hpp"
#include "pellix/agents/orchestration/internal/task_race.hpp"

namespace verided::pellix::agents::orchestration {

namespace {

constexpr std::string_view kExecutorTarget = "pellix_agents::orchestration::executor";

using Clock = std::chrono::steady_clock;
using AgentOutcome = Result<AgentResult, AgentError>;

// Negative durations become 0 and fractions are cut off, so 1.9 ms is reported as 1.
std::uint64_t whole_ms(Duration d) {
  return d.count() <= 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

Duration elapsed_since(Clock::time_point start) {
  const Duration d = Clock::now() - start;
  return d.count() < 0 ? Duration::zero() : d;
}

// Tests both the pointer and the function it holds, since a callback may be absent or set but
// empty.
void call(const ExecutionCallback& callback, std::string_view agent, std::string_view text) {
  if (callback && *callback) (*callback)(agent, text);
}

// One attempt, cut at `limit` when one is set; a cut run is signalled and left to itself.
async::Task<AgentOutcome> attempt_run(const AgentHandle& agent, const std::string& input,
                                      std::optional<Duration> limit) {
  if (!limit) co_return co_await agent->run(input);
  async::CancellationToken token;
  // The input is copied into the run, which leaves the caller's string intact for the next
  // attempt.
  auto racing = async::race_timer<AgentOutcome>(agent->run(input), *limit, token);
  std::optional<AgentOutcome> outcome = co_await std::move(racing);
  if (outcome) co_return std::move(*outcome);
  const std::uint64_t ms = whole_ms(*limit);
  // The limit is passed for both figures, so a 5 s limit is reported as 5000 and 5000 and not as
  // measured time.
  co_return unexpected(AgentError::taod_timeout(ms, ms));
}

}  // namespace

// An empty pattern list makes every error retryable. Otherwise one pattern must occur in the
// rendered error text, matched case-sensitively, so rewording an error message can change what is
// retried.
bool RetryPolicy::is_retryable(const AgentError& error) const {
  if (retry_on_errors.empty()) return true;
  const std::string rendered = error.to_string();
  return std::any_of(retry_on_errors.begin(), retry_on_errors.end(),
                     [&](const std::string& pattern) { return rendered.find(pattern) != std::string::npos; });
}

// Without a maximum the delay is constant; with one it doubles from the base up to that maximum. A
// base of 100 ms and a maximum of 1 s give 100, 200, 400, 800 and then 1000 ms for attempts 1 to
// 5.
Duration RetryPolicy::delay_before(std::uint32_t attempt) const {
  if (!max_delay) return base_delay;
  const std::uint32_t shift = attempt == 0 ? 0 : attempt - 1;
  // The shift is bounded so that a high attempt number cannot shift past the width of the type;
  // from attempt 33 on, the factor stays at the 32-bit maximum.
  const std::uint64_t factor = shift >= 32 ? std::numeric_limits<std::uint32_t>::max() : (std::uint64_t{1} << shift);
  const std::uint64_t capped_factor = std::min<std::uint64_t>(factor, std::numeric_limits<std::uint32_t>::max());
  const auto base = static_cast<std::uint64_t>(std::max<Duration::rep>(base_delay.count(), 0));
  const std::uint64_t product = core::saturating_mul(base, capped_factor);
  const auto largest = static_cast<std::uint64_t>(std::numeric_limits<Duration::rep>::max());
  // Clamping before the cast keeps a saturated product from turning into a negative duration,
  // which would win the minimum below.
  const Duration scaled{static_cast<Duration::rep>(std::min(product, largest))};
  return std::min(scaled, *max_delay);
}

async::Task<Result<AgentResult, AgentError>> AgentExecutor::execute_single(AgentHandle agent, std::string input) const {
  const std::string name(agent->name());
  std::optional<AgentError> refused = co_await internal::refusal_of_llm_call(interceptor, name);
  if (refused) co_return unexpected(std::move(*refused));

  const Clock::time_point start = Clock::now();
  std::optional<observability::SpanContext> span;
  const observability::TracingManager* tracing = observability ? observability->tracing.get() : nullptr;
  if (tracing != nullptr) {
    span = observability->tracing->start_span("execute_single:" + name);
    observability->tracing->add_span_attribute(*span, "agent.name", name);
  }
  call(on_start, name, input);

  std::optional<AgentOutcome> final_outcome;
  // Attempt 0 is the first run and is not a retry, so a maximum of 2 retries allows three runs in
  // total.
  for (std::uint32_t attempt = 0; !final_outcome; ++attempt) {
    if (global_timeout) {
      const Duration elapsed = elapsed_since(start);
      // Tested only at the start of a pass, so neither a running attempt nor a retry delay is cut
      // short by it. A limit of zero ends the call before the first run.
      if (elapsed >= *global_timeout) {
        final_outcome.emplace(unexpected(AgentError::taod_timeout(whole_ms(elapsed), whole_ms(*global_timeout))));
        break;
      }
    }
    if (attempt >= 1) {
      const Duration delay = retry_policy.delay_before(attempt);
      verided::observability::emit(verided::observability::Level::Debug, kExecutorTarget, "retrying agent execution",
                          {{"agent", name}, {"attempt", std::to_string(attempt)}, {"delay_ms", std::to_string(whole_ms(delay))}});
      call(on_retry, name, std::to_string(attempt));
      co_await async::sleep_for(internal::bounded_wait(delay));
      // Permission is asked again for each retry. A refusal here replaces the earlier error and,
      // unlike the first one, reaches the error callback, because the start callback has already
      // been made.
      refused = co_await internal::refusal_of_llm_call(interceptor, name);
      if (refused) {
        final_outcome.emplace(unexpected(std::move(*refused)));
        break;
      }
    }
    AgentOutcome outcome = co_await attempt_run(agent, input, agent_timeout);
    if (outcome) {
      final_outcome.emplace(std::move(outcome));
    } else if (attempt < retry_policy.max_retries && retry_policy.is_retryable(outcome.error())) {
      verided::observability::emit(verided::observability::Level::Warn, kExecutorTarget, "agent failed, will retry",
                          {{"agent", name},
                           {"attempt", std::to_string(attempt)},
                           {"max_retries", std::to_string(retry_policy.max_retries)},
                           {"error", outcome.error().to_string()}});
    } else {
      final_outcome.emplace(std::move(outcome));
    }
  }

  if (*final_outcome) {
    call(on_complete, name, (*final_outcome)->response);
    if (observability && observability->metrics) {
      // The latency runs from before the first attempt, so it includes failed attempts and the
      // waits between them.
      observability->metrics->record_latency(name, elapsed_since(start));
      observability->metrics->record_tokens(name, (*final_outcome)->prompt_tokens, (*final_outcome)->completion_tokens);
    }
  } else {
    call(on_error, name, final_outcome->error().to_string());
    if (observability && observability->metrics) observability->metrics->record_error(name);
  }
  // The loop's breaks and its normal end both lead here, so a span that was started is ended for
  // success and failure alike.
  if (span) observability->tracing->end_span(*span);
  co_return std::move(*final_outcome);
}

}  // namespace verided::pellix::agents::orchestration
