/*
 * Hands a task to one worker chosen by a router, while bounding how deeply supervisors may nest.
 * SupervisorAgent::run makes the checks that can refuse a task, then starts delegate on an
 * executor that carries the next depth; delegate asks the router, logs the choice and awaits the
 * worker. The answer returns through an optional owned by run, which must be filled on every path
 * of delegate. RoundRobin keeps its turn in an atomic counter, so concurrent runs draw distinct
 * turns without a lock.
 */
#include "pellix/agents/orchestration/supervisor.hpp"

#include <fmt/format.h>

#include "async/strand_signal.hpp"
#include "core/overloaded.hpp"
#include "observability/diag.hpp"
#include "pellix/agents/orchestration/internal/gate.hpp"
#include "pellix/agents/orchestration/internal/delegation_depth.hpp"

namespace verided::pellix::agents::orchestration {

namespace {

constexpr std::string_view kSupervisorTarget = "pellix_agents::orchestration::supervisor";

}  // namespace

std::string RoutingError::to_string() const {
  return std::visit(core::Overloaded{
                        [](const NoWorkers&) -> std::string { return "no workers available"; },
                        [](const LlmRouterFailed& e) {
                          return fmt::format("LLM router failed after {} retries: {}", e.retries, e.source.to_string());
                        },
                        [](const InvalidWorkerName& e) {
                          return fmt::format("router returned invalid worker name: {}", e.name);
                        },
                        [](const EmptySelection&) -> std::string { return "router returned empty selection"; }},
                    detail_);
}

// The doubled braces print as single ones. delegate calls this after select, so the first
// delegation, which went to worker 0, shows an index of at least 1.
std::string RoundRobin::debug_string() const { return fmt::format("RoundRobin {{ index: {} }}", index_.load()); }

async::Task<Result<WorkerHandle, RoutingError>> RoundRobin::select(std::string /*task*/,
                                                                   const std::vector<WorkerHandle>& workers) const {
  // Tested before the counter moves: an empty list would make the modulo divide by zero, and a
  // refused call uses up no turn.
  if (workers.empty()) co_return unexpected(RoutingError(RoutingError::NoWorkers{}));
  // fetch_add returns the value before the addition, so with three workers the turns 0, 1, 2, 3
  // pick workers 0, 1, 2, 0.
  const std::uint64_t turn = index_.fetch_add(1);
  co_return workers[turn % workers.size()];
}

Result<std::shared_ptr<SupervisorAgent>, WorkerError> SupervisorAgent::create(std::string name,
                                                                             std::shared_ptr<const WorkerRouter> router,
                                                                             std::vector<WorkerHandle> workers,
                                                                             std::uint32_t max_delegation_depth) {
  // Compares each worker with those before it, so names a, b, a are refused at i = 2 against j =
  // 0. The constructor itself makes no such check.
  for (std::size_t i = 1; i < workers.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (workers[i]->name() == workers[j]->name()) {
        return unexpected(WorkerError(WorkerError::DuplicateName{std::string(workers[i]->name())}));
      }
    }
  }
  return std::make_shared<SupervisorAgent>(std::move(name), std::move(router), std::move(workers), max_delegation_depth);
}

// The description is formatted from `name_`, not from the parameter, which has been moved from by
// then. This relies on `name_` being declared before `description_`, as members are initialized in
// declaration order.
SupervisorAgent::SupervisorAgent(std::string name, std::shared_ptr<const WorkerRouter> router,
                                 std::vector<WorkerHandle> workers, std::uint32_t max_delegation_depth)
    : name_(std::move(name)),
      description_(fmt::format("Supervisor agent '{}' delegating to workers", name_)),
      workers_(std::move(workers)),
      router_(std::move(router)),
      max_delegation_depth_(max_delegation_depth) {}

async::Task<Result<AgentResult, AgentError>> SupervisorAgent::run(std::string task) const {
  // A filled optional is the refusal itself and is returned before the depth is looked at or a
  // worker chosen.
  std::optional<AgentError> refused = co_await internal::refusal_of_llm_call(interceptor_, name_);
  if (refused) co_return unexpected(std::move(*refused));
  const async::Executor ex = co_await async::asio::this_coro::executor;
  const std::uint32_t depth = internal::delegation_depth(ex);
  // The limit is exclusive: with a limit of 1, depth 0 may delegate and depth 1 is refused. A
  // limit of 0 refuses every task.
  if (depth >= max_delegation_depth_) {
    co_return unexpected(AgentError::configuration(
        fmt::format("max delegation depth ({}) exceeded for supervisor '{}'", max_delegation_depth_, name_)));
  }
  // The delegation runs on an executor carrying the next depth, which everything it
  // awaits (a worker's handler running another supervisor among them) sees.
  std::optional<Result<AgentResult, AgentError>> answer;
  // The pointer to the local `answer` is valid because this coroutine stays suspended until
  // delegate has ended. An exception leaving delegate is rethrown here, so the dereference below
  // is not reached with an empty answer.
  co_await async::asio::co_spawn(internal::with_delegation_depth(ex, depth + 1), delegate(std::move(task), &answer),
                                 async::asio::use_awaitable);
  co_return std::move(*answer);
}

async::Task<void> SupervisorAgent::delegate(std::string task,
                                            std::optional<Result<AgentResult, AgentError>>* answer) const {
  if (workers_.empty()) {
    answer->emplace(unexpected(AgentError::configuration(fmt::format("supervisor '{}' has no workers registered", name_))));
    co_return;
  }
  // The router gets its own copy of the task, as the original is still needed for the worker.
  auto selecting = router_->select(task, workers_);
  Result<WorkerHandle, RoutingError> chosen = co_await std::move(selecting);
  if (!chosen) {
    answer->emplace(unexpected(AgentError::configuration(
        fmt::format("supervisor '{}' routing failed: {}", name_, chosen.error().to_string()))));
    co_return;
  }
  // The local handle shares ownership of the worker for as long as its run is awaited.
  const WorkerHandle worker = std::move(*chosen);
  verided::observability::emit(verided::observability::Level::Debug, kSupervisorTarget, "delegating task to worker",
                      {{"supervisor", name_}, {"worker", std::string(worker->name())}, {"routing", router_->debug_string()}});
  Result<AgentResult, AgentError> outcome = co_await worker->run(std::move(task));
  answer->emplace(std::move(outcome));
}

}  // namespace verided::pellix::agents::orchestration
