// What the orchestration run entry points share: the choice of the interceptor that gates
// the orchestration client, and the run of one engine call on a runtime of its own.
//
// Thread safety: `orchestration_client` requires the interpreter lock;
// `run_on_own_runtime` requires it on entry and releases it for the whole run.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "async/runtime.hpp"
#include "async/task.hpp"
#include "bindings/python/frame/errors.hpp"
#include "bindings/python/frame/gil.hpp"
#include "bindings/python/pellix/llm_client.hpp"
#include "core/result.hpp"
#include "governance/engine.hpp"
#include "pellix/agents/monitor/governed_supervisor.hpp"
#include "pellix/agents/monitor/plan_monitor.hpp"
#include "pellix/executor/orchestration_error.hpp"
#include "pellix/executor/structured_llm.hpp"

namespace verided::py::orchestration {

// The client's shared core with its gate: a governance interceptor over the engine and the
// role address (taken as given) when both are given, replacing the client's own; ValueError
// when only one is; the client's own interceptor (or none) when neither is.
std::expected<::verided::pellix::executor::structured_llm::GovernedClient, ErrorValue> orchestration_client(
    const pellix::PyLlmClient& client, std::shared_ptr<governance::GovernanceEngine> engine,
    const std::optional<std::string>& role_address);

// A runtime for one call: multi-threaded, one worker per processor.
std::expected<std::shared_ptr<async::Runtime>, ErrorValue> call_runtime();

// RuntimeError "orchestration failed: {}".
ErrorValue orchestration_failure(const ::verided::pellix::executor::OrchestrationError& error);

// Builds a runtime for this call, releases the interpreter lock, runs the task to completion
// and shuts the runtime down before taking the lock back. The engine's failure becomes
// RuntimeError "orchestration failed: {}".
template <class T>
std::expected<T, ErrorValue> run_on_own_runtime(
    async::Task<Result<T, ::verided::pellix::executor::OrchestrationError>> task) {
  auto runtime = call_runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  std::optional<Result<T, ::verided::pellix::executor::OrchestrationError>> outcome;
  {
    GilRelease unlocked;
    outcome.emplace((*runtime)->block_on(std::move(task)));
    runtime->reset();
  }
  if (!*outcome) return std::unexpected(orchestration_failure(outcome->error()));
  return std::move(**outcome);
}

// The monitor's run, keeping the monitor alive until it ends.
async::Task<Result<::verided::pellix::agents::MonitorResult, ::verided::pellix::executor::OrchestrationError>>
monitor_run_task(std::shared_ptr<const ::verided::pellix::agents::PlanMonitor> monitor, std::string objective,
                 std::vector<std::string> context_keys, ::verided::pellix::agents::NodeExecutor execute_node);

// The supervisor's run, keeping the supervisor alive until it ends.
async::Task<Result<::verided::pellix::agents::SupervisorResult, ::verided::pellix::executor::OrchestrationError>>
supervisor_run_task(std::shared_ptr<const ::verided::pellix::agents::GovernedSupervisor> supervisor,
                    ::verided::pellix::executor::structured_llm::GovernedClient llm, std::string objective,
                    std::vector<std::string> context_keys, ::verided::pellix::agents::NodeExecutor execute_node);

}  // namespace verided::py::orchestration
