/*
 * Puts a private copy of an engine agent behind the orchestration interface and runs it one call
 * at a time. The factory copies the source and hands the copy to the constructor; each run then
 * passes that copy and its lock to a free coroutine, which waits for its turn before starting the
 * agent.
 */
#include "pellix/agents/orchestration/registered_agent.hpp"

#include <utility>

#include "pellix/agents/agent_engine/agent_builder.hpp"

namespace verided::pellix::agents::orchestration {

namespace {

async::Task<Result<AgentResult, AgentError>> registered_run_locked(std::shared_ptr<const Agent> agent,
                                                                   std::shared_ptr<async::AsyncMutex> lock,
                                                                   std::string input) {
  auto locking = lock->lock();
  // The guard stays in the coroutine frame until the agent's result is ready, so runs of one copy
  // never overlap.
  async::AsyncMutex::Guard guard = co_await std::move(locking);
  auto running = agent->run(std::move(input));
  co_return co_await std::move(running);
}

}  // namespace

// Members are initialised in declaration order, so the description reads the model before agent is
// moved from. The agent must not be null.
RegisteredAgent::RegisteredAgent(std::string name, std::shared_ptr<const Agent> agent)
    : name_(std::move(name)),
      description_("Pellix agent (Python binding, model=" + agent->model() + ")"),
      agent_(std::move(agent)),
      lock_(std::make_shared<async::AsyncMutex>()) {}

Result<std::shared_ptr<const RegisteredAgent>, AgentError> RegisteredAgent::copy_of(std::string name,
                                                                                    const Agent& source) {
  auto copy = copy_agent_sharing_client(source);
  if (!copy) return unexpected(std::move(copy.error()));
  return std::make_shared<const RegisteredAgent>(std::move(name), std::make_shared<const Agent>(std::move(*copy)));
}

async::Task<Result<AgentResult, AgentError>> RegisteredAgent::run(std::string input) const {
  // The task holds the copy and its lock itself, so it may outlive this handle's last owner.
  return registered_run_locked(agent_, lock_, std::move(input));
}

}  // namespace verided::pellix::agents::orchestration
