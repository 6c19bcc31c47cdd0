// DelegateEngine: the deprecation warning, the refusal of governed mode, and runs whose
// settings come from the agent's own configuration at every call.
#include "bindings/python/pellix/delegate_engine.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "bindings/python/frame/shared_runtime.hpp"
#include "bindings/python/pellix/agent.hpp"
#include "bindings/python/pellix/caller_event_stream.hpp"
#include "bindings/python/pellix/llm_client.hpp"
#include "bindings/python/pellix/shared_ops.hpp"
#include "bindings/python/pellix/taod_runner.hpp"
#include "core/text_forms.hpp"
#include "pellix/memory/session.hpp"

namespace verided::py::pellix {

namespace executor = ::verided::pellix::executor;
namespace tf = core::text_forms;

namespace delegate_ops {
namespace {

// Passed to `refuse_bare_client` as the name of the place where the client was supplied.
constexpr std::string_view kDelegateSite = "DelegateEngine(...)";
// Time budget of one run in seconds. Each runner gets its own, so a second run starts again with
// the full 120.
constexpr std::uint64_t kDelegateTimeoutSecs = 120;

// Handed to `PyUnicode_FromString`, so it has to remain a null-terminated UTF-8 string.
constexpr const char kDeprecation[] =
    "verided.DelegateEngine runs the TAOD loop UNGOVERNED (no egress interceptor) and is deprecated; use "
    "verided.GovernedAgentRuntime for the governed path (spine-adjudicated, fail-closed egress).";

constexpr const char kGovernedRefusal[] =
    "verided.DelegateEngine cannot run governed -- it has no egress interceptor; governed=True is refused "
    "fail-closed. Use verided.GovernedAgentRuntime for spine-adjudicated, fail-closed governed execution.";

constexpr const char kEngineDoc[] =
    "Unified autonomous delegate engine for governed agent execution.\n"
    "\n"
    "Composes the TAOD execution loop with optional governance (ZARN, supervisor). Named\n"
    "``DelegateEngine`` rather than ``Delegate`` to avoid a clash with the dravel\n"
    "``Delegate`` class. This is the highest-level agent API: configure an ``Agent`` and an\n"
    "``LlmClient``, then call ``run`` or ``run_stream``.\n"
    "\n"
    "Example::\n"
    "\n"
    "    engine = DelegateEngine(agent, LlmClient.mock([\"4\"]))\n"
    "    result = engine.run(\"What is 2+2?\")\n"
    "\n"
    "    for event in engine.run_stream(\"What is 2+2?\"):\n"
    "        print(event.event_type)\n"
    "\n"
    "Runtime:\n"
    "    Construction acquires the process-lifetime TAOD runtime and raises\n"
    "    ``RuntimeError`` when the runtime reports a creation failure (in practice an\n"
    "    I/O-driver failure such as too many open files); a refused worker-thread spawn\n"
    "    still ends the interpreter (see ``try_shared_taod_runtime``).\n"
    "\n"
    "Raises:\n"
    "    TypeError: ``agent`` is neither an ``Agent`` nor an object whose ``rust_agent``\n"
    "        attribute is one; or ``llm_client`` is not an ``LlmClient``.\n"
    "    ValueError: ``governed=True``; or the governance-required posture is active over a\n"
    "        real client without ``ungoverned=True``.\n"
    "    RuntimeError: the shared runtime could not be created.";

constexpr const char kRunDoc[] =
    "Run the TAOD loop to completion (blocking).\n"
    "\n"
    "A fresh runner is created from the configured agent and runs until the LLM answers\n"
    "without tool calls or a limit is reached. Returns a dict with ``response``,\n"
    "``iterations``, ``tool_calls_made``, the token counts ``total_tokens``,\n"
    "``prompt_tokens`` and ``completion_tokens`` (summed over every model call of the run, as\n"
    "the provider reported them) and ``duration_ms``; raises ``RuntimeError`` if the loop fails.";

constexpr const char kRunStreamDoc[] =
    "Stream the TAOD loop execution as ``CallerEventWire`` events.\n"
    "\n"
    "Returns a ``CallerEventStream`` iterator yielding events in real time as the loop\n"
    "progresses; each ``__next__`` call blocks until the next event arrives. Event types:\n"
    "``text_delta``, ``tool_call_start``, ``tool_call_done``, ``iteration_start``, ``done``\n"
    "and ``error``.\n"
    "\n"
    "The stream is single-use: each call creates a fresh runner.";

constexpr const char kIsGovernedDoc[] =
    "Whether this engine governs its egress. ALWAYS `False`: `DelegateEngine`\n"
    "has no egress interceptor. ``governed=True`` is refused fail-closed at construction\n"
    "(use ``verided.GovernedAgentRuntime``), and this getter never reports ``True`` while\n"
    "egress is ungoverned.";

// Python's `warnings.warn(text, DeprecationWarning)`; false with the error pending.
bool delegate_warn_deprecated() {
  // The module and its `warn` attribute are looked up at every call, so a replacement installed
  // from Python, such as a test's recorder, is the one that gets called.
  PyRef warnings = PyRef::steal(PyImport_ImportModule("warnings"));
  if (!warnings) return false;
  PyRef warn = PyRef::steal(PyObject_GetAttrString(warnings.get(), "warn"));
  if (!warn) return false;
  PyRef text = PyRef::steal(PyUnicode_FromString(kDeprecation));
  if (!text) return false;
  // The trailing nullptr ends the variable argument list and must stay last. The call yields null
  // when a warning filter turns the deprecation into an exception, and that exception is then left
  // pending for the caller.
  PyRef done = PyRef::steal(PyObject_CallFunctionObjArgs(warn.get(), text.get(), PyExc_DeprecationWarning, nullptr));
  return static_cast<bool>(done);
}

// The checks run in a fixed order that decides which error a caller sees. The warning comes first,
// so even a refused construction warns, and under an "error" filter the DeprecationWarning
// replaces every later message. With `governed=True` and a wrong agent object the governed refusal
// wins, because the agent is resolved after it.
std::expected<PyDelegateEngine, ErrorValue> make_engine(PyRef agent, const PyLlmClient& llm_client, bool governed,
                                                        std::optional<bool> ungoverned) {
  if (!delegate_warn_deprecated()) return std::unexpected(pending_error());
  if (governed) return std::unexpected(value_error(kGovernedRefusal));
  auto resolved = resolve_agent(agent.get(), "DelegateEngine");
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  // A client without a core counts as a real one, so it gets no exemption as a mock.
  const bool is_mock = llm_client.core && llm_client.core->mock() != nullptr;
  // An `ungoverned` that was not given is treated like False: only an explicit True counts as the
  // caller's consent to a bare client.
  if (auto allowed = refuse_bare_client(ungoverned.value_or(false), false, is_mock, kDelegateSite); !allowed)
    return std::unexpected(std::move(allowed.error()));
  // Acquired last, so arguments that are refused never cause the shared runtime to be requested.
  auto runtime = shared_runtime::taod();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // The initializers follow the field order of `PyDelegateEngine`. The client core is shared with
  // the Python client object, not taken from it.
  return PyDelegateEngine{std::move(*resolved), llm_client.core, std::move(*runtime)};
}

// A fresh executor runner from the agent's configuration as it is now, over the engine's
// client and the agent's tools, with no interceptor.
std::expected<executor::TaodRunner, ErrorValue> engine_runner(const PyDelegateEngine& self) {
  // `agent` and `settings` below are references into the borrowed object, so the loader must stay
  // in scope until the last setting has been copied into the configuration.
  SharedRefLoader<PyAgent> borrowed;
  if (!borrowed.load(self.agent.get())) return std::unexpected(pending_error());
  const auto& agent = *borrowed.get().agent;
  const auto& settings = agent.config();
  executor::TaodConfig config;
  // The model the agent resolved (its config or the variable it names), as Agent.run uses.
  config.model = agent.model();
  config.system_prompt = settings.system_prompt;
  config.max_iterations = settings.max_iterations;
  config.temperature = settings.temperature;
  config.max_tokens = settings.max_tokens;
  config.response_format = ::verided::pellix::agents::answer_format(agent);
  // The budget is made here, for this runner, and not once per engine.
  config.timeout = executor::RunBudget::from_secs(kDelegateTimeoutSecs);
  // An agent may have no registry at all; the runner is then given an empty one, so it never
  // receives a null pointer for its tools.
  std::shared_ptr<const ::verided::pellix::agent::ToolRegistry> tools = agent.tools();
  if (!tools) tools = std::make_shared<const ::verided::pellix::agent::ToolRegistry>();
  // The session memory is new for each runner, so nothing said in one run is carried into the next
  // one on the same engine.
  return executor::TaodRunner(std::move(config), self.llm_client, std::move(tools),
                              std::make_shared<::verided::pellix::memory::SessionMemory>());
}

// Returns shared ownership of the native agent, which stays valid after the borrow ends with this
// function. On a failed borrow the result is null and the Python error is left pending, so callers
// must turn null into `pending_error()`.
std::shared_ptr<const ::verided::pellix::agents::Agent> engine_agent(const PyDelegateEngine& self) {
  SharedRefLoader<PyAgent> borrowed;
  if (!borrowed.load(self.agent.get())) return nullptr;
  return borrowed.get().agent;
}

// The settings are copied into the runner before the loop starts, so a change to the agent shows
// up in the next call and not in a run already under way.
std::expected<PyRef, ErrorValue> engine_run(const PyDelegateEngine& self, std::string prompt) {
  auto runner = engine_runner(self);
  if (!runner) return std::unexpected(std::move(runner.error()));
  auto agent = engine_agent(self);
  if (!agent) return std::unexpected(pending_error());
  // A reference of its own keeps the runtime alive for the whole blocking call, whatever happens
  // to the engine object meanwhile.
  std::shared_ptr<async::Runtime> runtime = self.runtime;
  return run_to_result_dict(*runtime, std::move(*runner), std::move(prompt), "DelegateEngine run failed: ",
                            std::move(agent));
}

// The agent is fetched before the runner because the schema check needs it: an agent whose answer
// schema rules out streaming is refused before a runner is built or a stream started.
std::expected<PyRef, ErrorValue> engine_run_stream(const PyDelegateEngine& self, std::string prompt) {
  auto agent = engine_agent(self);
  if (!agent) return std::unexpected(pending_error());
  if (auto refused = refuse_schema_stream(*agent, "DelegateEngine.run_stream"); !refused)
    return std::unexpected(std::move(refused.error()));
  auto runner = engine_runner(self);
  if (!runner) return std::unexpected(std::move(runner.error()));
  // The stream gets the shared runtime pointer, not a plain reference as in `engine_run`, because
  // it goes on being read after this function has returned. A null stream means a Python error is
  // pending.
  PyRef stream = start_caller_event_stream(self.runtime, std::move(*runner), std::move(prompt));
  if (!stream) return std::unexpected(pending_error());
  return stream;
}

// Reads the same `model()` that `engine_runner` puts in the configuration, so the getter names the
// model the next run would use.
std::expected<std::string, ErrorValue> engine_model(const PyDelegateEngine& self) {
  SharedRefLoader<PyAgent> borrowed;
  if (!borrowed.load(self.agent.get())) return std::unexpected(pending_error());
  return borrowed.get().agent->model();
}

// Constant by design: the constructor refuses `governed=True` and `engine_runner` passes no
// interceptor, so there is no state that could make this true.
bool engine_is_governed(const PyDelegateEngine&) { return false; }

// A repr should not fail over a borrow conflict, so the model falls back to `<unknown>`. The
// pending error has to be cleared then, because returning a string with an exception still set
// breaks the Python C API's calling rule.
std::string engine_repr(const PyDelegateEngine& self) {
  SharedRefLoader<PyAgent> borrowed;
  std::string model = "<unknown>";
  if (borrowed.load(self.agent.get()))
    model = borrowed.get().agent->model();
  else
    PyErr_Clear();
  return fmt::format("DelegateEngine(model={}, governed=false)", tf::string_debug(model));
}

}  // namespace
}  // namespace delegate_ops

}  // namespace verided::py::pellix

namespace verided::py {

ClassDef<pellix::PyDelegateEngine> PyClass<pellix::PyDelegateEngine>::define() {
  using namespace pellix;
  using namespace pellix::delegate_ops;  // NOLINT: scoped to this definition
  // `ungoverned` defaults to None and `governed` to False, so a plain `DelegateEngine(agent,
  // client)` passes the governed check and leaves the decision to the bare-client check.
  return ClassDef<PyDelegateEngine>("DelegateEngine", kEngineDoc)
      .constructor<&make_engine>({"agent", "llm_client", arg("governed", false), arg("ungoverned", none)})
      .method<&engine_run>("run", kRunDoc, {"prompt"})
      .method<&engine_run_stream>("run_stream", kRunStreamDoc, {"prompt"})
      .getter<&engine_model>("model", "The model name from the underlying agent.")
      .getter<&engine_is_governed>("is_governed", kIsGovernedDoc)
      .repr<&engine_repr>();
}

}  // namespace verided::py
