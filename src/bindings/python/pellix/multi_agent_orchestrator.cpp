/*
 * Binds the native orchestrator to Python. Setup functions wrap Python callables in native agents
 * and route conditions and store them in the shared orchestrator; `orchestrate` then settles the
 * input text, drives the native task to its end on the object's own runtime and turns the result
 * into a dictionary. Python callables run in the middle of that drive, while the calling thread
 * has given up the interpreter lock, so the route predicate takes the lock back itself. Failures
 * travel as an `ErrorValue`, or inside the dictionary builders as a null reference with the Python
 * error pending. The class definition at the end ties the functions to their Python names and
 * defaults.
 */
#include "bindings/python/pellix/multi_agent_orchestrator.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/bool_arg.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/frame/gil.hpp"
#include "bindings/python/pellix/multi_agent_shared.hpp"
#include "bindings/python/pellix/py_callback_agent.hpp"
#include "bindings/python/pellix/shared_ops.hpp"
#include "bindings/python/workflow/workflow_classes.hpp"
#include "core/text_forms.hpp"

namespace verided::py::pellix {

namespace agents = ::verided::pellix::agents;
namespace orch = ::verided::pellix::agents::orchestration;

namespace orchestrator_ops {
namespace {

constexpr const char kOrchestratorDoc[] =
    "Multi-agent orchestrator with conditional routing and dependency tracking.\n"
    "\n"
    "Agents are Python callables (str -> str) registered by name. Routes choose the agents\n"
    "of a run (\"always\", or a caller-owned predicate through ``add_custom_route``);\n"
    "dependencies order them in layers, each agent receiving the answers of the agents it\n"
    "depends on; the agents of one layer run at once, at most ``concurrency_limit`` at a time.";

// Only a bool True (or numpy's) selects the route; a raised exception is no match.
bool predicate_approves(PyObject* predicate, std::string_view input) {
  // This test has to come before the lock is taken: while the interpreter shuts down, a thread
  // that asks for the lock may hang or be ended. The route then counts as not matching.
  if (interpreter_exiting()) return false;
  GilAcquire gil;
  // The length is passed because a string_view need not end in a zero byte. Input that is not
  // valid UTF-8 gives null here; the predicate is then not called and the branch below treats it
  // like a raised exception.
  PyRef text = PyRef::steal(PyUnicode_FromStringAndSize(input.data(), static_cast<Py_ssize_t>(input.size())));
  PyRef answer = text ? PyRef::steal(PyObject_CallFunctionObjArgs(predicate, text.get(), nullptr)) : PyRef();
  if (!answer) {
    // The caller is native code that sees just a bool, so an exception left pending would surface
    // later in an unrelated Python call on this thread.
    PyErr_Clear();
    return false;
  }
  // Comparing with `Py_True` by identity is enough, since Python's bool has exactly two instances
  // and cannot be subclassed. A truthy answer of another type, such as 1 or "yes", goes on to the
  // numpy test and ends as false.
  if (PyBool_Check(answer.get())) return answer.get() == Py_True;
  if (!is_numpy_bool(answer.get())) return false;
  // `PyObject_IsTrue` gives 1, 0 or -1 for an error; testing for 1 below keeps an error from
  // counting as approval.
  const int truth = PyObject_IsTrue(answer.get());
  if (truth < 0) PyErr_Clear();
  return truth == 1;
}

// Both steps that can fail, the runtime and the governance arguments, come before the orchestrator
// is made, so Python gets either a complete object or an error. `role_address` is passed on even
// without `governance`, which leaves the verdict on that combination to `parse_governance_args`.
std::expected<PyMultiAgentOrchestrator, ErrorValue> make_orchestrator(std::optional<GovernanceArg> governance,
                                                                      std::optional<std::string> role_address) {
  auto runtime = workflow::new_object_runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto interceptor = parse_governance_args(governance ? governance->engine : nullptr, role_address);
  if (!interceptor) return std::unexpected(std::move(interceptor.error()));
  auto orchestrator = std::make_shared<orch::MultiAgentOrchestrator>();
  orchestrator->set_interceptor(std::move(*interceptor));
  return PyMultiAgentOrchestrator{std::move(orchestrator), GuardedRuntime::wrap(std::move(*runtime))};
}

// The name is needed twice: the agent gets a copy first, and only then is the string moved away as
// the registration key. Swapping the two steps would give the agent a moved-from name. Without a
// description the agent is described as "agent".
void add_agent(PyMultiAgentOrchestrator& self, std::string name, PyRef callback, std::optional<std::string> description) {
  auto agent = std::make_shared<const PyCallbackAgent>(name, description.value_or("agent"), std::move(callback));
  self.orchestrator->add_agent(std::move(name), std::move(agent));
}

std::expected<void, ErrorValue> add_route(PyMultiAgentOrchestrator& self, std::string condition,
                                          std::string target_agent) {
  // The match is exact, so "Always" falls through to the errors below. A null condition in the
  // route is what marks it as unconditional; `add_custom_route` fills the same field with a
  // predicate.
  if (condition == "always") {
    self.orchestrator->add_route(orch::Route{std::move(target_agent), nullptr});
    return {};
  }
  const std::string quoted = core::text_forms::string_debug(condition);
  // Both refusals are ValueError and differ only in their text: "contains:invoice" gets the
  // BLOCKED message, while "sometimes", or "contains" without the colon, gets the
  // unknown-condition one. No route is added in either case.
  if (condition.starts_with("contains:") || condition.starts_with("regex:"))
    return std::unexpected(value_error(fmt::format(
        "routing condition {} is BLOCKED: keyword and regex matching on agent input would route by surface "
        "words, where this orchestrator routes by the model's reading (LLM-first routing). Use \"always\" for "
        "unconditional routing, or add_custom_route(predicate, target) with a caller-owned (typically LLM-backed) "
        "predicate.",
        quoted)));
  return std::unexpected(value_error(
      fmt::format("unknown routing condition: {}; only \"always\" is supported. For caller-owned predicate routing, "
                  "use add_custom_route(predicate, target).",
                  quoted)));
}

void add_custom_route(PyMultiAgentOrchestrator& self, PyRef predicate, std::string target_agent) {
  // Copies of the `std::function` share one `PyRef` through this pointer. Copying the reference
  // itself would change a Python reference count, which needs the interpreter lock, and native
  // code may copy a condition without holding it.
  auto held = std::make_shared<const PyRef>(std::move(predicate));
  auto condition = std::make_shared<const std::function<bool(std::string_view)>>(
      [held](std::string_view input) { return predicate_approves(held->get(), input); });
  self.orchestrator->add_route(orch::Route{std::move(target_agent), std::move(condition)});
}

// The argument order gives the direction: add_dependency("writer", "research") makes "writer" wait
// for "research", not the other way round.
void add_dependency(PyMultiAgentOrchestrator& self, std::string dependent, std::string dependency) {
  self.orchestrator->add_dependency(dependent, std::move(dependency));
}

void set_concurrency_limit(PyMultiAgentOrchestrator& self, CountArg<std::uint64_t> limit) {
  self.orchestrator->set_concurrency_limit(limit);
}

std::uint64_t agent_count(const PyMultiAgentOrchestrator& self) { return self.orchestrator->agents().size(); }

// Names come in the iteration order of the native container; nothing here sorts them or records
// the order of registration.
std::vector<std::string> agent_names(const PyMultiAgentOrchestrator& self) {
  std::vector<std::string> names;
  for (const auto& entry : self.orchestrator->agents()) names.push_back(entry.first);
  return names;
}

// The shared pointer is a by-value parameter, so it lives in the coroutine frame and keeps the
// orchestrator alive until the awaited run has ended. The inner task is started on the object it
// points to and could not keep that object alive by itself.
async::Task<Result<orch::OrchestrationResult, agents::AgentError>> orchestrate_held(
    std::shared_ptr<const orch::MultiAgentOrchestrator> orchestrator, std::string input) {
  auto run = orchestrator->orchestrate(std::move(input));
  co_return co_await std::move(run);
}

PyRef orchestration_to_dict(const orch::OrchestrationResult& result) {
  PyRef per_agent = PyRef::steal(PyDict_New());
  if (!per_agent) return {};
  for (const auto& [name, agent_result] : result.agent_results) {
    PyRef entry = run_result_to_dict(agent_result);
    // `PyDict_SetItemString` takes a reference of its own, so `entry` may drop its one at the end
    // of each pass. On failure the partly filled dictionary is released and the Python error stays
    // pending for `orchestrate`.
    if (!entry || PyDict_SetItemString(per_agent.get(), name.c_str(), entry.get()) < 0) return {};
  }
  return DictBuilder()
      .add("final_output", result.final_output)
      .add("total_iterations", static_cast<std::uint64_t>(result.total_iterations))
      .add("total_tokens", result.total_tokens)
      .add("duration_ms", result.duration_ms)
      .add("agent_results", std::move(per_agent))
      .finish();
}

std::expected<PyRef, ErrorValue> orchestrate(const PyMultiAgentOrchestrator& self, std::optional<std::string> input,
                                             std::optional<std::string> input_text) {
  // Arguments are settled before the runtime is touched, so a missing or doubled input raises
  // TypeError without starting a run.
  auto text = resolve_input("MultiAgentOrchestrator.orchestrate", std::move(input), std::move(input_text));
  if (!text) return std::unexpected(std::move(text.error()));
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // The lock must be free during this wait: agents and predicates take it from the orchestrating
  // task, and holding it here would deadlock them against this thread. The dictionary is built
  // only after the wait, with the lock held again.
  auto done = block_on(**runtime, orchestrate_held(self.orchestrator, std::move(*text)));
  if (!done) return std::unexpected(runtime_error("orchestration failed: " + done.error().to_string()));
  PyRef dict = orchestration_to_dict(*done);
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

std::string orchestrator_repr(const PyMultiAgentOrchestrator& self) {
  return fmt::format("MultiAgentOrchestrator(agents={})", self.orchestrator->agents().size());
}

}  // namespace
}  // namespace orchestrator_ops

}  // namespace verided::py::pellix

namespace verided::py {

// The names in each list stand in the order of the C++ parameters after `self`, so the two must
// change together. An argument with the default `none` pairs with a `std::optional` parameter.
ClassDef<pellix::PyMultiAgentOrchestrator> PyClass<pellix::PyMultiAgentOrchestrator>::define() {
  using namespace pellix::orchestrator_ops;
  return ClassDef<pellix::PyMultiAgentOrchestrator>("MultiAgentOrchestrator", kOrchestratorDoc)
      .constructor<&make_orchestrator>({arg("governance", none), arg("role_address", none)})
      .method<&add_agent>("add_agent", "Registers a callable (str -> str) under a name; a known name is replaced.",
                          {"name", "callback", arg("description", none)})
      .method<&add_route>("add_route", "Adds a route; the only condition is \"always\".", {"condition", "target_agent"})
      .method<&add_custom_route>("add_custom_route",
                                 "Adds a route taken when the predicate (str -> bool) answers True.",
                                 {"predicate", "target_agent"})
      .method<&add_dependency>("add_dependency", "Makes `dependent` wait for `dependency` and receive its answer.",
                               {"dependent", "dependency"})
      .method<&set_concurrency_limit>("set_concurrency_limit",
                                      "At most this many agents of one layer run at once (0 counts as 1).",
                                      {"limit"})
      .getter<&agent_count>("agent_count", "Number of registered agents.")
      .getter<&agent_names>("agent_names", "Names of all registered agents.")
      .method<&orchestrate>("orchestrate", "Runs the routed agents layer by layer; returns the results.",
                            {arg("input", none), arg("input_text", none)})
      .repr<&orchestrator_repr>();
}

}  // namespace verided::py
