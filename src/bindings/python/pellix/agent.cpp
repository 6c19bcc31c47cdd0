/*
 * Builds and runs AI agents for Python from a checked configuration, an LLM client and optional
 * tools, output schema and governance. Construction does the validation: arguments that contradict
 * each other are refused before a runtime or client is made, and the finished agent is then held
 * through a shared pointer. A run picks either the tool loop or a single completion, blocks on the
 * agent's own runtime and converts the result to a dict. `clone_inner` rebuilds an independent
 * agent from an existing one for other bindings, sharing its client and interceptor.
 */
#include "bindings/python/pellix/agent.hpp"
#include "bindings/python/frame/count_arg.hpp"
#include "bindings/python/pellix/tools.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/pellix/llm_client.hpp"
#include "bindings/python/pellix/shared_ops.hpp"
#include "bindings/python/workflow/workflow_classes.hpp"
#include "core/text_forms.hpp"

namespace verided::py::pellix {

namespace agents = ::verided::pellix::agents;
namespace llm = ::verided::pellix::llm;
namespace tf = core::text_forms;

namespace agent_ops {
namespace {

constexpr const char kConfigDoc[] =
    "Configuration for an AI agent.\n"
    "\n"
    "Args:\n"
    "    model: Model name (read from env var by default).\n"
    "    system_prompt: System prompt for the agent.\n"
    "    max_iterations: Maximum TAOD loop iterations (default: 10).\n"
    "    temperature: Sampling temperature (default: None, the provider default).\n"
    "    max_tokens: Maximum response tokens (default: None).\n"
    "\n"
    "Example::\n"
    "\n"
    "    config = AgentConfig(system_prompt=\"You are a helpful assistant\")\n"
    "    config = AgentConfig(model=\"mock\", max_iterations=5)";

constexpr const char kAgentDoc[] =
    "An AI agent with the Think-Act-Observe-Decide (TAOD) loop.\n"
    "\n"
    "Example::\n"
    "\n"
    "    config = AgentConfig(system_prompt=\"You are a helpful assistant\")\n"
    "    client = LlmClient()\n"
    "    agent = Agent(config, llm_client=client)\n"
    "    result = agent.run(\"What is 2+2?\")\n"
    "    print(result[\"response\"])\n"
    "\n"
    "Governance:\n"
    "    By default the agent is built with no ``OutboundEffectInterceptor`` and makes no\n"
    "    governance claim. Passing both ``governance`` (a ``ZarnGovernanceEngine``) and\n"
    "    ``role_address`` attaches a fail-closed ``GovernanceInterceptor`` that gates every\n"
    "    LLM and tool egress of the agent against that engine; supplying only one of the pair\n"
    "    raises ``ValueError``. A ``StreamingAgent`` that wraps this agent inherits the\n"
    "    interceptor. For non-optional governed egress use ``verided.GovernedAgentRuntime``,\n"
    "    a different class.";

// The two modes described here correspond to the branch in `agent_run`, so the text and that
// branch must be changed together.
constexpr const char kRunDoc[] =
    "Run the agent on `input` and return a dict with the keys ``response``, ``iterations``,\n"
    "``tool_calls_made``, ``total_tokens``, ``prompt_tokens``, ``completion_tokens``,\n"
    "``duration_ms``, ``session_id`` and ``tool_names_invoked``.\n"
    "\n"
    "With a scoped ``ToolRegistry`` the call drives the agentic tool-execution loop: requested\n"
    "tool calls are executed against the registry, calls outside the registered set are\n"
    "refused at run time, and ``tool_names_invoked`` records each attempt. Without one,\n"
    "``run()`` is a single-shot completion.";

// Explains to Python users why they get names and not a registry; `agent_tool_names` builds a new
// list on each call.
constexpr const char kToolNamesDoc[] =
    "The names of every registered tool, sorted.\n"
    "\n"
    "A read-only snapshot, a ``list[str]`` and not a ``ToolRegistry``: a registry handed back\n"
    "would invite mutating a copy that leaves the agent's own tool set unchanged. Use\n"
    "``register_tool`` to add one.";

// ---- AgentConfig

std::expected<PyAgentConfig, ErrorValue> make_config(std::optional<std::string> model,
                                                     std::optional<std::string> system_prompt,
                                                     CountArg<std::uint32_t> max_iterations,
                                                     std::optional<AmountArg> temperature,
                                                     std::optional<CountArg<std::uint32_t>> max_tokens) {
  // Both limits are checked before the configuration object is filled in, so a rejected value
  // raises from the constructor and no half-built configuration can reach an agent. If both are
  // bad, the iteration limit is the one reported.
  auto iterations = iteration_limit_arg(max_iterations);
  if (!iterations) return std::unexpected(std::move(iterations.error()));
  auto sampling = temperature_arg(temperature);
  if (!sampling) return std::unexpected(std::move(sampling.error()));
  agents::AgentConfig config;
  config.model = std::move(model);
  config.system_prompt = std::move(system_prompt);
  config.max_iterations = *iterations;
  config.temperature = *sampling;
  config.max_tokens = max_tokens;
  // Set for every configuration made from Python; there is no constructor argument or getter for
  // it.
  config.memory_enabled = true;
  return PyAgentConfig{std::move(config)};
}

// The getters return copies of what the constructor stored, so a model that was not given reads as
// None here even though an agent built from the configuration reports a model name.
std::optional<std::string> config_model(const PyAgentConfig& c) { return c.config.model; }
std::optional<std::string> config_system_prompt(const PyAgentConfig& c) { return c.config.system_prompt; }
std::uint64_t config_max_iterations(const PyAgentConfig& c) { return c.config.max_iterations; }
std::optional<double> config_temperature(const PyAgentConfig& c) { return c.config.temperature; }
// Widens the value for Python while keeping None distinct from a number, which a plain integer
// return could not do.
std::optional<std::uint64_t> config_max_tokens(const PyAgentConfig& c) {
  if (!c.config.max_tokens) return std::nullopt;
  return *c.config.max_tokens;
}

// Keeps a missing value and an empty string apart in the repr: an empty string still goes through
// the quoting branch.
std::string optional_debug(const std::optional<std::string>& text) {
  return text ? tf::some_debug(tf::string_debug(*text)) : std::string(tf::kNoneDebug);
}

// Prints the system prompt in full, so the repr can be long and carries whatever text the prompt
// holds.
std::string config_repr(const PyAgentConfig& c) {
  const auto& config = c.config;
  return fmt::format(
      "AgentConfig(model={}, system_prompt={}, max_iterations={}, temperature={}, max_tokens={})",
      optional_debug(config.model), optional_debug(config.system_prompt), config.max_iterations,
      config.temperature ? tf::some_debug(tf::float_debug(*config.temperature)) : std::string(tf::kNoneDebug),
      config.max_tokens ? tf::some_debug(std::to_string(*config.max_tokens)) : std::string(tf::kNoneDebug));
}

// ---- Agent

std::expected<PyAgent, ErrorValue> make_agent(const PyAgentConfig& config, std::optional<PyLlmClient> llm_client,
                                              std::optional<PyRef> output_schema, std::optional<PyToolRegistry> tools,
                                              std::optional<GovernanceArg> governance,
                                              std::optional<std::string> role_address,
                                              std::optional<bool> ungoverned) {
  // Yields an error, a null interceptor when no governance was asked for, or a ready interceptor.
  // The code below therefore tests `interceptor` for success and `*interceptor` for presence.
  auto interceptor = parse_governance_args(governance ? governance->engine : nullptr, role_address);
  if (!interceptor) return std::unexpected(std::move(interceptor.error()));
  // None and False mean the same here: only an explicit True opts out.
  const bool opted_out = ungoverned.value_or(false);
  // Opting out and asking for governance contradict each other, so the call is refused instead of
  // letting one silently win. The check covers only this agent's own pair, not an interceptor
  // carried by the client.
  if (opted_out && *interceptor)
    return std::unexpected(value_error("cannot pass both ungoverned=True and a (governance, role_address) pair"));
  // Consulted only when no client was passed and the agent would have to build one from the
  // environment. It stands before the runtime and client are created, so a refusal leaves nothing
  // to undo.
  if (!llm_client)
    if (auto allowed = refuse_bare_client(opted_out, *interceptor != nullptr, false, kClientSite); !allowed)
      return std::unexpected(std::move(allowed.error()));
  auto runtime = workflow::new_object_runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  GuardedRuntime guarded = GuardedRuntime::wrap(std::move(*runtime));

  std::shared_ptr<const llm::LlmClient> client;
  if (llm_client) {
    // Shares the core of the Python client object instead of copying it, so both keep it alive.
    client = llm_client->core;
  } else {
    // Without a client argument one is built from the environment, and a failure there stops
    // construction with the converted error.
    auto built = checked_env_client();
    if (!built) return std::unexpected(from_env_failure(built.error()));
    client = std::make_shared<const llm::LlmClient>(std::move(*built));
  }
  // The agent is created over an empty placeholder client and then bound to the shared
  // core, so that it talks through the very core the Python client object holds.
  auto created = agents::Agent::create(config.config, llm::LlmClient());
  if (!created) return std::unexpected(runtime_error("failed to create agent: " + created.error().to_string()));
  agents::Agent agent = std::move(*created);
  // Passes a copy of the pointer, because `client` is needed once more when the finished `PyAgent`
  // is assembled.
  agent.set_client(client);
  if (output_schema) {
    // A schema that cannot be converted leaves a Python exception pending, which is passed on
    // unchanged.
    auto schema = json_schema_from_py(output_schema->get());
    if (!schema) return std::unexpected(pending_error());
    // The `with_` functions are called on an rvalue and return the agent, so the result must be
    // assigned back; `agent` would otherwise be left moved from.
    agent = std::move(agent).with_output_schema(std::move(*schema));
  }
  // The agent keeps a copy: later registrations on the Python registry do not reach it.
  if (tools) agent = std::move(agent).with_tools(std::move(tools->registry));
  // Read before the interceptor is moved into the agent, since the move empties the pointer and
  // the answer would then be false. It is true only for a pair given to this agent, not for an
  // interceptor taken over from the client.
  const bool own_governance = *interceptor != nullptr;
  // The agent's own pair takes precedence, and the client's interceptor is the fallback. That
  // fallback also applies with ungoverned=True, so opting out does not remove governance that the
  // client brings along. With neither, the agent has no interceptor.
  if (*interceptor)
    agent.set_interceptor(std::move(*interceptor));
  else if (llm_client && llm_client->interceptor)
    agent.set_interceptor(llm_client->interceptor);
  return PyAgent{std::make_shared<agents::Agent>(std::move(agent)), std::move(client), std::move(guarded),
                 own_governance};
}

// Holds the agent through a shared pointer in the coroutine frame, so the agent outlives the run
// even if the Python object is released. `tool_loop` does the same.
async::Task<Result<agents::AgentResult, agents::AgentError>> single_shot(std::shared_ptr<const agents::Agent> agent,
                                                                         std::string input) {
  auto running = agent->run(std::move(input));
  co_return co_await std::move(running);
}

async::Task<Result<executor::TaodResult, agents::AgentError>> tool_loop(std::shared_ptr<const agents::Agent> agent,
                                                                        std::string input) {
  auto running = agent->run_tool_loop(std::move(input));
  co_return co_await std::move(running);
}

// Shared by both run modes, so a caller sees the same prefix whichever one failed.
ErrorValue run_failure(const agents::AgentError& error) { return runtime_error("agent run failed: " + error.to_string()); }

// The two modes return different result types, hence two branches with a converter each, though
// both hand Python a dict. A failed run raises a runtime error, while a failed conversion passes
// on the pending Python exception.
std::expected<PyRef, ErrorValue> agent_run(const PyAgent& self, std::string input) {
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  std::shared_ptr<const agents::Agent> agent = self.agent;
  // An agent given an empty registry counts as having no tools and takes the single completion
  // path. This must be worked out before `agent` is moved into either coroutine.
  const bool with_tools = agent->tools() && agent->tools()->size() > 0;
  if (with_tools) {
    auto result = block_on(**runtime, tool_loop(std::move(agent), std::move(input)));
    if (!result) return std::unexpected(run_failure(result.error()));
    PyRef dict = tool_loop_result_to_py(*result);
    if (!dict) return std::unexpected(pending_error());
    return dict;
  }
  auto result = block_on(**runtime, single_shot(std::move(agent), std::move(input)));
  if (!result) return std::unexpected(run_failure(result.error()));
  PyRef dict = agent_result_to_py(*result);
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

// Asks the agent and not the configuration, so it has an answer even when the configuration left
// the model unset.
std::string agent_model(const PyAgent& self) { return self.agent->model(); }

// Gives an empty list both for an agent without a registry and for one whose registry is empty.
std::vector<std::string> agent_tool_names(const PyAgent& self) {
  std::vector<std::string> names;
  if (self.agent->tools())
    for (const auto& tool : self.agent->tools()->list_tools()) names.push_back(tool.name);
  // The comparison is by character code, so uppercase names come before lowercase ones: "Zip"
  // sorts ahead of "add".
  std::sort(names.begin(), names.end());
  return names;
}

std::string agent_repr(const PyAgent& self) {
  return fmt::format("Agent(model={})", tf::string_debug(self.agent->model()));
}

}  // namespace
}  // namespace agent_ops

// Makes a second agent by creating one from the same configuration and carrying the attached parts
// over one at a time. Nothing is copied implicitly: a part added to the agent class later has to
// be added here as well, or clones will lack it. The result is const, so holders can run it but
// not reconfigure it.
Result<std::shared_ptr<const agents::Agent>, agents::AgentError> clone_inner(const PyAgent& source) {
  const agents::Agent& original = *source.agent;
  auto created = agents::Agent::create(original.config(), llm::LlmClient());
  if (!created) return unexpected(std::move(created.error()));
  agents::Agent copy = std::move(*created);
  copy.set_client(original.client());
  // The registry is copied, so the clone keeps the tool set of this moment. The null test is
  // needed because the pointer is dereferenced, as it is for the structured output below.
  if (original.tools()) copy = std::move(copy).with_tools(::verided::pellix::agent::ToolRegistry(*original.tools()));
  if (original.structured_output()) copy = std::move(copy).with_structured_output(*original.structured_output());
  // Carrying the interceptor over keeps the clone under the same governance as its source. It and
  // the three values after it are passed on as they are, without a presence test.
  copy.set_interceptor(original.interceptor());
  copy.set_recall_hook(original.recall_hook());
  copy.set_tool_source(original.tool_source());
  copy.set_attachment(original.attachment());
  return std::make_shared<const agents::Agent>(std::move(copy));
}

}  // namespace verided::py::pellix

namespace verided::py {

// The default of 10 for `max_iterations` is set here and not in `make_config`, and it passes
// through the same check as a value from the caller.
ClassDef<pellix::PyAgentConfig> PyClass<pellix::PyAgentConfig>::define() {
  using namespace pellix;
  using namespace pellix::agent_ops;  // NOLINT: scoped to this definition
  return ClassDef<PyAgentConfig>("AgentConfig", kConfigDoc)
      .constructor<&make_config>({arg("model", none), arg("system_prompt", none), arg("max_iterations", 10),
                                  arg("temperature", none), arg("max_tokens", none)})
      .getter<&config_model>("model", "The model name (if set directly).")
      .getter<&config_system_prompt>("system_prompt", "The system prompt.")
      .getter<&config_max_iterations>("max_iterations", "Maximum TAOD loop iterations.")
      .getter<&config_temperature>("temperature",
                                   "Sampling temperature, or `None` for the provider default.\n"
                                   "\n"
                                   "The constructor always accepted and stored this value; the getter exists so\n"
                                   "that a caller can verify what the configuration carries.")
      .getter<&config_max_tokens>("max_tokens",
                                  "Maximum response tokens, or `None` for no limit.\n"
                                  "\n"
                                  "See the note on `temperature`.")
      .repr<&config_repr>()
      .subclassable();
}

// Only `config` is required. The order of the names must match the parameters of `make_agent`,
// because each default is tied to its position. Python classes may derive from this one.
ClassDef<pellix::PyAgent> PyClass<pellix::PyAgent>::define() {
  using namespace pellix;
  using namespace pellix::agent_ops;  // NOLINT: scoped to this definition
  return ClassDef<PyAgent>("Agent", kAgentDoc)
      .constructor<&make_agent>({"config", arg("llm_client", none), arg("output_schema", none), arg("tools", none),
                                 arg("governance", none), arg("role_address", none), arg("ungoverned", none)})
      .method<&agent_run>("run", kRunDoc, {"input"})
      .getter<&agent_model>("model", "Get the agent's model name.")
      .getter<&agent_tool_names>("tool_names", kToolNamesDoc)
      .repr<&agent_repr>()
      .subclassable();
}

}  // namespace verided::py
