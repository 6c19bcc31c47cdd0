/*
 * Binds the governed supervisor, its configuration, its result and its governance snapshot to
 * Python. The supervisor object holds a shared engine-side supervisor together with an optional
 * governance engine and role address, which the `with_` methods change in place. `run` reads that
 * state, settles which gate the client gets, refuses or goes on, and then drives the engine to its
 * end on a runtime of its own. `run` and `build_result` both finish in `wrap_result`, so their
 * results have the same form. The other three classes are plain values with getters.
 */
#include "bindings/python/orchestration/supervisor.hpp"

#include <cmath>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/amount_arg.hpp"
#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/limit_arg.hpp"
#include "bindings/python/orchestration/arg_forms.hpp"
#include "bindings/python/orchestration/node_callback.hpp"
#include "bindings/python/orchestration/run_support.hpp"
#include "bindings/python/pellix/llm_client.hpp"
#include "bindings/python/pellix/shared_ops.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/text_forms.hpp"

namespace verided::py::orchestration {

namespace agents = ::verided::pellix::agents;
namespace tf = core::text_forms;

namespace supervisor_ops {
namespace {

// Identifies the calling method to `refuse_bare_client`, so it should follow any renaming of the
// class or of `run`.
constexpr std::string_view kRunSite = "OrchGovernedSupervisor.run(...)";

constexpr const char kSupervisorDoc[] =
    "Progressive-disclosure entry point for governed orchestration.\n"
    "\n"
    "Layer 1: ``OrchGovernedSupervisor(model, budget_usd)`` with sensible defaults.\n"
    "Layer 2: Configure clearance, max_agents, recovery_cycles.\n"
    "Layer 3: Inject custom governance components.";
constexpr const char kOutboundDoc[] =
    "Activate outbound governance \xe2\x80\x94 EXPLICIT opt-in.\n"
    "\n"
    "Installs an ``OutboundEffectInterceptor`` on the orchestration LLM client that ``run``\n"
    "builds, so every orchestration LLM egress is gated fail-closed against ``engine`` under\n"
    "the acting role's D/T/R ``role_address`` (e.g. ``\"D1-R1\"``). Without this call the\n"
    "default path stays without that gate (the global default is not switched to\n"
    "governance-on). ``engine`` is shared by handle, so its verdicts and rate-limit windows\n"
    "stay consistent with the engine the caller holds.";
// The arrows are written as UTF-8 bytes. A hex escape takes in every hex digit that follows it, so
// the space after each `\x92` matters: without it the first letter of `design`, `compose` or
// `execute` would be read as part of the escape.
constexpr const char kRunDoc[] =
    "Execute governed orchestration: decompose \xe2\x86\x92 design \xe2\x86\x92 compose \xe2\x86\x92 execute "
    "\xe2\x86\x92 recover.\n"
    "\n"
    "Args:\n"
    "    llm_client: An LlmClient instance for orchestration LLM calls.\n"
    "    objective: The high-level objective to decompose and execute.\n"
    "    context_keys: Available context keys for the decomposer.\n"
    "    execute_node: Callable (node_id: str, spec_json: Optional[str]) -> str\n"
    "        that executes a plan node and returns a JSON result string.\n"
    "        The spec_json is the serialized DesignedAgentSpec, or None if unavailable.\n"
    "\n"
    "Returns:\n"
    "    OrchSupervisorResult with the orchestration outcome.\n"
    "\n"
    "Example::\n"
    "\n"
    "    def execute(node_id, spec_json):\n"
    "        return json.dumps({\"done\": node_id})\n"
    "\n"
    "    supervisor = OrchGovernedSupervisor(\"gpt-4o\", 10.0)\n"
    "    result = supervisor.run(llm_client, \"Analyze the data\", [\"data\"], execute)";
constexpr const char kConfigDoc[] =
    "Configuration for the governed supervisor.\n"
    "\n"
    "Args:\n"
    "    model: LLM model identifier.\n"
    "    budget_usd: Total budget in USD.\n"
    "    clearance: Clearance level name (default \"restricted\").\n"
    "    max_agents: Maximum concurrent agents (default 50).\n"
    "    max_recovery_cycles: Maximum recovery cycles (default 3).";
constexpr const char kResultDoc[] = "Result of a governed supervisor run.";
constexpr const char kSnapshotDoc[] = "Snapshot of governance state for anti-amnesia injection.";

// ---- OrchGovernedSupervisor

std::expected<PyOrchGovernedSupervisor, ErrorValue> make_supervisor(std::string model, AmountArg budget_usd) {
  // A budget that `finite_limit_arg` refuses ends the construction with its error, before a
  // supervisor exists.
  auto budget = finite_limit_arg("budget_usd", budget_usd);
  if (!budget) return std::unexpected(std::move(budget.error()));
  // The null engine and the empty role address are the state without outbound governance. In that
  // state `run` falls back to the interceptor of the client it is given.
  return PyOrchGovernedSupervisor{std::make_shared<agents::GovernedSupervisor>(std::move(model), *budget), nullptr,
                                  std::nullopt};
}

// Stores both values in one call because `orchestration_client` raises ValueError when it gets
// only one of them. Nothing is installed yet: `run` builds the interceptor from these fields each
// time, so a later call here replaces the pair for the runs that follow.
void with_outbound_governance(PyOrchGovernedSupervisor& self, pellix::GovernanceArg engine, std::string role_address) {
  self.engine = std::move(engine.engine);
  self.role_address = std::move(role_address);
}

void with_max_agents(PyOrchGovernedSupervisor& self, std::uint64_t max) { self.supervisor->set_max_agents(max); }

void with_max_recovery_cycles(PyOrchGovernedSupervisor& self, std::uint32_t max) {
  self.supervisor->set_max_recovery_cycles(max);
}

// The name is parsed before the supervisor is touched, so a level that `clearance_arg` refuses
// raises its error and leaves the earlier clearance in force.
std::expected<void, ErrorValue> with_clearance(PyOrchGovernedSupervisor& self, std::string level) {
  auto parsed = clearance_arg(level);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  self.supervisor->set_clearance(*parsed);
  return {};
}

PyOrchSupervisorResult wrap_result(agents::SupervisorResult result) {
  // The text has to be made before the next line moves `result` away, since its `output` is part
  // of what is moved.
  std::string output = core::json::to_text(result.output);
  return {std::move(output), std::move(result)};
}

// Makes a result without a client, a runtime or a node callback: the caller supplies the output
// and the supervisor builds the rest. The text is parsed first, and malformed JSON raises
// ValueError before the supervisor is asked. The `output` of the result is written from the parsed
// value, so its layout may differ from the argument.
std::expected<PyOrchSupervisorResult, ErrorValue> build_result(const PyOrchGovernedSupervisor& self,
                                                               std::string output_json) {
  auto output = core::json::parse(output_json);
  if (!output) return std::unexpected(value_error("invalid JSON: " + output.error().to_string()));
  return wrap_result(self.supervisor->build_result(std::move(*output)));
}

// The order of the steps matters. The client with its gate is chosen first, because the refusal
// check needs to know whether a gate is present. The check comes before the runtime is created, so
// a refused call executes no node. Each failing step returns its error at once, and only a
// finished run reaches `wrap_result`.
std::expected<PyOrchSupervisorResult, ErrorValue> run(const PyOrchGovernedSupervisor& self,
                                                      const pellix::PyLlmClient& llm_client, std::string objective,
                                                      std::vector<std::string> context_keys, PyRef execute_node,
                                                      std::optional<BoolArg> ungoverned) {
  // Copies the engine pointer and leaves `llm_client` unchanged. The gate set through
  // `with_outbound_governance` applies only to the client made for this run.
  auto client = orchestration_client(llm_client, self.engine, self.role_address);
  if (!client) return std::unexpected(std::move(client.error()));
  // An omitted argument, None and False all count as not opted out; only a true value sets the
  // flag.
  const bool opted_out = ungoverned && ungoverned->value;
  const bool is_mock = llm_client.core->mock() != nullptr;
  // The second argument looks at the chosen client, not at `llm_client`. If `llm_client` has no
  // interceptor but `with_outbound_governance` was given an engine and a role address,
  // `client->interceptor` is set and the run counts as gated. The test must also stay ahead of the
  // move of `*client` below.
  if (auto allowed = pellix::refuse_bare_client(opted_out, client->interceptor != nullptr, is_mock, kRunSite);
      !allowed)
    return std::unexpected(std::move(allowed.error()));
  // Wraps the Python callable in a shared holder that the executor can keep. This is done while
  // the interpreter lock is still held, as `run_on_own_runtime` gives it up for the whole run.
  auto executor = python_node_executor(std::make_shared<const NodeCallable>(std::move(execute_node)));
  // Blocks the calling thread until the engine has finished. `self.supervisor` is passed as a copy
  // of the shared pointer, so the task owns a share of the supervisor for as long as it runs. An
  // engine failure comes back already formed as a RuntimeError.
  auto result = run_on_own_runtime(supervisor_run_task(self.supervisor, std::move(*client), std::move(objective),
                                                       std::move(context_keys), std::move(executor)));
  if (!result) return std::unexpected(std::move(result.error()));
  return wrap_result(std::move(*result));
}

// Gives the settings as they stand at the time of the call; a later `with_max_agents` or
// `with_clearance` shows up only in a new call.
PyOrchSupervisorConfig supervisor_config(const PyOrchGovernedSupervisor& self) {
  return {self.supervisor->config()};
}

PyOrchGovernanceSnapshot governance_snapshot(const PyOrchGovernedSupervisor& self) {
  return {self.supervisor->governance_snapshot()};
}

std::string supervisor_repr(const PyOrchGovernedSupervisor& self) {
  const agents::SupervisorConfig& c = self.supervisor->config();
  return fmt::format("OrchGovernedSupervisor(model='{}', budget={})", c.model, tf::float_display(c.budget_usd));
}

// ---- OrchSupervisorConfig

std::expected<PyOrchSupervisorConfig, ErrorValue> make_config(std::string model, AmountArg budget_usd,
                                                              std::string clearance, CountArg<std::uint64_t> max_agents,
                                                              CountArg<std::uint32_t> max_recovery_cycles) {
  // NaN and the infinities are caught here with this message, ahead of the general check on the
  // next line.
  if (!std::isfinite(budget_usd)) return std::unexpected(value_error("budget_usd must be finite (not NaN or Inf)"));
  // Only the verdict of this check is used: the local `budget` ends with the statement, and the
  // converted argument itself is stored below.
  if (auto budget = finite_limit_arg("budget_usd", budget_usd); !budget) return std::unexpected(std::move(budget.error()));
  auto level = clearance_arg(clearance);
  if (!level) return std::unexpected(std::move(level.error()));
  // The fields are filled by position, and the order is not that of the Python signature:
  // clearance is the third argument there but the last field here. `max_agents` and
  // `max_recovery_cycles` sit side by side as numbers, so check the order of the struct before
  // adding a field.
  return PyOrchSupervisorConfig{
      agents::SupervisorConfig{std::move(model), budget_usd, max_agents, max_recovery_cycles, *level}};
}

std::string config_model(const PyOrchSupervisorConfig& c) { return c.config.model; }
double config_budget(const PyOrchSupervisorConfig& c) { return c.config.budget_usd; }
std::uint64_t config_max_agents(const PyOrchSupervisorConfig& c) { return c.config.max_agents; }
std::uint32_t config_cycles(const PyOrchSupervisorConfig& c) { return c.config.max_recovery_cycles; }
std::string config_repr(const PyOrchSupervisorConfig& c) {
  return fmt::format("OrchSupervisorConfig(model='{}', budget={}, max_agents={})", c.config.model,
                     tf::float_display(c.config.budget_usd), c.config.max_agents);
}

// ---- OrchSupervisorResult

std::string result_output(const PyOrchSupervisorResult& r) { return r.output; }
// One getter body serves all the integer counters: the member pointer is a template argument, so
// each instantiation is a separate function that `define` can register by address. It accepts only
// 64-bit unsigned fields, which is why the remaining budget, a double, has its own getter.
template <std::uint64_t agents::SupervisorResult::*Field>
std::uint64_t result_count(const PyOrchSupervisorResult& r) {
  return r.counters.*Field;
}
double result_remaining(const PyOrchSupervisorResult& r) { return r.counters.budget_remaining_pct; }
std::string result_repr(const PyOrchSupervisorResult& r) {
  // The value is already a percentage and is not scaled: 3 agents and 62.5 give
  // `OrchSupervisorResult(agents_spawned=3, budget_remaining=62.5%)`.
  return fmt::format("OrchSupervisorResult(agents_spawned={}, budget_remaining={:.1f}%)", r.counters.agents_spawned,
                     r.counters.budget_remaining_pct);
}

// ---- OrchGovernanceSnapshot

PyOrchGovernanceSnapshot make_snapshot(AmountArg budget_remaining_pct, CountArg<std::uint64_t> budget_consumed_microdollars,
                                       double plan_progress_pct, std::uint64_t nodes_completed,
                                       CountArg<std::uint64_t> nodes_total, CountArg<std::uint64_t> held_actions_count,
                                       CountArg<std::uint64_t> active_agents_count, CountArg<std::uint64_t> cascade_events_count) {
  // Filled by position, and several neighbours are counts of the same type, so two swapped values
  // would compile unnoticed. Nothing is derived from anything else: `nodes_completed=1` with
  // `nodes_total=4` leaves the progress at its default of 0.0 unless the caller passes
  // `plan_progress_pct` too.
  return {agents::GovernanceSnapshot{budget_remaining_pct, budget_consumed_microdollars, plan_progress_pct,
                                     nodes_completed, nodes_total, held_actions_count, active_agents_count,
                                     cascade_events_count}};
}

// Takes the value type as well as the member, because the snapshot mixes doubles and 64-bit counts
// and both kinds go through this one getter.
template <class V, V agents::GovernanceSnapshot::*Field>
V snapshot_field(const PyOrchGovernanceSnapshot& s) {
  return s.snapshot.*Field;
}
std::string snapshot_to_json(const PyOrchGovernanceSnapshot& s) { return s.snapshot.to_json(); }
// Rounds both percentages to one decimal; a snapshot built with the defaults reads
// `OrchGovernanceSnapshot(budget=100.0%, progress=0.0%)`.
std::string snapshot_repr(const PyOrchGovernanceSnapshot& s) {
  return fmt::format("OrchGovernanceSnapshot(budget={:.1f}%, progress={:.1f}%)", s.snapshot.budget_remaining_pct,
                     s.snapshot.plan_progress_pct);
}

}  // namespace
}  // namespace supervisor_ops

}  // namespace verided::py::orchestration

namespace verided::py {

ClassDef<orchestration::PyOrchGovernedSupervisor> PyClass<orchestration::PyOrchGovernedSupervisor>::define() {
  using namespace orchestration;
  using namespace orchestration::supervisor_ops;
  // The `with_` methods change this object and return no supervisor, so they are called one after
  // another and not chained. `ungoverned` defaults to none, which `run` treats as not opted out.
  return ClassDef<PyOrchGovernedSupervisor>("OrchGovernedSupervisor", kSupervisorDoc)
      .constructor<&make_supervisor>({"model", "budget_usd"})
      .text_signature("OrchGovernedSupervisor(model, budget_usd)")
      .method<&with_outbound_governance>("with_outbound_governance", kOutboundDoc, {"engine", "role_address"})
      .method<&with_max_agents>("with_max_agents", "Set maximum concurrent agents.", {"max"})
      .method<&with_max_recovery_cycles>("with_max_recovery_cycles", "Set maximum recovery cycles.", {"max"})
      .method<&with_clearance>("with_clearance", "Set agent clearance level.", {"level"})
      .method<&build_result>("build_result", "Build a result from current state.", {"output_json"})
      .method<&supervisor_ops::run>("run", kRunDoc,
                                    {"llm_client", "objective", "context_keys", "execute_node", arg("ungoverned", none)})
      .method<&supervisor_config>("config", "Get the supervisor configuration.")
      .method<&governance_snapshot>("governance_snapshot", "Get a governance snapshot.")
      .repr<&supervisor_repr>();
}

ClassDef<orchestration::PyOrchSupervisorConfig> PyClass<orchestration::PyOrchSupervisorConfig>::define() {
  using namespace orchestration;
  using namespace orchestration::supervisor_ops;
  // The default clearance is a name, not an enum value, and passes through `clearance_arg` like
  // one given by the caller, so it has to remain a name which that function accepts. The signature
  // text repeats all three defaults and must change with them.
  return ClassDef<PyOrchSupervisorConfig>("OrchSupervisorConfig", kConfigDoc)
      .constructor<&make_config>({"model", "budget_usd", arg("clearance", "restricted"), arg("max_agents", 50),
                                  arg("max_recovery_cycles", 3)})
      .text_signature(
          "OrchSupervisorConfig(model, budget_usd, clearance=\"restricted\", max_agents=50, max_recovery_cycles=3)")
      .getter<&config_model>("model")
      .getter<&config_budget>("budget_usd")
      .getter<&config_max_agents>("max_agents")
      .getter<&config_cycles>("max_recovery_cycles")
      .repr<&config_repr>();
}

ClassDef<orchestration::PyOrchSupervisorResult> PyClass<orchestration::PyOrchSupervisorResult>::define() {
  using namespace orchestration;
  using namespace orchestration::supervisor_ops;
  using R = ::verided::pellix::agents::SupervisorResult;
  // There is no constructor: the instances come from `run` and `build_result`. A further integer
  // counter needs only another `result_count` line here.
  return ClassDef<PyOrchSupervisorResult>("OrchSupervisorResult", kResultDoc)
      .getter<&result_output>("output")
      .getter<&result_count<&R::audit_record_count>>("audit_record_count")
      .getter<&result_count<&R::cascade_event_count>>("cascade_event_count")
      .getter<&result_remaining>("budget_remaining_pct")
      .getter<&result_count<&R::agents_spawned>>("agents_spawned")
      .getter<&result_count<&R::dereliction_warning_count>>("dereliction_warning_count")
      .getter<&result_count<&R::bypass_approvals>>("bypass_approvals")
      .repr<&result_repr>();
}

ClassDef<orchestration::PyOrchGovernanceSnapshot> PyClass<orchestration::PyOrchGovernanceSnapshot>::define() {
  using namespace orchestration;
  using namespace orchestration::supervisor_ops;
  using S = ::verided::pellix::agents::GovernanceSnapshot;
  // The names stand in the order of the parameters of `make_snapshot`, and the defaults are
  // repeated in the signature text. A new field therefore touches the argument list, that text,
  // `make_snapshot` and a getter line.
  return ClassDef<PyOrchGovernanceSnapshot>("OrchGovernanceSnapshot", kSnapshotDoc)
      .constructor<&make_snapshot>({arg("budget_remaining_pct", 100.0), arg("budget_consumed_microdollars", 0),
                                    arg("plan_progress_pct", 0.0), arg("nodes_completed", 0), arg("nodes_total", 0),
                                    arg("held_actions_count", 0), arg("active_agents_count", 0),
                                    arg("cascade_events_count", 0)})
      .text_signature(
          "OrchGovernanceSnapshot(budget_remaining_pct=100.0, budget_consumed_microdollars=0, plan_progress_pct=0.0, "
          "nodes_completed=0, nodes_total=0, held_actions_count=0, active_agents_count=0, cascade_events_count=0)")
      .getter<&snapshot_field<double, &S::budget_remaining_pct>>("budget_remaining_pct")
      .getter<&snapshot_field<std::uint64_t, &S::budget_consumed_microdollars>>("budget_consumed_microdollars")
      .getter<&snapshot_field<double, &S::plan_progress_pct>>("plan_progress_pct")
      .getter<&snapshot_field<std::uint64_t, &S::nodes_completed>>("nodes_completed")
      .getter<&snapshot_field<std::uint64_t, &S::nodes_total>>("nodes_total")
      .getter<&snapshot_field<std::uint64_t, &S::held_actions_count>>("held_actions_count")
      .getter<&snapshot_field<std::uint64_t, &S::active_agents_count>>("active_agents_count")
      .getter<&snapshot_field<std::uint64_t, &S::cascade_events_count>>("cascade_events_count")
      .method<&snapshot_to_json>("to_json", "")
      .repr<&snapshot_repr>();
}

}  // namespace verided::py
