/*
 * Exposes to Python a supervisor that hands each task to one of its workers, and a small checked
 * string value that names a routing strategy. The constructor settles the name, router,
 * interceptor and depth limit; add_worker then fills the worker list, which must not be empty when
 * a run starts. Each run builds a new native supervisor from these stored parts, installs the
 * interceptor on it and blocks until it is done. The router is the part that carries over between
 * runs, since every run is given the same one.
 */
#include "bindings/python/pellix/supervisor_agent.hpp"

#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/pellix/multi_agent_shared.hpp"
#include "bindings/python/pellix/shared_ops.hpp"
#include "bindings/python/pellix/worker_agent.hpp"
#include "bindings/python/workflow/workflow_classes.hpp"
#include "core/text_forms.hpp"
#include "pellix/agents/orchestration/supervisor.hpp"

namespace verided::py::pellix {

namespace orch = ::verided::pellix::agents::orchestration;

namespace supervisor_ops {
namespace {

constexpr const char kSupervisorDoc[] =
    "A supervisor agent that delegates tasks to worker agents.\n"
    "\n"
    "Workers are added one by one with ``add_worker``; ``run`` hands the task to one of\n"
    "them, chosen round-robin across the supervisor's runs (workers 0, 1, 2, 0, ... in the\n"
    "order they were added), and returns that worker's run-result dict.\n"
    "Only ``routing=\"round_robin\"`` is accepted here. A supervisor nested inside a\n"
    "worker counts one delegation level; ``max_delegation_depth`` bounds the nesting.";

constexpr const char kRoutingDoc[] = "Strategy for choosing which worker receives a task.";

// Turns the constructor arguments into the stored parts, with no workers yet. The native
// supervisor is not built here, so problems that only its creation detects surface at the first
// run and not at construction.
std::expected<PySupervisorAgent, ErrorValue> make_supervisor(std::string name, std::string routing,
                                                             CountArg<std::uint32_t> max_delegation_depth,
                                                             std::optional<GovernanceArg> governance,
                                                             std::optional<std::string> role_address) {
  auto runtime = workflow::new_object_runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // The comparison is exact, so "Round_Robin" is refused. So is "llm_based", although
  // RoutingStrategy accepts it as a value: that strategy needs a router agent, which this
  // constructor has no argument for.
  if (routing != "round_robin")
    return std::unexpected(value_error(fmt::format(
        "unknown routing strategy: {}; only \"round_robin\" is supported via the string constructor. LLM-based "
        "routing requires explicit router agent setup.",
        core::text_forms::string_debug(routing))));
  // An absent governance argument is passed as a null engine beside the optional role address, so
  // that the one helper judges the pair as a whole. Its error ends the construction, and no
  // supervisor is made with arguments it rejected.
  auto interceptor = parse_governance_args(governance ? governance->engine : nullptr, role_address);
  if (!interceptor) return std::unexpected(std::move(interceptor.error()));
  // The values are matched to the struct's fields by position: the empty braces are the worker
  // list, followed by the router, runtime, interceptor and depth limit. Reordering the fields
  // means reordering this list.
  return PySupervisorAgent{std::move(name),
                           std::move(routing),
                           {},
                           std::make_shared<const orch::RoundRobin>(),
                           GuardedRuntime::wrap(std::move(*runtime)),
                           std::move(*interceptor),
                           max_delegation_depth};
}

std::string supervisor_name(const PySupervisorAgent& self) { return self.name; }
std::uint64_t worker_count(const PySupervisorAgent& self) { return self.workers.size(); }

// Copies each name into a string of its own, so the returned list does not depend on the workers
// afterwards.
std::vector<std::string> worker_names(const PySupervisorAgent& self) {
  std::vector<std::string> names;
  names.reserve(self.workers.size());
  for (const auto& worker : self.workers) names.emplace_back(worker->name());
  return names;
}

// Statuses are read one worker after another, so during a run the pairs may belong to slightly
// different moments. Treat the list as a report, not as a consistent snapshot to base decisions
// on.
std::vector<std::pair<std::string, std::string>> worker_statuses(const PySupervisorAgent& self) {
  std::vector<std::pair<std::string, std::string>> statuses;
  statuses.reserve(self.workers.size());
  for (const auto& worker : self.workers)
    statuses.emplace_back(std::string(worker->name()), std::string(worker_status_name(worker->status())));
  return statuses;
}

// Keeps names unique within the supervisor by comparing the newcomer with each worker already
// present. With "a" and "b" registered, another "a" gives a ValueError and the list stays as it
// was. Adding the same worker twice is refused by the same test.
std::expected<void, ErrorValue> add_worker(PySupervisorAgent& self, const PyWorkerAgent& worker) {
  for (const auto& present : self.workers)
    if (present->name() == worker.worker->name())
      return std::unexpected(value_error(fmt::format("duplicate worker name: {} is already registered",
                                                     core::text_forms::string_debug(present->name()))));
  // The list refers to the very worker the Python object holds, not to a duplicate, so status
  // changes show up in worker_statuses. Appending at the end keeps the order that the round-robin
  // choice relies on.
  self.workers.push_back(worker.worker);
  return {};
}

// Checks run from cheap to costly: the text, then the worker list, then the runtime, then the
// native supervisor. A call that fails early has therefore not touched the router, and the next
// good run still gets the worker whose turn it was.
std::expected<PyRef, ErrorValue> run_supervisor(const PySupervisorAgent& self, std::optional<std::string> input,
                                                std::optional<std::string> input_text) {
  auto text = resolve_input("SupervisorAgent.run", std::move(input), std::move(input_text));
  if (!text) return std::unexpected(std::move(text.error()));
  // Caught here to name the missing add_worker call in a RuntimeError; a failure inside create
  // below is reported as a ValueError instead.
  if (self.workers.empty())
    return std::unexpected(runtime_error("supervisor has no workers; call add_worker() before run()"));
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // A new supervisor per run picks up workers added since the last one. Passing the stored router
  // keeps the rotation going; a fresh RoundRobin here would send every run to the first worker.
  auto built = orch::SupervisorAgent::create(self.name, self.router, self.workers, self.max_delegation_depth);
  if (!built) return std::unexpected(value_error("supervisor construction failed: " + built.error().to_string()));
  (*built)->set_interceptor(self.governance);
  // The interceptor has to be installed before this point, because the supervisor is moved away
  // here and starts running. Without that step the run would ignore the governance given to the
  // constructor.
  return run_agent_blocking(**runtime, std::move(*built), std::move(*text), "supervisor run failed");
}

std::string supervisor_repr(const PySupervisorAgent& self) {
  return fmt::format("SupervisorAgent(name={}, workers={}, routing={})", core::text_forms::string_debug(self.name),
                     self.workers.size(), core::text_forms::string_debug(self.routing));
}

// ---- RoutingStrategy.

std::expected<PyRoutingStrategy, ErrorValue> make_routing(std::string strategy) {
  // Both known strategy names pass, and anything else is a ValueError, so a RoutingStrategy made
  // here holds one of exactly two strings.
  if (strategy != "round_robin" && strategy != "llm_based")
    return std::unexpected(value_error(fmt::format("unknown routing strategy: {}; expected round_robin or llm_based",
                                                   core::text_forms::string_debug(strategy))));
  return PyRoutingStrategy{std::move(strategy)};
}

std::string routing_value(const PyRoutingStrategy& self) { return self.strategy; }
// The text is placed between quotes without escaping, which works because the constructor admits
// only two plain names, neither containing a quote. A strategy name with a quote in it would need
// the escaping used in the supervisor's repr.
std::string routing_repr(const PyRoutingStrategy& self) { return fmt::format("RoutingStrategy('{}')", self.strategy); }

}  // namespace
}  // namespace supervisor_ops

}  // namespace verided::py::pellix

namespace verided::py {

ClassDef<pellix::PySupervisorAgent> PyClass<pellix::PySupervisorAgent>::define() {
  using namespace pellix::supervisor_ops;
  // The argument names follow the parameter order of make_supervisor. With the defaults,
  // SupervisorAgent("lead") gets round-robin routing, a depth limit of 3 and no governance
  // arguments.
  return ClassDef<pellix::PySupervisorAgent>("SupervisorAgent", kSupervisorDoc)
      .constructor<&make_supervisor>({"name", arg("routing", "round_robin"), arg("max_delegation_depth", 3),
                                      arg("governance", none), arg("role_address", none)})
      .getter<&supervisor_name>("name", "The supervisor's name.")
      .method<&add_worker>("add_worker", "Adds a worker; its name must differ from every worker added before.",
                           {"worker"})
      .getter<&worker_count>("worker_count", "The number of workers added.")
      .getter<&worker_names>("worker_names", "The workers' names, in the order they were added.")
      .method<&worker_statuses>("worker_statuses",
                                "(name, status) pairs of the workers in add order, read now.")
      .method<&run_supervisor>("run", "Delegates one task to a worker; returns the run-result dict.",
                               {arg("input", none), arg("input_text", none)})
      .repr<&supervisor_repr>();
}

ClassDef<pellix::PyRoutingStrategy> PyClass<pellix::PyRoutingStrategy>::define() {
  using namespace pellix::supervisor_ops;
  // One function serves the value, the string form and equality, so a RoutingStrategy compares by
  // its text and all three stay in step.
  return ClassDef<pellix::PyRoutingStrategy>("RoutingStrategy", kRoutingDoc)
      .constructor<&make_routing>({arg("strategy", "round_robin")})
      .getter<&routing_value>("value", "The strategy as a string.")
      .str<&routing_value>()
      .text_equality<&routing_value>()
      .repr<&routing_repr>();
}

}  // namespace verided::py
