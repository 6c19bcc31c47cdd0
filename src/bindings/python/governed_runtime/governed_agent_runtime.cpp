// GovernedAgentRuntime: the refusals of governed inputs, the composition with an identity of
// its own, fail-closed runs and the posture texts.
#include "bindings/python/governed_runtime/governed_agent_runtime.hpp"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/frame/dict_builder.hpp"
#include "bindings/python/governed_runtime/governed_runtime_exceptions.hpp"
#include "bindings/python/pellix/agent.hpp"
#include "bindings/python/pellix/llm_client.hpp"
#include "bindings/python/workflow/workflow_classes.hpp"
#include "core/text_forms.hpp"
#include "governance/enums.hpp"
#include "pellix/memory/session.hpp"

namespace verided::py::governed_runtime {

namespace native = ::verided::governed_runtime;
namespace executor = ::verided::pellix::executor;
namespace tf = core::text_forms;

namespace governed_ops {
namespace {

// The time budget, in seconds, of the runner each runtime is composed with: two minutes. It is
// fixed here and is not taken from the agent's configuration.
constexpr std::uint64_t kGovernedLoopSecs = 120;

constexpr const char kRuntimeDoc[] =
    "Runs an ``Agent`` under a governance spine with a fail-closed egress interceptor.\n"
    "\n"
    "Composition mints an ephemeral trust identity: a fresh chain-owner key, a self-rooted\n"
    "genesis verified against it, a Delegate spine with its own audit chain, and one\n"
    "interceptor (\"governed_egress_interceptor\") installed on a fresh TAOD runner as the\n"
    "single verdict authority. Every LLM call and tool call of the loop is adjudicated\n"
    "first; a held or denied effect does not execute and ``run`` raises\n"
    "``GovernedEgressDenied``. The decision records go to the spine's audit chain.\n"
    "\n"
    "The ``Agent`` and the ``LlmClient`` must be un-governed: one built with its own\n"
    "(governance, role_address) pair is refused with ``GovernedRuntimeError``, because its\n"
    "engine would never be consulted for this runtime's egress.\n"
    "\n"
    "A freshly composed runtime stands at the lowest posture, ``pseudo_agent``, at which\n"
    "every egress is held, so its first ``run`` is refused before any request leaves the\n"
    "process. No operation of this class raises the posture; the interceptor may lower the\n"
    "egress posture (``egress_posture``) after a failed attestation. Memory is not recorded\n"
    "(``memory_mode`` is \"unrecorded:binding_has_no_port\").\n"
    "\n"
    "Example::\n"
    "\n"
    "    rt = GovernedAgentRuntime(Agent(AgentConfig(model=\"mock\"), llm_client=client), client)\n"
    "    rt.posture()        # \"pseudo_agent\"\n"
    "    rt.run(\"hello\")     # raises GovernedEgressDenied";

constexpr const char kRunDoc[] =
    "Run the governed TAOD loop to completion (blocking).\n"
    "\n"
    "Returns a dict with ``response``, ``iterations``, ``tool_calls_made`` and\n"
    "``duration_ms``. Raises ``GovernedEgressDenied`` when an egress is held or denied and\n"
    "``GovernedRuntimeError`` for any other failure of the loop.";

constexpr const char kPostureDoc[] = "The spine posture, e.g. \"pseudo_agent\".";
constexpr const char kEgressPostureDoc[] =
    "The tighter of the interceptor's egress posture and the spine posture.";
constexpr const char kMemoryModeDoc[] =
    "How the runtime records memory: \"unrecorded:<reason>\" or \"observed\".";

constexpr std::string_view kSchemaAgent =
    "GovernedAgentRuntime cannot hold the agent's output_schema: its governed loop does not check or correct the "
    "answer against a schema; run a schema agent with Agent.run, or build the Agent without output_schema";
constexpr std::string_view kAgentGoverned =
    "agent already carries a governance interceptor: a GovernedAgentRuntime installs its OWN sole spine egress "
    "interceptor as the single verdict authority \u2014 pass an un-governed Agent, refused fail-closed so a second "
    "verdict authority cannot govern the same runtime. Remedy: construct the Agent WITHOUT the (governance, "
    "role_address) pair. Your engine was NOT going to adjudicate this runtime's egress: the spine interceptor "
    "adjudicates against the Delegate effective envelope, a different authority, so the pair is refused here instead "
    "of being silently dropped.";

constexpr std::string_view kClientGoverned =
    "llm_client already carries a governance interceptor: a GovernedAgentRuntime installs its OWN sole spine egress "
    "interceptor as the single verdict authority \u2014 pass an un-governed LlmClient, refused fail-closed so a "
    "second verdict authority cannot govern the same runtime. Remedy: construct the LlmClient WITHOUT the "
    "(governance, role_address) pair. That pair governs the client's DIRECT calls (embed / vision / audio / "
    "structured output); this runtime's TAOD egress is adjudicated by the spine, so your engine would never have "
    "been consulted here.";

// Composition refusals and run failures other than a blocked egress all go through this helper, so
// Python callers see one exception type for them. A blocked egress has its own type, chosen in
// `run_failure`.
ErrorValue governed_failure(std::string message) { return custom_error(kGovernedRuntimeError, std::move(message)); }

// The bare runner of the agent's configuration over the client's core and the agent's
// tools, with a memory of its own.
executor::TaodRunner governed_runner(const pellix::PyAgent& agent, const pellix::PyLlmClient& client) {
  // Only settings, the resolved model and the tools are taken from the agent. The LLM calls go
  // through the core of the client passed beside it, so that client decides where the requests go.
  const auto& settings = agent.agent->config();
  executor::TaodConfig config;
  // The model the agent resolved (its config or the variable it names), as Agent.run uses.
  config.model = agent.agent->model();
  config.system_prompt = settings.system_prompt;
  config.temperature = settings.temperature;
  config.max_tokens = settings.max_tokens;
  config.max_iterations = settings.max_iterations;
  // The loop's limit comes from the constant above, while the iteration and token limits just set
  // are the agent's own.
  config.timeout = executor::RunBudget::from_secs(kGovernedLoopSecs);
  std::shared_ptr<const ::verided::pellix::agent::ToolRegistry> tools = agent.agent->tools();
  // An agent without tools may hand over a null registry. An empty one takes its place, so the
  // runner is given a real registry in both cases.
  if (!tools) tools = std::make_shared<const ::verided::pellix::agent::ToolRegistry>();
  return executor::TaodRunner(std::move(config), client.core, std::move(tools),
                              std::make_shared<::verided::pellix::memory::SessionMemory>());
}

// Refuses unsuitable inputs first, then creates the async runtime, then mints the governed
// runtime. With this order a refused agent or client costs no runtime and no minted identity. Each
// step returns its failure as a `GovernedRuntimeError`, and the Python object is put together only
// after all of them have succeeded.
std::expected<PyGovernedAgentRuntime, ErrorValue> make_governed(const pellix::PyAgent& agent,
                                                                const pellix::PyLlmClient& llm_client,
                                                                std::string spec_version) {
  // Agent and client are tested separately because either can carry an engine of its own. An
  // ungoverned agent paired with a governed client passes this test and is stopped by the one on
  // `llm_client.interceptor`.
  if (agent.own_governance) return std::unexpected(governed_failure(std::string(kAgentGoverned)));
  // Its loop answers under the spine's interceptor alone; no correction step there checks an
  // answer against a schema, so the schema would be dropped without a word.
  if (agent.agent->structured_output()) return std::unexpected(governed_failure(std::string(kSchemaAgent)));
  if (llm_client.interceptor) return std::unexpected(governed_failure(std::string(kClientGoverned)));
  auto runtime = workflow::new_object_runtime();
  if (!runtime) return std::unexpected(governed_failure(std::move(runtime.error().message)));
  // The guard takes ownership before minting, so if minting fails, the early return destroys the
  // runtime through the guard.
  GuardedRuntime guarded = GuardedRuntime::wrap(std::move(*runtime));
  auto minted = native::mint_governed_runtime(std::move(spec_version), governed_runner(agent, llm_client));
  if (!minted) return std::unexpected(governed_failure(std::move(minted.error())));
  // The governed runtime is held by shared pointer so that a run in progress can own it together
  // with the Python object.
  return PyGovernedAgentRuntime{std::make_shared<native::GovernedRuntime>(std::move(*minted)), std::move(guarded)};
}

// Both parameters are taken by value and so live in the coroutine frame. The copied shared pointer
// keeps the governed runtime alive until the run ends, whatever happens to the Python object; a
// reference parameter would give no such hold.
async::Task<Result<executor::TaodResult, ::verided::pellix::llm::AgentError>> governed_blocking_run(
    std::shared_ptr<native::GovernedRuntime> governed, std::string prompt) {
  // The inner task is a named local of this frame, so it exists for the whole of the await that
  // follows.
  auto running = governed->run(std::move(prompt));
  co_return co_await std::move(running);
}

// Chooses the Python exception for a failed loop from the error's kind. `HookBlocked` becomes
// `GovernedEgressDenied`, with a message such as "governed egress denied fail-closed: held" for an
// error whose message is "held". Every other kind becomes `GovernedRuntimeError`, using the
// error's full text form.
ErrorValue run_failure(const ::verided::pellix::llm::AgentError& error) {
  using Kind = ::verided::pellix::llm::AgentError::Kind;
  // Callers tell a refused effect from a broken run by the exception type alone, so this test has
  // to come before the general case.
  if (error.kind() == Kind::HookBlocked)
    return custom_error(kGovernedEgressDenied, "governed egress denied fail-closed: " + error.message());
  return governed_failure("governed run failed: " + error.to_string());
}

// Builds the Python dict for a finished run. A null result means that a Python exception is
// pending, which the caller has to check.
PyRef run_result_dict(const executor::TaodResult& result) {
  // The cast cuts off fractions, so 1.9 ms is reported as 1. The value stays signed here so that a
  // negative duration can be set to 0 below; converting -1 straight to the unsigned type would
  // report 18446744073709551615.
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(result.elapsed).count();
  return DictBuilder()
      .add("response", result.final_response)
      .add("iterations", result.iterations)
      .add("tool_calls_made", result.tool_calls)
      .add("duration_ms", static_cast<std::uint64_t>(elapsed < 0 ? 0 : elapsed))
      .add("finish_reason", std::string(::verided::pellix::llm::to_string(result.finish_reason)))
      .finish();
}

// Runs one prompt and blocks the calling Python thread until the loop has ended. Failures come
// from three places: access to the runtime, the loop itself and the building of the result dict.
// All three leave as an `ErrorValue`.
std::expected<PyRef, ErrorValue> governed_run(PyGovernedAgentRuntime& self, std::string prompt) {
  // Access can be refused, and that error is passed on unchanged, before any task is created. The
  // access object is a local, so it is held until this function returns.
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // The first star opens the expected and the second the access object inside it. `self.governed`
  // is copied into the task, not moved, so the same Python object can run again.
  auto result = block_on(**runtime, governed_blocking_run(self.governed, std::move(prompt)));
  if (!result) return std::unexpected(run_failure(result.error()));
  PyRef dict = run_result_dict(*result);
  // The exception already pending in Python is turned into the error value, so that a failed dict
  // leaves by the same path as a failed run.
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

// The posture is asked of the governed runtime on each call and not cached here. The name is
// copied into a string of its own for the conversion to Python.
std::string governed_posture(const PyGovernedAgentRuntime& self) {
  return std::string(governance::posture_name(self.governed->posture()));
}
// Can differ from `posture` above, since the interceptor may have lowered its own egress posture
// while the spine's stayed as it was.
std::string governed_egress_posture(const PyGovernedAgentRuntime& self) {
  return std::string(governance::posture_name(self.governed->egress_posture()));
}
std::string governed_memory_mode(const PyGovernedAgentRuntime& self) {
  return native::memory_mode_text(self.governed->memory_mode());
}

// Goes through the same three functions that Python calls as methods, so the repr shows the same
// texts, each in debug string form.
std::string governed_repr(const PyGovernedAgentRuntime& self) {
  return fmt::format("GovernedAgentRuntime(posture={}, egress_posture={}, memory_mode={})",
                     tf::string_debug(governed_posture(self)), tf::string_debug(governed_egress_posture(self)),
                     tf::string_debug(governed_memory_mode(self)));
}

}  // namespace
}  // namespace governed_ops

}  // namespace verided::py::governed_runtime

namespace verided::py {

// Describes the Python class: its constructor, four methods and repr, each bound to a function
// above by address.
ClassDef<governed_runtime::PyGovernedAgentRuntime> PyClass<governed_runtime::PyGovernedAgentRuntime>::define() {
  using namespace governed_runtime;
  using namespace governed_runtime::governed_ops;  // NOLINT: scoped to this definition
  // Argument names match the parameters of `make_governed` by position, so reordering one list
  // means reordering the other. `agent` and `llm_client` have to be given; `spec_version` has a
  // default and is passed on to the minting step.
  return ClassDef<PyGovernedAgentRuntime>("GovernedAgentRuntime", kRuntimeDoc)
      .constructor<&make_governed>({"agent", "llm_client", arg("spec_version", "tessel-spec-1.0")})
      .method<&governed_run>("run", kRunDoc, {"prompt"})
      .method<&governed_posture>("posture", kPostureDoc)
      .method<&governed_egress_posture>("egress_posture", kEgressPostureDoc)
      .method<&governed_memory_mode>("memory_mode", kMemoryModeDoc)
      .repr<&governed_repr>();
}

}  // namespace verided::py
