// RegisteredAgent: a concrete agent registered under a name in an orchestration runtime
// from outside the engine (the Python bindings). It holds its own copy of the agent, made
// at registration, so later changes to the source agent never reach the runtime, and runs
// that copy single-shot: the tool loop is not taken, so the copy's tools go unused.
//
// Thread safety: the handle is shared by every run that names it; one async lock lets one
// run of the copy proceed at a time, the others wait without holding a thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "async/async_mutex.hpp"
#include "pellix/agents/agent_engine/agent.hpp"
#include "pellix/agents/orchestration/orchestration_agent.hpp"

namespace verided::pellix::agents::orchestration {

class RegisteredAgent final : public OrchestrationAgent {
 public:
  // The copy of `source` on the source's own client (copy_agent_sharing_client), known by
  // `name` exactly as given and described as "Pellix agent (Python binding, model={model})".
  static Result<std::shared_ptr<const RegisteredAgent>, AgentError> copy_of(std::string name, const Agent& source);

  std::string_view name() const override { return name_; }
  std::string_view description() const override { return description_; }
  // The copy's run (its tool loop when it has tools), under the copy's lock.
  async::Task<Result<AgentResult, AgentError>> run(std::string input) const override;

  const Agent& agent() const { return *agent_; }

  RegisteredAgent(std::string name, std::shared_ptr<const Agent> agent);

 private:
  std::string name_;
  std::string description_;
  std::shared_ptr<const Agent> agent_;
  std::shared_ptr<async::AsyncMutex> lock_;
};

}  // namespace verided::pellix::agents::orchestration
