// Turning agents into other agents: the builder that makes a runnable agent of an agent
// specification for the plan runtime, and the independent copies of an agent that the
// orchestration bindings register (on a mock-mode client, or on the source's own client).
//
// A builder is configured once and then shared read-only; `build` may run on any thread.
// A built agent is immutable once returned.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "pellix/agent/tools.hpp"
#include "pellix/agents/agent_engine/agent.hpp"
#include "pellix/l3/agent_spec.hpp"
#include "pellix/llm/llm_client.hpp"

namespace verided::pellix::agents {

// The outbound-effect interceptor that governs the agent of one specification.
class InterceptorProvider {
 public:
  virtual ~InterceptorProvider() = default;
  virtual Result<executor::InterceptorHandle, AgentError> interceptor_for(const l3::AgentSpec& spec) const = 0;
};

// An agent built from a specification, known by the specification's name and description.
class BuiltAgent final : public BaseAgent {
 public:
  BuiltAgent(Agent agent, std::string name, std::string description)
      : agent_(std::move(agent)), name_(std::move(name)), description_(std::move(description)) {}

  std::string_view name() const override { return name_; }
  std::string_view description() const override { return description_; }
  async::Task<Result<AgentResult, AgentError>> run(std::string input) const override { return agent_.run(std::move(input)); }

  const Agent& agent() const { return agent_; }

 private:
  Agent agent_;
  std::string name_;
  std::string description_;
};

struct LlmAgentBuilder {
  std::shared_ptr<const llm::LlmClient> client;   // every built agent egresses through it
  std::shared_ptr<const agent::ToolRegistry> tools;  // the tools a specification may name
  std::shared_ptr<const InterceptorProvider> interceptors;
  // The interceptor the builder's client carries (a governed client's own): without a
  // provider every built agent adopts it, as an agent on that client would, so a governed
  // client never yields an ungoverned agent. It does not make the builder governed.
  executor::InterceptorHandle client_interceptor = nullptr;

  bool is_governed() const { return interceptors != nullptr; }

  // The metadata strings "model", "model_env_var" (default DEFAULT_LLM_MODEL) and
  // "system_prompt" (any other JSON value counts as absent), ten iterations, memory on;
  // the builder's client; the provider's interceptor when governed, else the client's
  // interceptor when there is one; exactly the tools of
  // `tool_ids` that the builder's registry holds (unknown ids skipped). A model that
  // cannot be resolved and an interceptor that cannot be derived are configuration
  // errors; a governed builder never returns an ungoverned agent.
  Result<std::shared_ptr<const BuiltAgent>, AgentError> build(const l3::AgentSpec& spec) const;
};

// A new agent from the source's configuration on a client answering from a fresh mock,
// with the source's schema (three retries, the default template), a fresh registry of its
// tools and its attachment; no interceptor or recall hook. "failed to clone agent: {error}"
// when no model can be resolved.
Result<Agent, std::string> clone_agent_on_mock_client(const Agent& source);

// A new agent from the source's configuration on the source's own shared client, with a
// copy of its structured-output setting, a fresh registry of its tools, its interceptor
// and its attachment; a fresh memory and no recall hook, so the copy and the source share
// no state a run changes. Fails, with the configuration error of Agent::create, when no
// model can be resolved now (a model read from the environment that is gone since).
Result<Agent, AgentError> copy_agent_sharing_client(const Agent& source);

}  // namespace verided::pellix::agents
