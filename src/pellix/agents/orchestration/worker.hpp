// WorkerAgent: the agent a supervisor delegates to. It wraps a handler (another agent)
// with a checked name, a screened capability description, a status, a progress figure
// and the time of its last activity.
//
// Built and described by one owner, then shared: runs may proceed at once. Status,
// progress and last activity are written with atomic exchanges and read without a lock;
// of two concurrent tasks the one that ends last decides the final status.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "async/task.hpp"
#include "core/result.hpp"
#include "pellix/agents/orchestration/orchestration_agent.hpp"
#include "pellix/agents/orchestration/worker_name.hpp"
#include "pellix/executor/outbound_effect.hpp"

namespace verided::pellix::agents::orchestration {

enum class WorkerStatus : std::uint32_t { Idle = 0, Busy = 1, Failed = 2 };

class WorkerAgent final : public OrchestrationAgent {
 public:
  // The name must pass validate_worker_name; the description starts empty.
  static Result<std::shared_ptr<WorkerAgent>, WorkerError> create(std::string name, AgentHandle handler);

  // The screened text replaces the description; a refused one leaves it as it was.
  // By the owner, before the worker is shared.
  Result<void, WorkerError> set_description(std::string_view description);
  void set_interceptor(executor::InterceptorHandle interceptor) { interceptor_ = std::move(interceptor); }

  std::string_view name() const override { return name_; }
  std::string_view description() const override { return description_; }
  WorkerStatus status() const { return static_cast<WorkerStatus>(status_.load()); }
  std::uint32_t progress() const { return progress_.load(); }
  // The handler's own report of how far it is, in whole percent (at most 100); a run
  // overwrites it with 0 when it starts and 100 when it succeeds.
  void report_progress(std::uint32_t percent) const { progress_.exchange(percent > 100 ? 100 : percent); }
  // Milliseconds since the UNIX epoch of the last task start or end; 0 before any.
  std::uint64_t last_activity_ms() const { return last_activity_.load(); }

  // The gate (kind llm, target the worker's name: a refusal changes nothing), then the
  // handler's run, with the status, progress and activity updates and the events "worker
  // completed task" / "worker failed task" (target `pellix_agents::orchestration::worker`).
  async::Task<Result<AgentResult, AgentError>> run(std::string input) const override;
  // As `run` with the handler's run_with_context, without the events.
  async::Task<Result<AgentResult, AgentError>> run_with_context(std::string input, SharedContext context) const override;

  WorkerAgent(std::string name, AgentHandle handler) : name_(std::move(name)), handler_(std::move(handler)) {}

 private:
  void begin_task() const;
  void end_task(bool succeeded) const;

  std::string name_;
  std::string description_;
  AgentHandle handler_;
  executor::InterceptorHandle interceptor_;
  mutable std::atomic<std::uint32_t> progress_{0};
  mutable std::atomic<std::uint32_t> status_{0};
  mutable std::atomic<std::uint64_t> last_activity_{0};
};

using WorkerHandle = std::shared_ptr<const WorkerAgent>;

}  // namespace verided::pellix::agents::orchestration
