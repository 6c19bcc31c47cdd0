/*
 * Exposes the agent layer's builder, and the agents it makes, to Python as two classes.
 * make_builder checks the governance arguments, then joins the client's core, a tool registry, an
 * optional per-spec provider and the client's own interceptor into a native builder, and pairs it
 * with a new runtime. build hands a spec to that native builder and gives the resulting agent a
 * share of the same runtime, on which run later drives it to completion. Failures travel back as
 * error values, and the two define functions at the end bind the functions to their Python names.
 */
#include "bindings/python/pellix/agent_builder.hpp"

#include <optional>
#include <string>
#include <utility>

#include "bindings/python/frame/block_on.hpp"
#include "bindings/python/pellix/llm_client.hpp"
#include "bindings/python/pellix/shared_ops.hpp"
#include "bindings/python/pellix/tool_execution.hpp"
#include "bindings/python/plan/plan_graph.hpp"
#include "bindings/python/workflow/workflow_classes.hpp"
#include "core/text_forms.hpp"
#include "pellix/agents/agent_engine/factory_run.hpp"
#include "pellix/agents/agent_engine/governance_interceptor_provider.hpp"

namespace verided::py::pellix {

namespace agent = ::verided::pellix::agent;
namespace agents = ::verided::pellix::agents;

namespace agent_builder_ops {
namespace {

// Site name passed to refuse_bare_client. The conflict message in make_builder spells the same
// text out itself, so renaming the class means changing both, along with the name given in define.
constexpr std::string_view kBuilderSite = "LlmAgentBuilder(...)";

constexpr const char kBuilderDoc[] =
    "Builds real LLM-backed agents from an ``AgentSpec`` — the Python surface for\n"
    "the L3 factory's governance seam.\n"
    "\n"
    "Args:\n"
    "    llm_client: The ``LlmClient`` every built agent egresses through.\n"
    "    tools: Optional ``ToolRegistry`` scoping the callable tool set. A spec's\n"
    "        ``tool_ids`` further narrows it (an empty ``tool_ids`` means no\n"
    "        tools).\n"
    "    governance: Optional ``ZarnGovernanceEngine``. When supplied, EVERY agent\n"
    "        this builder produces gates every outbound effect fail-closed under\n"
    "        its OWN spec's role address, read from\n"
    "        ``spec.metadata[\"role_address\"]``. A spec without that key FAILS to\n"
    "        build rather than producing an ungoverned agent.\n"
    "    ungoverned: Pass ``True`` to explicitly opt a builder out of governance\n"
    "        under the ``VERIDED_GOVERNANCE_REQUIRED`` posture. Contradicts\n"
    "        ``governance``.\n"
    "\n"
    "There is no ``role_address`` parameter: one builder builds many agents from\n"
    "many specs, and each agent is governed under the address its own spec carries.\n"
    "Without ``governance``, agents built over a governed ``LlmClient`` keep that\n"
    "client's governance.\n"
    "\n"
    "Example::\n"
    "\n"
    "    spec = AgentSpec(\"reviewer-1\", \"Code Reviewer\",\n"
    "                     metadata={\"role_address\": \"D1-R1-T1\", \"model\": \"gpt-4o\"})\n"
    "    builder = LlmAgentBuilder(LlmClient.from_env(), governance=engine)\n"
    "    agent = builder.build(spec)\n"
    "    result = agent.run(\"Review this change\")";

constexpr const char kBuildDoc[] =
    "Builds a runnable agent from ``spec``.\n"
    "\n"
    "Args:\n"
    "    spec: The ``AgentSpec`` to build from. When this builder is governed,\n"
    "        the spec MUST carry ``metadata[\"role_address\"]``.\n"
    "\n"
    "Returns:\n"
    "    BuiltAgent: the runnable agent.\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: if the build fails — including the fail-closed refusal\n"
    "        when a governed builder is handed a spec with no role address.";

constexpr const char kIsGovernedDoc[] =
    "Whether this builder produces GOVERNED agents.\n"
    "\n"
    "``True`` when a governance engine was supplied.\n"
    "\n"
    "There is no builder-level interceptor to return: each agent's interceptor is\n"
    "derived from its own spec's role address when it is built.";

constexpr const char kBuiltAgentDoc[] =
    "A runnable agent produced by [`PyLlmAgentBuilder`]'s `build` method.\n"
    "\n"
    "It wraps the agent the factory hands back and offers only the ``name``,\n"
    "``description``, ``run`` surface.\n"
    "\n"
    "When the producing builder was governed, EVERY outbound effect of this agent\n"
    "is adjudicated fail-closed before it leaves — including the nested TAOD\n"
    "runner one call-graph hop deeper.";

constexpr const char kRunDoc[] =
    "Runs the agent against ``input`` and returns the result dict.\n"
    "\n"
    "Returns:\n"
    "    dict: response, iterations, tool_calls_made, total_tokens, prompt_tokens,\n"
    "    completion_tokens, duration_ms, session_id and tool_names_invoked.\n"
    "\n"
    "Raises:\n"
    "    RuntimeError: if the run fails. When the producing builder was\n"
    "        governed and the engine DENIES the egress, the refusal surfaces\n"
    "        here and the LLM is never reached.";

// Turns the Python arguments into a builder. Both refusals, the contradictory pair and
// refuse_bare_client, come before the registry and the runtime are made, so a refused call creates
// neither.
std::expected<PyLlmAgentBuilder, ErrorValue> make_builder(const PyLlmClient& llm_client,
                                                          std::optional<ToolRegistryArg> tools,
                                                          std::optional<GovernanceArg> governance,
                                                          std::optional<bool> ungoverned) {
  const bool opted_out = ungoverned.value_or(false);
  if (governance && opted_out)
    return std::unexpected(value_error("cannot pass both ungoverned=True and governance to LlmAgentBuilder(...)"));
  // Stays null without an engine. That null tells refuse_bare_client that no governance was given,
  // and tells the native builder that there is no provider.
  std::shared_ptr<const agents::InterceptorProvider> provider;
  if (governance) provider = std::make_shared<const agents::GovernanceInterceptorProvider>(governance->engine);
  // The core is tested first because mock() is called through it; a client object with no core
  // counts as not a mock.
  const bool is_mock = llm_client.core && llm_client.core->mock() != nullptr;
  // With no opt-out, no engine and a real client the three flags are all false. The decision
  // belongs to refuse_bare_client, and its error ends the construction.
  if (auto allowed = refuse_bare_client(opted_out, provider != nullptr, is_mock, kBuilderSite); !allowed)
    return std::unexpected(std::move(allowed.error()));
  // An omitted registry becomes a new empty one, so in that case the native builder gets an object
  // to read and not a null pointer.
  auto registry = tools ? std::move(tools->registry) : std::make_shared<const agent::ToolRegistry>();
  auto runtime = workflow::new_object_runtime();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  // The core is shared and not moved out, as llm_client is a const reference to an object Python
  // still holds. Its interceptor travels beside the provider, which lets a governed client's
  // checks reach agents of a builder that has no engine.
  return PyLlmAgentBuilder{
      agents::LlmAgentBuilder{llm_client.core, std::move(registry), std::move(provider), llm_client.interceptor},
      GuardedRuntime::wrap(std::move(*runtime))};
}

// Leaves the builder unchanged, so it can be called again with other specs. A refusal by the
// native builder keeps its text after the "agent build failed: " prefix.
std::expected<PyBuiltAgent, ErrorValue> build(const PyLlmAgentBuilder& self, const plan::PyAgentSpec& spec) {
  auto built = self.builder.build(spec.spec);
  if (!built) return std::unexpected(runtime_error("agent build failed: " + built.error().to_string()));
  // share() gives the agent its own holder of the builder's runtime, so the agent can still run
  // after the Python builder object is gone.
  return PyBuiltAgent{std::move(*built), self.runtime.share()};
}

bool is_governed(const PyLlmAgentBuilder& self) { return self.builder.is_governed(); }
std::string builder_repr(const PyLlmAgentBuilder& self) {
  return std::string("LlmAgentBuilder(is_governed=") + (self.builder.is_governed() ? "true" : "false") + ")";
}

std::string agent_name(const PyBuiltAgent& self) { return std::string(self.agent->name()); }
std::string agent_description(const PyBuiltAgent& self) { return std::string(self.agent->description()); }
std::string agent_repr(const PyBuiltAgent& self) {
  return "BuiltAgent(name=" + core::text_forms::string_debug(self.agent->name()) + ")";
}

std::expected<PyRef, ErrorValue> run(const PyBuiltAgent& self, std::string input) {
  auto runtime = self.runtime.access();
  if (!runtime) return std::unexpected(std::move(runtime.error()));
  auto result = block_on(**runtime, agents::run_shared_factory_agent(self.agent, std::move(input)));
  if (!result) return std::unexpected(runtime_error("agent run failed: " + result.error().to_string()));
  PyRef dict = agent_result_to_py(*result);
  // A null dict means the conversion has already raised in Python, so that exception is passed on
  // and not replaced by a new one.
  if (!dict) return std::unexpected(pending_error());
  return dict;
}

}  // namespace
}  // namespace agent_builder_ops

}  // namespace verided::py::pellix

namespace verided::py {

// The none defaults reach make_builder as empty optionals, so LlmAgentBuilder(client) means no
// tools, no engine and no opt-out.
ClassDef<pellix::PyLlmAgentBuilder> PyClass<pellix::PyLlmAgentBuilder>::define() {
  using namespace pellix::agent_builder_ops;
  return ClassDef<pellix::PyLlmAgentBuilder>("LlmAgentBuilder", kBuilderDoc)
      .constructor<&make_builder>(
          {"llm_client", arg("tools", none), arg("governance", none), arg("ungoverned", none)})
      .method<&build>("build", kBuildDoc, {"spec"})
      .getter<&is_governed>("is_governed", kIsGovernedDoc)
      .repr<&builder_repr>()
      .subclassable();
}

// Registers no constructor: in this code a BuiltAgent value comes from build, which supplies both
// the agent and the runtime that run relies on.
ClassDef<pellix::PyBuiltAgent> PyClass<pellix::PyBuiltAgent>::define() {
  using namespace pellix::agent_builder_ops;
  return ClassDef<pellix::PyBuiltAgent>("BuiltAgent", kBuiltAgentDoc)
      .getter<&agent_name>("name", "The agent's human-readable name (from its spec).")
      .getter<&agent_description>("description", "The agent's description (from its spec).")
      .method<&run>("run", kRunDoc, {"input"})
      .repr<&agent_repr>();
}

}  // namespace verided::py
