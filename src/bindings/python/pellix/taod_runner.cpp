// TaodConfig and TaodRunner: the configuration record, the agent resolution, the
// governance pair rules, and the blocking and streaming runs on the shared TAOD runtime.
#include "bindings/python/pellix/taod_runner.hpp"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/frame/shared_runtime.hpp"
#include "bindings/python/pellix/agent.hpp"
#include "bindings/python/pellix/caller_event_stream.hpp"
#include "bindings/python/pellix/shared_ops.hpp"
#include "core/text_forms.hpp"
#include "pellix/agents/agent_engine/agent.hpp"
#include "pellix/executor/taod_runner.hpp"
#include "pellix/memory/session.hpp"

namespace verided::py::pellix {

namespace executor = ::verided::pellix::executor;
namespace tf = core::text_forms;

namespace runner_ops {
namespace {

// Builds the Python runner and drives its runs. make_runner checks its arguments once and keeps a
// copy of the configuration, the resolved Agent object, the shared runtime and an interceptor that
// may be null. Each run then borrows the Agent again and has runner_for_run merge the agent's
// settings into a fresh executor runner. The blocking road goes through run_to_result_dict and
// runner_blocking_run, where the output schema is held on the answer; the streaming road turns
// away an agent with a schema before it builds anything. Failures travel as ErrorValue, and
// pending_error picks up an exception the Python side has already set.
constexpr std::string_view kRunnerSite = "TaodRunner(...)";

constexpr const char kConfigDoc[] =
    "Configuration for the TAOD (Think, Act, Observe, Decide) loop runner.\n"
    "\n"
    "Controls iteration limits, timeout, system prompt and LLM parameters.\n"
    "\n"
    "``timeout_secs`` bounds the whole loop, not one HTTP request:\n"
    "    It is the wall-clock deadline of the whole run and does not extend a single\n"
    "    provider request. Each request is capped by the ``LlmClient``'s own per-request\n"
    "    budget (default 60 s, up to ``max_retries + 1`` attempts), so a long-running\n"
    "    model may need both raised::\n"
    "\n"
    "        client = LlmClient(timeout_secs=300, max_retries=1)\n"
    "        config = TaodConfig(model=\"gpt-4o\", timeout_secs=600)\n"
    "\n"
    "Example::\n"
    "\n"
    "    config = TaodConfig(model=\"mock\", max_iterations=5, timeout_secs=120,\n"
    "                        system_prompt=\"You are a helpful assistant\")";

constexpr const char kRunnerDoc[] =
    "Runs the TAOD (Think, Act, Observe, Decide) loop for an agent.\n"
    "\n"
    "The loop calls the LLM, executes the tool calls it asks for and feeds the results\n"
    "back, until the LLM answers without tool calls or a limit is reached. The agent's own\n"
    "system prompt opens the conversation; a ``TaodConfig.system_prompt`` follows it after\n"
    "a blank line.\n"
    "\n"
    "Example::\n"
    "\n"
    "    runner = TaodRunner(agent, TaodConfig(model=\"mock\"))\n"
    "    result = runner.run(\"What is 2+2?\")\n"
    "    print(result[\"response\"])\n"
    "\n"
    "    for event in runner.run_stream(\"What is 2+2?\"):\n"
    "        if event.is_text_delta:\n"
    "            print(event.text, end=\"\")\n"
    "\n"
    "Governance:\n"
    "    By default the runner carries no ``OutboundEffectInterceptor`` and makes no\n"
    "    governance claim. Passing both ``governance`` (a ``ZarnGovernanceEngine``) and\n"
    "    ``role_address`` attaches a fail-closed ``GovernanceInterceptor`` on the blocking\n"
    "    and the streaming runner; supplying only one raises ``ValueError``.\n"
    "    Spine-adjudicated governed egress is the job of ``verided.GovernedAgentRuntime``.\n"
    "\n"
    "Runtime:\n"
    "    Construction acquires the process-lifetime TAOD runtime and raises\n"
    "    ``RuntimeError`` when the runtime reports a creation failure (in practice an\n"
    "    I/O-driver failure such as too many open files); a refused worker-thread spawn\n"
    "    still ends the interpreter (see ``try_shared_taod_runtime``).\n"
    "\n"
    "Raises:\n"
    "    TypeError: ``agent`` is neither an ``Agent`` nor an object whose ``rust_agent``\n"
    "        attribute is one.\n"
    "    ValueError: exactly one of ``governance`` and ``role_address`` was given; or\n"
    "        governance is required, no pair was given, the client is real and\n"
    "        ``ungoverned=True`` was not passed.\n"
    "    RuntimeError: the shared runtime could not be created.\n"
    "\n"
    "The raise list sits on the class because only the class comment becomes the Python\n"
    "``__doc__``.";

constexpr const char kRunDoc[] =
    "Run the TAOD loop to completion (blocking).\n"
    "\n"
    "Returns a dict with ``response``, ``iterations``, ``tool_calls_made``, ``total_tokens``,\n"
    "``prompt_tokens``, ``completion_tokens`` (each summed over every LLM call of the run) and\n"
    "``duration_ms``.";

constexpr const char kRunStreamDoc[] =
    "Stream the TAOD loop execution as CallerEventWire events.\n"
    "\n"
    "Returns a ``CallerEventStream`` iterator yielding events in real time as the loop\n"
    "progresses; each ``__next__`` call blocks until the next event arrives. Event types:\n"
    "``text_delta``, ``tool_call_start``, ``tool_call_done``, ``iteration_start``, ``done``\n"
    "and ``error``.";

// ---- TaodConfig

std::expected<PyTaodConfig, ErrorValue> make_config(std::string model, CountArg<std::uint32_t> max_iterations,
                                                    CountArg<std::uint64_t> timeout_secs,
                                                    std::optional<std::string> system_prompt,
                                                    std::optional<AmountArg> temperature,
                                                    std::optional<CountArg<std::uint32_t>> max_tokens,
                                                    std::optional<std::string> api_key,
                                                    std::optional<std::string> base_url) {
  // The temperature is the one argument here whose conversion can still fail, so it is settled
  // before a configuration is built and its error is returned unchanged.
  auto sampling = temperature_arg(temperature);
  if (!sampling) return std::unexpected(std::move(sampling.error()));
  executor::TaodConfig config;
  config.model = std::move(model);
  config.max_iterations = max_iterations;
  // The budget is made from whole seconds, and config_timeout_secs reads the same count back from
  // its secs field.
  config.timeout = executor::RunBudget::from_secs(timeout_secs);
  config.system_prompt = std::move(system_prompt);
  config.temperature = *sampling;
  // An omitted limit stays empty instead of getting a default here, because runner_for_run takes
  // an empty value as leave to use the agent's own limit.
  config.max_tokens = max_tokens;
  config.api_key = std::move(api_key);
  config.base_url = std::move(base_url);
  return PyTaodConfig{std::move(config)};
}

std::string config_model(const PyTaodConfig& self) { return self.config.model; }
std::uint32_t config_max_iterations(const PyTaodConfig& self) { return self.config.max_iterations; }
std::uint64_t config_timeout_secs(const PyTaodConfig& self) { return self.config.timeout.secs; }
std::optional<std::string> config_system_prompt(const PyTaodConfig& self) { return self.config.system_prompt; }

// Prints three settings only. The api_key and base_url appear neither here nor in a getter, so
// keep it that way if fields are added: a repr easily ends up in logs.
std::string config_repr(const PyTaodConfig& self) {
  return fmt::format("TaodConfig(model={}, max_iterations={}, timeout_secs={})", tf::string_debug(self.config.model),
                     self.config.max_iterations, self.config.timeout.secs);
}

// ---- TaodRunner

std::string runner_type_name(PyObject* object) {
  // Asks the type for its name, not the object, since an instance need not have a __name__. The
  // lookup returns a new reference, which PyRef takes over.
  PyRef name = PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__name__"));
  if (!name) {
    // This name only fills in an error message, so a failure here is dropped; left pending, it
    // would clash with the TypeError the caller is about to raise.
    PyErr_Clear();
    return "<unknown>";
  }
  PyRef text = PyRef::steal(PyObject_Str(name.get()));
  // The characters belong to the string object in text. They stay valid until the return below has
  // copied them into a std::string, so text must live that long.
  const char* chars = text ? PyUnicode_AsUTF8AndSize(text.get(), nullptr) : nullptr;
  if (chars == nullptr) {
    PyErr_Clear();
    return "<unknown>";
  }
  return chars;
}

// An Agent object that is not being written to.
bool runner_is_borrowable_agent(PyObject* object) {
  // The borrow taken here ends when the function returns. The answer holds for this moment only,
  // and callers that read the agent must load it again and handle a failure.
  SharedRefLoader<PyAgent> ref;
  PyTypeObject* type = type_object<PyAgent>();
  if (type == nullptr) {
    PyErr_Clear();
    return false;
  }
  // Accepts instances of Python subclasses of Agent too. The check comes before the load so that
  // an object of another type never reaches the loader.
  if (!PyObject_TypeCheck(object, type)) return false;
  if (!ref.load(object)) {
    // The exception is cleared because resolve_agent carries on with an attribute lookup after a
    // false answer, and Python calls must not start with an exception pending.
    PyErr_Clear();
    return false;
  }
  return true;
}

// Checks run in a fixed order: the agent, the governance arguments, the bare client rule, and last
// the runtime. The first failure decides the exception, so TaodRunner(5, config, governance=g)
// without a role_address raises TypeError for the 5, not ValueError for the half pair.
std::expected<PyTaodRunner, ErrorValue> make_runner(PyRef agent, const PyTaodConfig& config,
                                                    std::optional<GovernanceArg> governance,
                                                    std::optional<std::string> role_address,
                                                    std::optional<bool> ungoverned) {
  auto resolved = resolve_agent(agent.get(), "TaodRunner");
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  SharedRefLoader<PyAgent> borrowed;
  // The probe inside resolve_agent has already let go of its borrow, so this load can fail on its
  // own and is checked again.
  if (!borrowed.load(resolved->get())) return std::unexpected(pending_error());
  // A missing client counts as not mock, so it falls under the same rule as a real one.
  const bool is_mock = borrowed.get().client && borrowed.get().client->mock() != nullptr;
  // Only the mock flag is needed from the agent. Assigning an empty loader gives the borrow up
  // here instead of keeping it until the constructor returns.
  borrowed = SharedRefLoader<PyAgent>();

  // Leaving ungoverned out, passing None and passing False all mean the same: no opt-out.
  const bool opted_out = ungoverned.value_or(false);
  // Tests only for the engine. A role_address given alone with ungoverned=True passes this line
  // and is left to the pair rule in parse_governance_args.
  if (governance && opted_out)
    return std::unexpected(value_error("cannot pass both ungoverned=True and a (governance, role_address) pair"));
  // With neither half of the pair given, this succeeds with a null interceptor, so success and
  // having an interceptor are two separate questions; the next check asks the second one.
  auto interceptor = parse_governance_args(governance ? governance->engine : nullptr, role_address);
  if (!interceptor) return std::unexpected(std::move(interceptor.error()));
  if (auto allowed = refuse_bare_client(opted_out, *interceptor != nullptr, is_mock, kRunnerSite); !allowed)
    return std::unexpected(std::move(allowed.error()));

  // The runtime is asked for only after the arguments have passed, so a refused call returns
  // without touching it.
  auto runtime = shared_runtime::taod();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // Stores the resolved Agent, not the argument. For a wrapper with a rust_agent attribute,
  // assigning that attribute anew later does not change which agent this runner uses.
  return PyTaodRunner{config.config, std::move(*resolved), std::move(*runtime), std::move(*interceptor)};
}

// A fresh executor runner over the agent's client and tools, with a memory of its own. The
// agent's own system prompt leads the one the runner's configuration adds.
std::expected<executor::TaodRunner, ErrorValue> runner_for_run(const PyTaodRunner& self) {
  // The borrow covers only the building of the runner and ends on return. The runner takes its own
  // handles to the client and tools, so the run does not need the Agent object to stay borrowed.
  SharedRefLoader<PyAgent> borrowed;
  if (!borrowed.load(self.agent.get())) return std::unexpected(pending_error());
  const PyAgent& agent = borrowed.get();
  std::shared_ptr<const ::verided::pellix::agent::ToolRegistry> tools = agent.agent->tools();
  // An agent without tools gets an empty registry, so the executor runner is handed a registry in
  // either case.
  if (!tools) tools = std::make_shared<const ::verided::pellix::agent::ToolRegistry>();
  // The merging below works on a copy for this run. The stored configuration keeps its unset
  // fields, so the next run merges from the same starting point and prompts do not pile up.
  executor::TaodConfig config = self.config;
  // Joins from self.config, not from the copy being overwritten. With "Be brief." on the agent and
  // "Use metric units." on the configuration, the model reads "Be brief.", a blank line, then "Use
  // metric units."
  config.system_prompt = executor::joined_system_text(agent.agent->config().system_prompt, self.config.system_prompt);
  // The agent's sampling settings stand where the runner's configuration leaves them unset.
  if (!config.temperature) config.temperature = agent.agent->config().temperature;
  // Each setting falls back by itself. If the agent has temperature 0.2 and max_tokens 500 while
  // the configuration sets only max_tokens 100, the run uses 0.2 and 100.
  if (!config.max_tokens) config.max_tokens = agent.agent->config().max_tokens;
  config.response_format = ::verided::pellix::agents::answer_format(*agent.agent);
  // The new SessionMemory means a second run() on the same Python object starts without the
  // conversation of the first.
  executor::TaodRunner runner(std::move(config), agent.client, std::move(tools),
                              std::make_shared<::verided::pellix::memory::SessionMemory>());
  // A null handle means no governance pair was given, and the runner is then left without an
  // interceptor.
  if (self.interceptor) runner.with_interceptor(self.interceptor);
  return runner;
}

// All parameters are taken by value so that they live in the coroutine frame. A reference to a
// caller's local could dangle once the coroutine is suspended.
async::Task<Result<executor::TaodResult, ::verided::pellix::llm::AgentError>> runner_blocking_run(
    executor::TaodRunner runner, std::string goal, std::shared_ptr<const ::verided::pellix::agents::Agent> agent) {
  // The goal is passed without a move because the schema step below needs it again.
  auto running = runner.run(goal);
  auto ran = co_await std::move(running);
  // A failed run has no answer to check, and a null agent means the caller wants no schema step;
  // in both cases the outcome is passed on untouched.
  if (!ran || !agent) co_return std::move(ran);
  // Any follow-up on the answer uses the same joined prompt, client and interceptor as the run
  // itself, so it stays under the same governance. The goal and the result can be moved now, as
  // this is their last use.
  auto holding = ::verided::pellix::agents::hold_output_schema(*agent, std::move(goal), runner.config().system_prompt,
                                                              runner.client(), runner.interceptor(), std::move(*ran));
  co_return co_await std::move(holding);
}

PyRef runner_result_dict(const executor::TaodResult& result) {
  // The cast cuts off fractions, so 1.9 ms is reported as 1. A negative count becomes 0 below,
  // since converting it to the unsigned field would turn -1 into a huge number.
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(result.elapsed);
  return DictBuilder()
      .add("response", result.final_response)
      .add("iterations", result.iterations)
      .add("tool_calls_made", result.tool_calls)
      .add("total_tokens", result.total_tokens)
      .add("prompt_tokens", result.prompt_tokens)
      .add("completion_tokens", result.completion_tokens)
      .add("duration_ms", static_cast<std::uint64_t>(elapsed.count() < 0 ? 0 : elapsed.count()))
      .add("finish_reason", std::string(::verided::pellix::llm::to_string(result.finish_reason)))
      .finish();
}

// Returns a shared handle that outlives the borrow, so a run can use the agent after the lock is
// released. A failed borrow gives null with the Python exception still set, which both callers
// turn into their error.
std::shared_ptr<const ::verided::pellix::agents::Agent> runner_agent(const PyTaodRunner& self) {
  SharedRefLoader<PyAgent> borrowed;
  if (!borrowed.load(self.agent.get())) return nullptr;
  return borrowed.get().agent;
}

std::expected<PyRef, ErrorValue> runner_run(const PyTaodRunner& self, std::string goal) {
  auto runner = runner_for_run(self);
  if (!runner) return std::unexpected(std::move(runner.error()));
  auto agent = runner_agent(self);
  if (!agent) return std::unexpected(pending_error());
  // run_to_result_dict takes the runtime by plain reference, so this local handle owns it until
  // the blocking call is over.
  std::shared_ptr<async::Runtime> runtime = self.runtime;
  return run_to_result_dict(*runtime, std::move(*runner), std::move(goal), "TAOD run failed: ", std::move(agent));
}

std::expected<PyRef, ErrorValue> runner_run_stream(const PyTaodRunner& self, std::string goal) {
  auto agent = runner_agent(self);
  if (!agent) return std::unexpected(pending_error());
  // Checked before a runner is built or a stream started, so the ValueError comes from the
  // run_stream call itself and not from the first __next__.
  if (auto refused = refuse_schema_stream(*agent, "TaodRunner.run_stream"); !refused)
    return std::unexpected(std::move(refused.error()));
  auto runner = runner_for_run(self);
  if (!runner) return std::unexpected(std::move(runner.error()));
  // The runner is moved into the stream, which gets a handle to the shared runtime as well. A null
  // stream means a Python exception is pending.
  PyRef stream = start_caller_event_stream(self.runtime, std::move(*runner), std::move(goal));
  if (!stream) return std::unexpected(pending_error());
  return stream;
}

std::string runner_repr(const PyTaodRunner& self) {
  return fmt::format("TaodRunner(model={}, max_iterations={})", tf::string_debug(self.config.model),
                     self.config.max_iterations);
}

}  // namespace
}  // namespace runner_ops

std::expected<PyRef, ErrorValue> run_to_result_dict(async::Runtime& runtime, executor::TaodRunner runner,
                                                    std::string goal, std::string_view failure_prefix,
                                                    std::shared_ptr<const ::verided::pellix::agents::Agent> agent) {
  // Blocks the calling thread until the coroutine ends. Runner, goal and agent are moved in, so
  // nothing below may use them.
  auto result =
      block_on(runtime, runner_ops::runner_blocking_run(std::move(runner), std::move(goal), std::move(agent)));
  // Every failed run becomes a RuntimeError, whatever its kind. The prefix tells the caller's
  // road: TaodRunner.run gives "TAOD run failed: " followed by the error's text.
  if (!result) return std::unexpected(runtime_error(std::string(failure_prefix) + result.error().to_string()));
  // Creating Python objects needs the interpreter lock, so the dict is built here after block_on
  // has returned and not inside the coroutine.
  PyRef dict = runner_ops::runner_result_dict(*result);
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

std::expected<void, ErrorValue> refuse_schema_stream(const ::verided::pellix::agents::Agent& agent,
                                                     std::string_view site) {
  if (!agent.structured_output()) return {};
  return std::unexpected(value_error(fmt::format(
      "{} cannot hold the agent's output_schema: a stream hands out the answer before it can be checked; use "
      "run() (or Agent.run), which checks and corrects the answer against the schema",
      site)));
}

std::expected<PyRef, ErrorValue> resolve_agent(PyObject* argument, std::string_view site) {
  // An Agent is accepted as it is, without looking at its attributes. The result holds a reference
  // of its own, like the one from the attribute lookup.
  if (runner_ops::runner_is_borrowable_agent(argument)) return PyRef::borrow(argument);
  PyRef attribute = PyRef::steal(PyObject_GetAttrString(argument, "rust_agent"));
  if (!attribute) {
    // Only AttributeError means that the object has no rust_agent. If the attribute is a property
    // that raises, say, OSError, the caller sees that OSError instead of a misleading TypeError.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return std::unexpected(pending_error());
    PyErr_Clear();
    return std::unexpected(type_error(fmt::format(
        "{} requires an Agent instance as the first argument, or an object exposing a `rust_agent` attribute "
        "that is one (verided.pellix.BaseAgent does); got {}",
        site, runner_ops::runner_type_name(argument))));
  }
  // The lookup goes one level deep: a rust_agent that is itself a wrapper is refused. The message
  // then names the attribute's type, for example NoneType when rust_agent is None.
  if (runner_ops::runner_is_borrowable_agent(attribute.get())) return attribute;
  return std::unexpected(type_error(fmt::format(
      "{} requires an Agent instance as the first argument; the object passed exposes `rust_agent` but it is a "
      "{}, not an Agent",
      site, runner_ops::runner_type_name(attribute.get()))));
}

}  // namespace verided::py::pellix

namespace verided::py {

ClassDef<pellix::PyTaodConfig> PyClass<pellix::PyTaodConfig>::define() {
  using namespace pellix;
  using namespace pellix::runner_ops;  // NOLINT: scoped to this definition
  // The argument names are matched by position to the parameters of make_config, so both lists
  // must change together. The defaults give a run 10 iterations and 120 seconds; the none defaults
  // arrive as empty optionals.
  return ClassDef<PyTaodConfig>("TaodConfig", kConfigDoc)
      .constructor<&make_config>({"model", arg("max_iterations", 10), arg("timeout_secs", 120),
                                  arg("system_prompt", none), arg("temperature", none), arg("max_tokens", none),
                                  arg("api_key", none), arg("base_url", none)})
      .getter<&config_model>("model", "The LLM model name.")
      .getter<&config_max_iterations>("max_iterations", "Maximum TAOD loop iterations.")
      .getter<&config_timeout_secs>("timeout_secs", "Maximum wall-clock time in seconds.")
      .getter<&config_system_prompt>("system_prompt", "The system prompt, if set.")
      .repr<&config_repr>();
}

ClassDef<pellix::PyTaodRunner> PyClass<pellix::PyTaodRunner>::define() {
  using namespace pellix;
  using namespace pellix::runner_ops;  // NOLINT: scoped to this definition
  // Only the agent and the configuration are required. The other three default to none, which
  // make_runner reads as no governance pair and no opt-out.
  return ClassDef<PyTaodRunner>("TaodRunner", kRunnerDoc)
      .constructor<&make_runner>({"agent", "config", arg("governance", none), arg("role_address", none),
                                  arg("ungoverned", none)})
      .method<&runner_run>("run", kRunDoc, {"goal"})
      .method<&runner_run_stream>("run_stream", kRunStreamDoc, {"goal"})
      .repr<&runner_repr>();
}

}  // namespace verided::py
