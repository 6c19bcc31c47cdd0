// SupervisorAgent: takes a task, has its router pick one of its workers and lets that
// worker run it. Supervisors nest when a worker's handler runs another supervisor, up to
// each supervisor's delegation depth; the depth belongs to the asynchronous run (it
// travels with the run's coroutine), never to a thread.
//
// Immutable once built apart from the router's own state; shared by reference, runs may
// proceed at once. The round-robin counter is shared by every run of its supervisor.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "async/task.hpp"
#include "core/result.hpp"
#include "pellix/agents/orchestration/worker.hpp"

namespace verided::pellix::agents::orchestration {

class RoutingError {
 public:
  struct NoWorkers {
    friend bool operator==(const NoWorkers&, const NoWorkers&) = default;
  };
  struct LlmRouterFailed {
    std::uint32_t retries = 0;
    AgentError source;
    friend bool operator==(const LlmRouterFailed&, const LlmRouterFailed&) = default;
  };
  struct InvalidWorkerName {
    std::string name;
    friend bool operator==(const InvalidWorkerName&, const InvalidWorkerName&) = default;
  };
  struct EmptySelection {
    friend bool operator==(const EmptySelection&, const EmptySelection&) = default;
  };
  using Detail = std::variant<NoWorkers, LlmRouterFailed, InvalidWorkerName, EmptySelection>;

  explicit RoutingError(Detail detail) : detail_(std::move(detail)) {}
  const Detail& detail() const { return detail_; }
  // "no workers available", "LLM router failed after {} retries: {}", "router returned
  // invalid worker name: {}", "router returned empty selection".
  std::string to_string() const;
  friend bool operator==(const RoutingError&, const RoutingError&) = default;

 private:
  Detail detail_;
};

// Picks the worker of a task. Shared by every run of its supervisor; implementations
// lock for themselves.
class WorkerRouter {
 public:
  virtual ~WorkerRouter() = default;
  // The router as the delegation event shows it.
  virtual std::string debug_string() const = 0;
  virtual async::Task<Result<WorkerHandle, RoutingError>> select(std::string task,
                                                                 const std::vector<WorkerHandle>& workers) const = 0;
};

// Worker (counter before the addition) modulo the number of workers; the task is not read.
class RoundRobin final : public WorkerRouter {
 public:
  // "RoundRobin { index: {counter} }".
  std::string debug_string() const override;
  async::Task<Result<WorkerHandle, RoutingError>> select(std::string task,
                                                         const std::vector<WorkerHandle>& workers) const override;

 private:
  mutable std::atomic<std::uint64_t> index_{0};
};

class SupervisorAgent final : public OrchestrationAgent {
 public:
  // Refuses the first worker name that repeats an earlier one (exact bytes) with the
  // duplicate-name error.
  static Result<std::shared_ptr<SupervisorAgent>, WorkerError> create(std::string name,
                                                                      std::shared_ptr<const WorkerRouter> router,
                                                                      std::vector<WorkerHandle> workers,
                                                                      std::uint32_t max_delegation_depth);

  void set_interceptor(executor::InterceptorHandle interceptor) { interceptor_ = std::move(interceptor); }

  std::string_view name() const override { return name_; }
  // "Supervisor agent '{name}' delegating to workers".
  std::string_view description() const override { return description_; }
  const std::vector<WorkerHandle>& workers() const { return workers_; }
  std::uint32_t max_delegation_depth() const { return max_delegation_depth_; }

  // The gate (target the supervisor's name); the depth test ("max delegation depth ({limit})
  // exceeded for supervisor '{name}'"); then, one level deeper, "supervisor '{name}' has no
  // workers registered", the router ("supervisor '{name}' routing failed: {error}"), the
  // event "delegating task to worker" (target `pellix_agents::orchestration::supervisor`)
  // and the chosen worker's run, whose answer comes back unchanged.
  async::Task<Result<AgentResult, AgentError>> run(std::string task) const override;

  SupervisorAgent(std::string name, std::shared_ptr<const WorkerRouter> router, std::vector<WorkerHandle> workers,
                  std::uint32_t max_delegation_depth);

 private:
  async::Task<void> delegate(std::string task, std::optional<Result<AgentResult, AgentError>>* answer) const;

  std::string name_;
  std::string description_;
  std::vector<WorkerHandle> workers_;
  std::shared_ptr<const WorkerRouter> router_;
  executor::InterceptorHandle interceptor_;
  std::uint32_t max_delegation_depth_;
};

}  // namespace verided::pellix::agents::orchestration
