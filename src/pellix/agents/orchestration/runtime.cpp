/*
 * Runs the configured strategy on one input and stamps a successful result with its duration.
 * Without a limit the strategy reads the runtime's own agents and config. With a limit it races a
 * timer and reads a shared copy instead, because it may go on running after the caller has its
 * timeout error.
 */
#include "pellix/agents/orchestration/runtime.hpp"

#include <chrono>
#include <memory>

#include <fmt/format.h>

#include "async/timed_race.hpp"
#include "core/saturating.hpp"
#include "pellix/agents/orchestration/internal/task_race.hpp"

namespace verided::pellix::agents::orchestration {

namespace {

using StrategyOutcome = Result<OrchestrationResult, AgentError>;

// What one run reads, owned by the run, so a strategy abandoned at the time limit keeps
// reading it after the runtime is gone.
struct RunSnapshot {
  RegisteredAgents agents;
  OrchestrationConfig config;
};

// Takes the pointer by value so that the coroutine frame co-owns the snapshot: execute_strategy
// keeps only references to the agents and config, and they must stay valid until it ends.
async::Task<StrategyOutcome> run_snapshot(std::shared_ptr<const RunSnapshot> snapshot, std::string input) {
  co_return co_await execute_strategy(snapshot->agents, snapshot->config, std::move(input));
}

}  // namespace

async::Task<Result<OrchestrationResult, AgentError>> OrchestrationRuntime::run(std::string input) const {
  if (agents_.empty()) co_return unexpected(AgentError::configuration("no agents registered in orchestration runtime"));
  const auto start = std::chrono::steady_clock::now();
  StrategyOutcome outcome = unexpected(AgentError::configuration("orchestration did not run"));
  if (!config_.timeout_secs) {
    outcome = co_await execute_strategy(agents_, config_, std::move(input));
  } else {
    // Copies the names and agent handles, so later changes to the runtime's set or config do not
    // reach this run.
    auto snapshot = std::make_shared<const RunSnapshot>(RunSnapshot{agents_, config_});
    async::CancellationToken token;
    auto racing = async::race_timer<StrategyOutcome>(run_snapshot(std::move(snapshot), std::move(input)),
                                                         core::saturating_seconds(*config_.timeout_secs), token);
    std::optional<StrategyOutcome> finished = co_await std::move(racing);
    // An empty optional means the timer came first; a strategy that failed in time arrives as a
    // filled one holding its error.
    if (!finished) {
      co_return unexpected(
          AgentError::configuration(fmt::format("orchestration timed out after {}s", *config_.timeout_secs)));
    }
    outcome = std::move(*finished);
  }
  if (!outcome) co_return outcome;
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The cast truncates, so a run of 1.9 ms reports 1.
  outcome->duration_ms = elapsed.count() <= 0
                             ? 0
                             : static_cast<std::uint64_t>(
                                   std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  co_return outcome;
}

}  // namespace verided::pellix::agents::orchestration
