/*
 * Lets Python build a governed engine from an organisation definition and run tasks on it with a
 * Python callable as the delegate. Both factories turn their input into an engine or a ValueError.
 * run_task first converts the Python arguments with the interpreter lock held, then releases the
 * lock while the task runs, and takes it back before the outcome is wrapped. The remaining
 * functions read budget and configuration from the engine.
 */
#include "bindings/python/orchestration/zarn_engine.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "bindings/python/frame/dict_arg.hpp"
#include "bindings/python/frame/gil.hpp"
#include "bindings/python/orchestration/delegate.hpp"
#include "bindings/python/orchestration/engine_config.hpp"
#include "bindings/python/orchestration/run_support.hpp"
#include "core/text_forms.hpp"

namespace verided::py::orchestration {

namespace agents = ::verided::pellix::agents;

namespace zarn_engine_ops {
namespace {

constexpr const char kEngineDoc[] =
    "Dual Plane bridge composing governance policy with agent orchestration.\n"
    "\n"
    "Provides progressive disclosure:\n"
    "\n"
    "- Simple: ``simple(org_yaml, config)`` with an org YAML plus configuration.\n"
    "- Configured: ``configured(engine_json, config)`` with a governance engine from JSON plus configuration.\n"
    "\n"
    "Example::\n"
    "\n"
    "    config = OrchZarnEngineConfig(budget_usd=100.0)\n"
    "    engine = OrchZarnEngine.simple(org_yaml, config)\n"
    "    print(engine.budget_remaining_pct())";

constexpr const char kSimpleDoc[] =
    "Create a ZarnEngine from an org definition YAML string with configuration.\n"
    "\n"
    "Args:\n"
    "    org_yaml: YAML string containing the full org definition (the ``org:`` key is required).\n"
    "    config: An OrchZarnEngineConfig instance.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If the YAML is invalid or org compilation fails.";

constexpr const char kConfiguredDoc[] =
    "Create a ZarnEngine from a JSON org definition and configuration.\n"
    "\n"
    "Args:\n"
    "    org_def_json: JSON string containing the OrgDefinition.\n"
    "    config: An OrchZarnEngineConfig instance.\n"
    "\n"
    "Raises:\n"
    "    ValueError: If the JSON is invalid or org compilation fails.";

constexpr const char kRunDoc[] =
    "Execute a task under governance using a Python callable as the delegate.\n"
    "\n"
    "The delegate is called as ``delegate(task_id, inputs_json)`` with two str arguments and must return\n"
    "a JSON string with the keys ``outputs``, ``cost_usd`` and ``success``.\n"
    "\n"
    "Args:\n"
    "    role_address: D/T/R address of the acting role.\n"
    "    task_id: Task identifier.\n"
    "    inputs: Dictionary of input data.\n"
    "    delegate: Python callable (task_id, inputs_json) -> result_json.\n"
    "\n"
    "Returns:\n"
    "    OrchDelegateResult with outputs, cost_usd, and success.\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: If governance blocks, holds, or delegate execution fails.";

std::expected<PyOrchZarnEngine, ErrorValue> simple(std::string org_yaml, std::optional<PyOrchZarnEngineConfig> config) {
  // A config of None is passed on as a null pointer. Otherwise the pointer refers to this
  // function's own parameter, which lives only until the call returns.
  auto engine = agents::ZarnEngine::simple(org_yaml, config ? &config->config : nullptr);
  if (!engine) return std::unexpected(value_error(std::move(engine.error())));
  return PyOrchZarnEngine{std::move(*engine)};
}

std::expected<PyOrchZarnEngine, ErrorValue> configured(std::string org_def_json, const PyOrchZarnEngineConfig& config) {
  // There are two stages with separate messages: text that does not read as an OrgDefinition fails
  // with "invalid JSON: ", while a definition that reads but is refused fails with "governance
  // engine creation failed: ".
  auto organisation = ::verided::governance::OrgDefinition::deserialize(org_def_json);
  if (!organisation) return std::unexpected(value_error("invalid JSON: " + organisation.error().to_string()));
  auto governance = ::verided::governance::GovernanceEngine::create(*organisation);
  if (!governance) {
    return std::unexpected(value_error("governance engine creation failed: " + governance.error().message));
  }
  return PyOrchZarnEngine{agents::ZarnEngine::with_engine(std::move(*governance), config.config)};
}

std::expected<PyOrchDelegateResult, ErrorValue> run_task(const PyOrchZarnEngine& self, std::string role_address,
                                                         std::string task_id, DictArg inputs, PyRef delegate) {
  // Reads the Python dict, so it has to happen while the interpreter lock is still held.
  auto map = dict_json_object(inputs.dict.get(), "inputs");
  if (!map) return std::unexpected(std::move(map.error()));
  auto runtime = call_runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // Declared outside the block and filled inside it, so that the result outlives the unlocked
  // section. The optional lets it start empty, without a placeholder result.
  std::optional<Result<agents::DelegateResult, ::verided::pellix::executor::OrchestrationError>> outcome;
  {
    // The task is built, and the callable moved into its delegate, before the lock is released.
    auto task = self.engine.run_task(std::move(role_address), std::move(task_id), std::move(*map),
                                     python_delegate(std::move(delegate)));
    // Other Python threads can proceed during the run. Anything that touches Python objects until
    // the end of this block must first take the lock again, the delegate's call included.
    GilRelease unlocked;
    outcome.emplace((*runtime)->block_on(std::move(task)));
    // Gives up this call's hold on the runtime while the lock is still released. Left to the end
    // of the function, any teardown it sets off would run with the lock held and could block
    // threads waiting for it.
    runtime->reset();
  }
  // The first star opens the optional and the second, below, the result. An error from the run
  // becomes a RuntimeError with this prefix.
  if (!*outcome) return std::unexpected(runtime_error("zarn engine execution failed: " + outcome->error().to_string()));
  return PyOrchDelegateResult{std::move(**outcome)};
}

double budget_remaining_pct(const PyOrchZarnEngine& self) { return self.engine.budget_remaining_pct(); }
bool is_budget_exhausted(const PyOrchZarnEngine& self) { return self.engine.is_budget_exhausted(); }
// Python receives a copy of the configuration, so changing it does not alter the engine.
PyOrchZarnEngineConfig engine_config(const PyOrchZarnEngine& self) { return {self.engine.config()}; }
std::string engine_repr(const PyOrchZarnEngine& self) {
  const auto& c = self.engine.config();
  return fmt::format("OrchZarnEngine(model='{}', budget_usd={}, max_agents={})", c.model,
                     core::text_forms::float_display(c.budget_usd), c.max_agents);
}

}  // namespace
}  // namespace zarn_engine_ops

}  // namespace verided::py::orchestration

namespace verided::py {

ClassDef<orchestration::PyOrchZarnEngine> PyClass<orchestration::PyOrchZarnEngine>::define() {
  using namespace orchestration;
  using namespace orchestration::zarn_engine_ops;
  // No constructor is registered, so simple and configured are the ways to make an engine from
  // Python. config may be left out in simple but is required in configured.
  return ClassDef<PyOrchZarnEngine>("OrchZarnEngine", kEngineDoc)
      .static_method<&simple>("simple", kSimpleDoc, {"org_yaml", arg("config", none)})
      .static_method<&configured>("configured", kConfiguredDoc, {"org_def_json", "config"})
      .method<&run_task>("run_task", kRunDoc, {"role_address", "task_id", "inputs", "delegate"})
      .method<&budget_remaining_pct>("budget_remaining_pct", "Returns the remaining budget as a percentage (0.0-100.0).")
      .method<&is_budget_exhausted>("is_budget_exhausted", "Whether the budget is exhausted.")
      .method<&engine_config>("config", "Returns the current configuration.")
      .repr<&engine_repr>();
}

}  // namespace verided::py
