/*
 * Forwards an input string to an agent's own run and hands the result back untouched, and
 * separately looks up a capability string in a registry by linear scan.
 */
#include "pellix/agents/agent_engine/factory_run.hpp"

#include <algorithm>

namespace verided::pellix::agents {

async::Task<Result<AgentResult, AgentError>> run_factory_agent(const BaseAgent& agent, std::string input) {
  auto running = agent.run(std::move(input));
  co_return co_await std::move(running);
}

async::Task<Result<AgentResult, AgentError>> run_shared_factory_agent(std::shared_ptr<const BaseAgent> agent,
                                                                      std::string input) {
  // The by-value shared_ptr sits in this coroutine's frame, which outlasts the inner await, so the
  // reference passed on stays valid until the run ends.
  auto running = run_factory_agent(*agent, std::move(input));
  co_return co_await std::move(running);
}

std::string_view CapabilityMatch::match_type() const {
  if (std::holds_alternative<Exact>(kind)) return "exact";
  if (std::holds_alternative<Semantic>(kind)) return "semantic";
  return "";
}

CapabilityMatch CapabilityMatcher::find_exact_match(const CapabilityRegistry& registry, std::string_view capability) {
  for (const auto& entry : registry) {
    if (std::find(entry.capabilities.begin(), entry.capabilities.end(), capability) != entry.capabilities.end()) {
      return {CapabilityMatch::Exact{entry.agent_name, entry.capabilities}};
    }
  }
  // A value-initialised match holds the variant's first alternative, NoMatch; reordering the
  // alternatives would change this answer.
  return {};
}

}  // namespace verided::pellix::agents
