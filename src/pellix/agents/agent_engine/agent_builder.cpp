/*
 * Makes new agents from a specification or from an existing agent. Each road starts at
 * Agent::create, which resolves the model and supplies a memory of the new agent's own, then adds
 * what that road carries over through the setters. The setters belong to the owner's phase, so
 * they run before the agent is returned.
 */
#include "pellix/agents/agent_engine/agent_builder.hpp"

#include "pellix/llm/mock_provider.hpp"

namespace verided::pellix::agents {

namespace {

// A number under "model" reads as absent here, so resolve_model goes on to the environment
// variable.
std::optional<std::string> metadata_text(const l3::AgentSpec& spec, const std::string& key) {
  const auto found = spec.metadata.find(key);
  if (found == spec.metadata.end() || !found->second.is_string()) return std::nullopt;
  return found->second.as_string();
}

AgentConfig config_of(const l3::AgentSpec& spec) {
  AgentConfig config;
  config.model = metadata_text(spec, "model");
  config.model_env_var = metadata_text(spec, "model_env_var").value_or(std::string(kDefaultModelEnvVar));
  config.system_prompt = metadata_text(spec, "system_prompt");
  if (!spec.tool_ids.empty()) config.tool_names = spec.tool_ids;
  config.max_iterations = 10;
  config.memory_enabled = true;
  return config;
}

agent::ToolRegistry tools_named(const agent::ToolRegistry& available, const std::vector<std::string>& ids) {
  agent::ToolRegistry chosen;
  for (const auto& id : ids) {
    // The found definition is copied because the source registry is read-only and shared; with ids
    // a and x and a registry of a and b, only a is chosen.
    if (const agent::ToolDef* tool = available.find(id)) chosen.register_tool(*tool);
  }
  return chosen;
}

}  // namespace

Result<std::shared_ptr<const BuiltAgent>, AgentError> LlmAgentBuilder::build(const l3::AgentSpec& spec) const {
  // The default client only satisfies create; set_client replaces it before the agent can run.
  auto made = Agent::create(config_of(spec), llm::LlmClient());
  if (!made) {
    return unexpected(AgentError::configuration("failed to create agent '" + spec.name + "' from spec '" +
                                                spec.spec_id + "': " + made.error().to_string()));
  }
  Agent agent = std::move(*made);
  agent.set_client(client);
  if (interceptors) {
    auto derived = interceptors->interceptor_for(spec);
    // A provider's failure ends the build even when client_interceptor is set, since that handle
    // is used only without a provider.
    if (!derived) {
      return unexpected(AgentError::configuration(
          "outbound-governance interceptor could not be derived for spec '" + spec.spec_id + "' (agent '" +
          spec.name + "'); refusing to build an UNGOVERNED agent under a governed builder: " +
          derived.error().to_string()));
    }
    agent.set_interceptor(std::move(*derived));
  } else if (client_interceptor) {
    agent.set_interceptor(client_interceptor);
  }
  if (!spec.tool_ids.empty()) {
    // with_tools consumes its agent, so the result is assigned back; a null builder registry gives
    // an empty one.
    agent = std::move(agent).with_tools(tools ? tools_named(*tools, spec.tool_ids) : agent::ToolRegistry{});
  }
  return std::make_shared<const BuiltAgent>(std::move(agent), spec.name, spec.description);
}

Result<Agent, std::string> clone_agent_on_mock_client(const Agent& source) {
  // The model is resolved again from the configuration, so one named by the environment can differ
  // from the source's if the variable has changed since.
  auto made = Agent::create(source.config(), llm::LlmClient::with_mock(std::make_shared<llm::MockLlmProvider>()));
  if (!made) return unexpected("failed to clone agent: " + made.error().to_string());
  Agent copy = std::move(*made);
  if (source.structured_output()) copy = std::move(copy).with_output_schema(source.structured_output()->schema().schema());
  if (source.tools()->size() > 0) {
    agent::ToolRegistry tools;
    for (auto& tool : source.tools()->list_tools()) tools.register_tool(std::move(tool));
    copy = std::move(copy).with_tools(std::move(tools));
  }
  if (source.attachment()) copy.set_attachment(source.attachment());
  return copy;
}

Result<Agent, AgentError> copy_agent_sharing_client(const Agent& source) {
  auto made = Agent::create(source.config(), llm::LlmClient());
  if (!made) return unexpected(std::move(made.error()));
  Agent copy = std::move(*made);
  copy.set_client(source.client());
  // The whole setting is copied, so a limit of five retries stays five here, while the mock clone
  // goes back to three.
  if (source.structured_output()) copy = std::move(copy).with_structured_output(*source.structured_output());
  if (source.tools() && source.tools()->size() > 0) {
    agent::ToolRegistry tools;
    for (auto& tool : source.tools()->list_tools()) tools.register_tool(std::move(tool));
    copy = std::move(copy).with_tools(std::move(tools));
  }
  if (source.interceptor()) copy.set_interceptor(source.interceptor());
  if (source.attachment()) copy.set_attachment(source.attachment());
  return copy;
}

}  // namespace verided::pellix::agents
