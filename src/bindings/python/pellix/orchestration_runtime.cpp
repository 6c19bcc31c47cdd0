/*
 * Lets Python configure and run the multi-agent engine. The setters and add_agent only write into
 * a stored configuration and agent registry; run turns both into an engine, waits for it to finish
 * and returns a plain dict. No engine outlives its run, so a setting or agent changed after one
 * run takes effect at the next. Control passes from run_orchestration into the run_engine
 * coroutine, and its result goes on to orchestration_result_to_py. Failures travel as ErrorValue:
 * a ValueError for a refused argument, a RuntimeError for a failed copy or run, or the Python
 * exception already pending when the dict cannot be built.
 */
#include "bindings/python/pellix/orchestration_runtime.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/pellix/agent.hpp"
#include "bindings/python/pellix/shared_ops.hpp"
#include "bindings/python/workflow/workflow_classes.hpp"
#include "core/utf8.hpp"
#include "observability/diag.hpp"
#include "pellix/agents/orchestration/registered_agent.hpp"

namespace verided::py::pellix {

namespace orch = ::verided::pellix::agents::orchestration;
namespace diag = ::verided::observability;

namespace orch_runtime_ops {
namespace {

constexpr std::string_view kOrchTarget = "_verided::pellix::orchestration";

constexpr const char kOrchRuntimeDoc[] =
    "Multi-agent orchestration runtime.\n"
    "\n"
    "Coordinates several agents under one of the strategies ``sequential`` (each agent in\n"
    "registration order, one after another), ``parallel`` (all agents at once) or\n"
    "``hierarchical`` (a coordinator first, then its sub-agents). Each run delegates to the\n"
    "engine ``OrchestrationRuntime``; the GIL is released during network I/O.\n"
    "\n"
    "Each registered agent runs as ``Agent.run`` runs it: an agent with tools takes its tool\n"
    "loop and may call them, one without runs single-shot.\n"
    "\n"
    "Example::\n"
    "\n"
    "    config = AgentConfig(model=\"mock\")\n"
    "    client = LlmClient.mock()\n"
    "    rt = OrchestrationRuntime()\n"
    "    rt.add_agent(\"step1\", Agent(config, llm_client=client))\n"
    "    rt.add_agent(\"step2\", Agent(config, llm_client=client))\n"
    "    rt.set_strategy(\"sequential\")\n"
    "    result = rt.run(\"start\")\n"
    "    print(result[\"final_output\"])  # the last agent's response";

constexpr const char kSetStrategyDoc[] =
    "Set the orchestration strategy: \"sequential\", \"parallel\" or \"hierarchical\".\n"
    "\n"
    "The hierarchical strategy needs the name of its coordinator agent; the other strategies\n"
    "ignore ``coordinator``.";

constexpr const char kAddAgentDoc[] =
    "Register an agent under a name.\n"
    "\n"
    "Accepts an ``Agent`` instance, not an ``AgentConfig``. The agent's state is cloned into a\n"
    "new ``Agent`` bound to the same shared ``LlmClient``, so later changes to either side do\n"
    "not reach the other. A name already registered is replaced in place.";

constexpr const char kOrchRunDoc[] =
    "Run the orchestration on ``input`` and return a dict with the keys ``input``,\n"
    "``strategy``, ``agent_count``, ``agents``, ``agent_results``, ``agent_errors``,\n"
    "``final_output``, ``total_iterations``, ``total_tokens`` and ``duration_ms``.\n"
    "\n"
    "``agent_errors`` maps each agent that failed while the run went on (``fail_fast``\n"
    "off) to its error's text; such an agent is missing from ``agent_results`` and\n"
    "``final_output``. It is empty when every agent answered.";

constexpr const char kFailFastDoc[] =
    "Whether one failed agent ends the run (default True). Takes a bool only.\n"
    "\n"
    "True: in the parallel strategy the first agent that fails ends the run with its error\n"
    "(``run`` raises RuntimeError) and the agents still running are given up on; in the\n"
    "hierarchical strategy the first sub-agent that fails ends the run with its error.\n"
    "\n"
    "False: the run goes on without a failed agent. Each one is logged as a warning and\n"
    "listed in the result's ``agent_errors`` with its error, and is missing from\n"
    "``agent_results`` and ``final_output``; the parallel strategy still raises the first\n"
    "error when no agent answers.\n"
    "\n"
    "Either way a failure in the sequential strategy, and of the hierarchical coordinator,\n"
    "ends the run.";

constexpr const char kMaxAgentCallsDoc[] =
    "Maximum individual agent invocations allowed across one run.\n"
    "\n"
    "This ceiling guards against cost runaway and is independent of ``max_iterations``\n"
    "(``max_total_iterations``), which counts the think-act-observe-decide cycles within an\n"
    "agent.";

constexpr const char kTimeoutDoc[] =
    "Wall-clock timeout in seconds for the whole orchestration run.\n"
    "\n"
    "``None`` removes the limit. Without a timeout a run during an LLM outage blocks\n"
    "indefinitely; set a ceiling such as 300 in production.";

// Passed below as template arguments of setter. C++ does not accept a string literal there, so
// each text needs a named array with static storage.
constexpr char kMaxValue[] = "max";
constexpr char kFailFastValue[] = "fail_fast";
constexpr char kSecondsValue[] = "seconds";

// Creates the object's own async runtime first, because that step can fail; the error then goes to
// the caller and no half-made object exists. The configuration starts from the engine's defaults
// and the registry starts empty.
std::expected<PyOrchestrationRuntime, ErrorValue> make_orchestration_runtime() {
  auto runtime = workflow::new_object_runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  return PyOrchestrationRuntime{orch::OrchestrationConfig{}, orch::RegisteredAgents{},
                                GuardedRuntime::wrap(std::move(*runtime))};
}

// Matches the strategy text exactly, so "Parallel" with a capital is refused as unknown. Each
// error path returns before the assignment, which leaves the strategy chosen earlier in force.
std::expected<void, ErrorValue> set_strategy(PyOrchestrationRuntime& self, std::string strategy,
                                             std::optional<std::string> coordinator) {
  if (strategy == "sequential") {
    self.config.strategy = orch::OrchestrationStrategy{orch::OrchestrationStrategy::Sequential{}};
  } else if (strategy == "parallel") {
    self.config.strategy = orch::OrchestrationStrategy{orch::OrchestrationStrategy::Parallel{}};
  } else if (strategy == "hierarchical") {
    // Only a missing coordinator is refused. The name is not looked up among the registered
    // agents, so the strategy may be set before its coordinator is added.
    if (!coordinator) return std::unexpected(value_error("hierarchical strategy requires a coordinator name"));
    self.config.strategy = orch::OrchestrationStrategy{orch::OrchestrationStrategy::Hierarchical{std::move(*coordinator)}};
  } else {
    return std::unexpected(value_error("unknown strategy: " + strategy));
  }
  return {};
}

// Checks the name, copies the agent, then stores the copy. The registry changes only in the last
// step, so a refused name or a failed copy leaves an agent already registered under that name in
// place.
std::expected<void, ErrorValue> add_agent(PyOrchestrationRuntime& self, std::string name, const PyAgent& agent) {
  // The trimmed text serves only for this test, and the name is stored as given: "  " is refused,
  // while " a " is registered with its spaces and is a different key from "a".
  if (core::utf8::trim_white_space(name).empty())
    return std::unexpected(value_error("agent name must be non-empty (whitespace-only names rejected)"));
  // Replacing an agent is allowed, so a name used twice brings a warning in the log and not an
  // exception.
  if (self.agents.find(name))
    diag::emit(diag::Level::Warn, kOrchTarget, "PyOrchestrationRuntime.add_agent replacing existing agent with same name",
               {{"agent_name", name}});
  // Copies out of the Python Agent instead of keeping a reference to it, so runs do not depend on
  // that object afterwards. The name is passed here by copy because the registry still needs it
  // below.
  auto copy = orch::RegisteredAgent::copy_of(name, *agent.agent);
  if (!copy) return std::unexpected(runtime_error("failed to clone agent: " + copy.error().to_string()));
  self.agents.add(std::move(name), std::move(*copy));
  return {};
}

// Takes the engine and the input by value so that both are kept in the coroutine frame. With
// references, the task would depend on the caller's variables while it is suspended.
async::Task<Result<orch::OrchestrationResult, llm::AgentError>> run_engine(
    std::shared_ptr<const orch::OrchestrationRuntime> engine, std::string input) {
  // The inner task is a local of this frame, next to the engine it was started on, so both live
  // until the await has delivered the result.
  auto running = engine->run(std::move(input));
  co_return co_await std::move(running);
}

// Builds the dict that run returns. An empty PyRef means that a Python call failed and left its
// exception set, which the caller picks up with pending_error. It uses the Python C API
// throughout, so the interpreter lock must be held.
PyRef orchestration_result_to_py(const std::string& input, std::string_view strategy,
                                 const orch::RegisteredAgents& agents, const orch::OrchestrationResult& result) {
  // The names come from the registry, not from the result, so an agent that failed is still
  // listed. With three agents, one of which failed while the run went on, "agents" has three
  // names, "agent_results" two entries and "agent_errors" one.
  std::vector<std::string> names;
  names.reserve(agents.size());
  for (const auto& entry : agents) names.push_back(entry.first);
  PyRef per_agent = PyRef::steal(PyDict_New());
  if (!per_agent) return {};
  for (const auto& [name, agent_result] : result.agent_results) {
    PyRef item = agent_result_to_py(agent_result);
    if (!item) return {};
    PyRef key = PyRef::steal(ToPython<std::string>::convert(name));
    // PyDict_SetItem takes its own references to key and value, so the PyRef objects still release
    // theirs at the end of each pass. Handing them over with a release here would leak both.
    if (!key || PyDict_SetItem(per_agent.get(), key.get(), item.get()) < 0) return {};
  }
  // Created even when no agent failed, so the "agent_errors" key is present with an empty dict and
  // callers need not test for it.
  PyRef failed = PyRef::steal(PyDict_New());
  if (!failed) return {};
  for (const orch::AgentFailure& failure : result.agent_errors) {
    PyRef key = PyRef::steal(ToPython<std::string>::convert(failure.agent));
    PyRef text = PyRef::steal(ToPython<std::string>::convert(failure.error));
    if (!key || !text || PyDict_SetItem(failed.get(), key.get(), text.get()) < 0) return {};
  }
  return DictBuilder()
      .add("input", input)
      .add("strategy", std::string(strategy))
      .add("agent_count", static_cast<std::uint64_t>(agents.size()))
      .add("agents", std::move(names))
      .add("agent_results", std::move(per_agent))
      .add("agent_errors", std::move(failed))
      .add("final_output", result.final_output)
      .add("total_iterations", static_cast<std::uint64_t>(result.total_iterations))
      .add("total_tokens", result.total_tokens)
      .add("duration_ms", result.duration_ms)
      .finish();
}

// Only reads the object: settings and agents are handed to a new engine, and nothing from the run
// is written back. The same object can therefore be run again with the same setup.
std::expected<PyRef, ErrorValue> run_orchestration(const PyOrchestrationRuntime& self, std::string input) {
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto engine = std::make_shared<orch::OrchestrationRuntime>(self.config);
  // Adds the agents in the registry's own order, which is the order the sequential strategy
  // follows.
  for (const auto& [name, handle] : self.agents) engine->add_agent(name, handle);
  const std::string_view strategy = self.config.strategy.name();
  // The engine is moved in, which leaves the coroutine as its owner, while the input is copied
  // because the dict below repeats it. The calling thread waits here until the run has ended.
  auto result = block_on(**runtime, run_engine(std::move(engine), input));
  // An engine error ends the call with a RuntimeError and no dict. Agents that failed in a run
  // that went on do not come this way; they are listed in the result.
  if (!result) return std::unexpected(runtime_error("orchestration run failed: " + result.error().to_string()));
  PyRef dict = orchestration_result_to_py(input, strategy, self.agents, *result);
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

// Python reads the strategy through this getter but sets it with a method, since the hierarchical
// one needs a second value, the coordinator.
std::string strategy_name(const PyOrchestrationRuntime& self) { return std::string(self.config.strategy.name()); }
std::uint64_t agent_count(const PyOrchestrationRuntime& self) { return self.agents.size(); }

// Python's max_iterations is stored as max_total_iterations, a limit on the run as a whole.
void set_max_iterations(PyOrchestrationRuntime& self, CountArg<std::uint32_t> max) { self.config.max_total_iterations = max; }
void set_fail_fast(PyOrchestrationRuntime& self, bool fail_fast) { self.config.fail_fast = fail_fast; }
void set_max_agent_calls(PyOrchestrationRuntime& self, CountArg<std::uint32_t> max) { self.config.max_agent_calls = max; }
// None from Python arrives as an empty optional, and assigning that clears a timeout set earlier.
void set_timeout_secs(PyOrchestrationRuntime& self, std::optional<CountArg<std::uint64_t>> seconds) {
  self.config.timeout_secs = seconds;
}

std::string orchestration_repr(const PyOrchestrationRuntime& self) {
  return fmt::format("OrchestrationRuntime(strategy={}, agent_count={})", self.config.strategy.name(),
                     self.agents.size());
}

}  // namespace
}  // namespace orch_runtime_ops

}  // namespace verided::py::pellix

namespace verided::py {

// Ties the functions above to their Python names. Only coordinator has a default: None, which
// set_strategy accepts for the sequential and parallel strategies.
ClassDef<pellix::PyOrchestrationRuntime> PyClass<pellix::PyOrchestrationRuntime>::define() {
  using namespace pellix;
  using namespace pellix::orch_runtime_ops;
  return ClassDef<PyOrchestrationRuntime>("OrchestrationRuntime", kOrchRuntimeDoc)
      .constructor<&make_orchestration_runtime>()
      .method<&orch_runtime_ops::set_strategy>("set_strategy", kSetStrategyDoc, {"strategy", arg("coordinator", none)})
      .method<&orch_runtime_ops::add_agent>("add_agent", kAddAgentDoc, {"name", "agent"})
      .method<&run_orchestration>("run", kOrchRunDoc, {"input"})
      .getter<&orch_runtime_ops::strategy_name>("strategy_name", "The current strategy name.")
      .getter<&orch_runtime_ops::agent_count>("agent_count", "The number of registered agents.")
      .setter<&set_max_iterations, kMaxValue>("max_iterations", "Set the maximum total iterations.")
      .setter<&set_fail_fast, kFailFastValue>("fail_fast", kFailFastDoc)
      .setter<&set_max_agent_calls, kMaxValue>("max_agent_calls", kMaxAgentCallsDoc)
      .setter<&set_timeout_secs, kSecondsValue>("timeout_secs", kTimeoutDoc)
      .repr<&orchestration_repr>()
      .subclassable();
}

}  // namespace verided::py
