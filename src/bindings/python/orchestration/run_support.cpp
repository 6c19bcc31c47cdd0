/*
 * Supplies the steps behind a Python `run` call: choosing the client's gate, creating the runtime,
 * wrapping the engine call in a task and turning its failure into a Python error. The caller gets
 * a client from `orchestration_client` first, then passes one of the two tasks to
 * `run_on_own_runtime`, which uses `call_runtime` and `orchestration_failure`.
 */
#include "bindings/python/orchestration/run_support.hpp"

#include "pellix/agents/agent_engine/governance_interceptor.hpp"

namespace verided::py::orchestration {

namespace agents = ::verided::pellix::agents;
namespace executor = ::verided::pellix::executor;

std::expected<executor::structured_llm::GovernedClient, ErrorValue> orchestration_client(
    const pellix::PyLlmClient& client, std::shared_ptr<governance::GovernanceEngine> engine,
    const std::optional<std::string>& role_address) {
  if (engine && role_address)
    return executor::structured_llm::GovernedClient{
        client.core, std::make_shared<const agents::GovernanceInterceptor>(std::move(engine), *role_address)};
  // Reached when at least one of the two is missing, so this test is true for exactly one: a role
  // address with a null engine ends here.
  if (engine || role_address)
    return std::unexpected(value_error("governance and role_address must be provided together (or both omitted)"));
  // The interceptor may be null here; `run` in the supervisor binding tests for that afterwards.
  return executor::structured_llm::GovernedClient{client.core, client.interceptor};
}

std::expected<std::shared_ptr<async::Runtime>, ErrorValue> call_runtime() {
  async::RuntimeOptions options;
  options.flavour = async::RuntimeFlavour::MultiThread;
  options.thread_name = "verided-orch";
  auto runtime = async::Runtime::create(std::move(options));
  if (!runtime) return std::unexpected(runtime_error("failed to create runtime: " + runtime.error().message));
  return std::move(*runtime);
}

ErrorValue orchestration_failure(const executor::OrchestrationError& error) {
  return runtime_error("orchestration failed: " + error.to_string());
}

async::Task<Result<agents::MonitorResult, executor::OrchestrationError>> monitor_run_task(
    std::shared_ptr<const agents::PlanMonitor> monitor, std::string objective, std::vector<std::string> context_keys,
    agents::NodeExecutor execute_node) {
  auto running = monitor->run(std::move(objective), std::move(context_keys), std::move(execute_node));
  // The shared pointer parameter lives in the coroutine frame and is destroyed after the local
  // `running`, so the monitor outlasts the task that uses it.
  co_return co_await std::move(running);
}

async::Task<Result<agents::SupervisorResult, executor::OrchestrationError>> supervisor_run_task(
    std::shared_ptr<const agents::GovernedSupervisor> supervisor, executor::structured_llm::GovernedClient llm,
    std::string objective, std::vector<std::string> context_keys, agents::NodeExecutor execute_node) {
  auto running = supervisor->run(std::move(llm), std::move(objective), std::move(context_keys), std::move(execute_node));
  co_return co_await std::move(running);
}

}  // namespace verided::py::orchestration
