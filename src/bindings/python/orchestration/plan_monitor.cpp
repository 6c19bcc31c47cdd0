/*
 * Exposes the orchestration monitor to Python: its configuration, the monitor itself and the
 * result of a run. Construction builds a client from the Python LLM client and the optional
 * governance and role, refuses a bare client where the rules require it, and stores a shared
 * `PlanMonitor`. `run` wraps the Python callable as a node executor, drives the monitor's task to
 * its end and returns an immutable result whose getters read from the finished run.
 * `with_governance` changes the stored monitor in place, so hooks meant for a run are attached
 * before it.
 */
#include "bindings/python/orchestration/plan_monitor.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "async/runtime.hpp"
#include "bindings/python/frame/amount_arg.hpp"
#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/gil.hpp"
#include "bindings/python/orchestration/governance_hooks.hpp"
#include "bindings/python/orchestration/node_callback.hpp"
#include "bindings/python/orchestration/run_support.hpp"
#include "bindings/python/pellix/llm_client.hpp"
#include "bindings/python/pellix/shared_ops.hpp"
#include "core/json/writer.hpp"
#include "core/text_forms.hpp"

namespace verided::py::orchestration {

namespace agents = ::verided::pellix::agents;
namespace tf = core::text_forms;

namespace monitor_ops {
namespace {

// Passed to the bare-client check to name the constructor being called.
constexpr std::string_view kMonitorSite = "OrchPlanMonitor(...)";

// The hex escapes spell a non-ASCII character as UTF-8 bytes. A hex escape takes in any hex digits
// that follow it, so the space after each sequence also marks its end.
constexpr const char kMonitorDoc[] =
    "Full orchestration monitor: decompose \xe2\x86\x92 design \xe2\x86\x92 compose \xe2\x86\x92 execute \xe2\x86\x92 "
    "recover.\n"
    "\n"
    "For direct control over the orchestration loop use ``PlanMonitor.run()``; for the\n"
    "higher-level API with governance defaults use ``GovernedSupervisor.run()``.\n"
    "\n"
    "Example::\n"
    "\n"
    "    def execute(node_id, spec_json):\n"
    "        return json.dumps({\"executed\": node_id})\n"
    "\n"
    "    monitor = OrchPlanMonitor(llm_client, OrchMonitorConfig())\n"
    "    result = monitor.run(\"Summarise the report\", [\"report\"], execute)\n"
    "    print(result.success, result.event_count)";

constexpr const char kConfigDoc[] =
    "Configuration for the PlanMonitor.\n"
    "\n"
    "Args:\n"
    "    max_recovery_cycles: Maximum recovery cycles (default 3).\n"
    "    budget_reserve_pct: Budget reserve for parent (default 0.05).";

constexpr const char kResultDoc[] = "Result of a PlanMonitor run.";

constexpr const char kRunDoc[] =
    "Run the full orchestration cycle.\n"
    "\n"
    "Args:\n"
    "    objective: The high-level objective to decompose and execute.\n"
    "    context_keys: Available context keys for the decomposer.\n"
    "    execute_node: Callable (node_id: str, spec_json: Optional[str]) -> str\n"
    "        that executes a plan node and returns a JSON result string.\n"
    "\n"
    "Returns:\n"
    "    OrchMonitorResult with success status and events.";

constexpr const char kOutcomeDoc[] =
    "Tagged execution outcome. This validates DTO consistency, not provenance\n"
    "or independent Goal acceptance; inspect status rather than raw success.";

// ---- OrchMonitorConfig

PyOrchMonitorConfig make_config(CountArg<std::uint32_t> max_recovery_cycles, AmountArg budget_reserve_pct) {
  // Starting from a default `MonitorConfig` leaves any setting not exposed to Python at the
  // engine's own default.
  agents::MonitorConfig config;
  config.max_recovery_cycles = max_recovery_cycles;
  config.budget_reserve_pct = budget_reserve_pct;
  return PyOrchMonitorConfig{std::move(config)};
}

// The configuration has getters and no setters, so Python changes a value by building a new
// object.
std::uint32_t config_cycles(const PyOrchMonitorConfig& c) { return c.config.max_recovery_cycles; }
double config_reserve(const PyOrchMonitorConfig& c) { return c.config.budget_reserve_pct; }

std::string config_repr(const PyOrchMonitorConfig& c) {
  return fmt::format("OrchMonitorConfig(max_recovery_cycles={}, budget_reserve_pct={})", c.config.max_recovery_cycles,
                     tf::float_display(c.config.budget_reserve_pct));
}

// ---- OrchMonitorResult

bool result_success(const PyOrchMonitorResult& r) { return r.result->outcome().status() == "completed"; }
// Read from the result separately from `success`, which is derived from the outcome status: a
// status other than "completed" means no success, whatever this returns.
std::optional<std::string> result_error(const PyOrchMonitorResult& r) { return r.result->error(); }
std::uint32_t result_cycles(const PyOrchMonitorResult& r) { return r.result->recovery_cycles(); }
std::uint64_t result_event_count(const PyOrchMonitorResult& r) { return r.result->event_count(); }
// A JSON map: its keys, nested ones too, come out in byte order.
std::string result_outcome_json(const PyOrchMonitorResult& r) { return core::json::to_text(r.result->outcome_json()); }
// The result supplies this text itself, whereas `outcome_json` is written out from a JSON value
// here.
std::string result_events_json(const PyOrchMonitorResult& r) { return r.result->events_json(); }

// Uses the same status test as the `success` getter, and writes lower-case words rather than
// Python's True and False. A completed run with 12 events and one recovery reads
// `OrchMonitorResult(success=true, events=12, recovery_cycles=1)`.
std::string result_repr(const PyOrchMonitorResult& r) {
  return fmt::format("OrchMonitorResult(success={}, events={}, recovery_cycles={})",
                     result_success(r) ? "true" : "false", r.result->event_count(), r.result->recovery_cycles());
}

// ---- OrchPlanMonitor

std::expected<PyOrchPlanMonitor, ErrorValue> make_monitor(const pellix::PyLlmClient& llm_client,
                                                          std::optional<PyOrchMonitorConfig> config,
                                                          std::optional<pellix::GovernanceArg> governance,
                                                          std::optional<std::string> role_address,
                                                          std::optional<BoolArg> ungoverned) {
  // Without a governance argument a null engine is passed. The client has to be built before the
  // check below, because that check looks at the interceptor on the finished client.
  auto client = orchestration_client(llm_client, governance ? governance->engine : nullptr, role_address);
  if (!client) return std::unexpected(std::move(client.error()));
  // Leaving `ungoverned` out, or passing None, counts as False; opting out takes an explicit True.
  const bool opted_out = ungoverned && ungoverned->value;
  // Mock status is read from the original Python client's core, not from the client built above.
  const bool is_mock = llm_client.core->mock() != nullptr;
  // Weighs three facts: the explicit opt-out, an interceptor on the built client, and a mock
  // client. A refusal returns here, before any `PlanMonitor` exists.
  if (auto allowed = pellix::refuse_bare_client(opted_out, client->interceptor != nullptr, is_mock, kMonitorSite);
      !allowed)
    return std::unexpected(std::move(allowed.error()));
  // With no config given, the defaults of `MonitorConfig` apply, not the 3 and 0.05 bound in
  // `define()`. The two sets have to agree for `OrchPlanMonitor(client)` to behave like
  // `OrchPlanMonitor(client, OrchMonitorConfig())`.
  agents::MonitorConfig settings = config ? std::move(config->config) : agents::MonitorConfig{};
  return PyOrchPlanMonitor{std::make_shared<agents::PlanMonitor>(std::move(*client), std::move(settings))};
}

std::expected<PyOrchMonitorResult, ErrorValue> monitor_run(const PyOrchPlanMonitor& self, std::string objective,
                                                           std::vector<std::string> context_keys, PyRef execute_node) {
  // The executor shares ownership of the callable, so it outlives this function's own argument for
  // as long as a node may still call it.
  auto executor = python_node_executor(std::make_shared<const NodeCallable>(std::move(execute_node)));
  // Blocks until the run has produced its result. An error here is raised to the Python caller,
  // while an exception inside `execute_node` reaches the monitor as that node's error text
  // instead.
  auto result = run_on_own_runtime(monitor_run_task(self.monitor, std::move(objective), std::move(context_keys),
                                                    std::move(executor)));
  if (!result) return std::unexpected(std::move(result.error()));
  // Held as shared and const, so copies of the Python-side value refer to one result that no
  // longer changes.
  return PyOrchMonitorResult{std::make_shared<const agents::MonitorResult>(std::move(*result))};
}

// Fresh hooks over the object's ten component handles, with a root agent of their own.
void monitor_with_governance(PyOrchPlanMonitor& self, const PyOrchGovernanceHooks& hooks) {
  // Works through the shared handle, so each holder of this `PlanMonitor` sees the new hooks. The
  // hooks object passed in is left unchanged.
  self.monitor->with_governance(agents::GovernanceHooks::create(hooks.hooks.components));
}

std::string monitor_repr(const PyOrchPlanMonitor& self) {
  return fmt::format("OrchPlanMonitor(max_recovery_cycles={})", self.monitor->config().max_recovery_cycles);
}

}  // namespace
}  // namespace monitor_ops

}  // namespace verided::py::orchestration

namespace verided::py {

ClassDef<orchestration::PyOrchMonitorConfig> PyClass<orchestration::PyOrchMonitorConfig>::define() {
  using namespace orchestration;
  using namespace orchestration::monitor_ops;
  // The defaults appear twice, as bound values and in the signature text; the class description
  // also quotes them, so a change touches all three.
  return ClassDef<PyOrchMonitorConfig>("OrchMonitorConfig", kConfigDoc)
      .constructor<&make_config>({arg("max_recovery_cycles", 3), arg("budget_reserve_pct", 0.05)})
      .text_signature("OrchMonitorConfig(max_recovery_cycles=3, budget_reserve_pct=0.05)")
      .getter<&config_cycles>("max_recovery_cycles")
      .getter<&config_reserve>("budget_reserve_pct")
      .repr<&config_repr>();
}

ClassDef<orchestration::PyOrchMonitorResult> PyClass<orchestration::PyOrchMonitorResult>::define() {
  using namespace orchestration;
  using namespace orchestration::monitor_ops;
  // No constructor is bound: results come from `OrchPlanMonitor.run`. The two JSON accessors are
  // methods, so Python calls them with parentheses, unlike the getters above them.
  return ClassDef<PyOrchMonitorResult>("OrchMonitorResult", kResultDoc)
      .getter<&result_success>("success")
      .getter<&result_error>("error")
      .getter<&result_cycles>("recovery_cycles")
      .getter<&result_event_count>("event_count")
      .method<&result_outcome_json>("outcome_json", kOutcomeDoc)
      .method<&result_events_json>("events_json", "Returns the events as a JSON string.")
      .repr<&result_repr>();
}

ClassDef<orchestration::PyOrchPlanMonitor> PyClass<orchestration::PyOrchPlanMonitor>::define() {
  using namespace orchestration;
  using namespace orchestration::monitor_ops;
  // Everything after `llm_client` may be omitted and then arrives in `make_monitor` as an empty
  // optional. The names follow that function's parameter order and must be kept in step with it.
  return ClassDef<PyOrchPlanMonitor>("OrchPlanMonitor", kMonitorDoc)
      .constructor<&make_monitor>({"llm_client", arg("config", none), arg("governance", none),
                                   arg("role_address", none), arg("ungoverned", none)})
      .method<&monitor_run>("run", kRunDoc, {"objective", "context_keys", "execute_node"})
      .method<&monitor_with_governance>("with_governance", "Attach governance hooks to the monitor.", {"hooks"})
      .repr<&monitor_repr>();
}

}  // namespace verided::py
