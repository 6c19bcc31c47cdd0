// Shared pieces of the plan monitor tests: a fresh set of governance components, and a
// scripted LLM client whose replies answer the planning engines' structured requests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pellix/agents/monitor/governance_hooks.hpp"
#include "pellix/executor/structured_llm.hpp"
#include "pellix/llm/llm_client.hpp"
#include "pellix/llm/mock_provider.hpp"

namespace verided::pellix::agents::monitor_testing {

inline GovernanceComponents fresh_components(std::uint64_t budget_microdollars = 10'000'000) {
  auto lifecycle = std::make_shared<AgentLifecycleManager>();
  return GovernanceComponents{lifecycle,
                              std::make_shared<governance::AccountabilityTracker>(),
                              std::make_shared<ClearanceEnforcer>(),
                              std::make_shared<CascadeManager>(lifecycle),
                              std::make_shared<governance::BypassManager>(),
                              std::make_shared<governance::VacancyManager>(),
                              governance::DerelictionDetector::create().value(),
                              std::make_shared<GovernanceBudgetTracker>(budget_microdollars),
                              std::make_shared<governance::AuditTrail>(),
                              std::make_shared<MessageTransport>()};
}

// A client whose answers come, in order, from `replies`.
struct ScriptedLlm {
  std::shared_ptr<llm::MockLlmProvider> mock = std::make_shared<llm::MockLlmProvider>();
  executor::structured_llm::GovernedClient client{
      std::make_shared<const llm::LlmClient>(llm::LlmClient::with_mock(mock)), nullptr};

  explicit ScriptedLlm(const std::vector<std::string>& replies = {}) {
    for (const auto& reply : replies) (void)mock->add_response(reply);
  }
  std::size_t calls() const { return mock->prompt_history().value().size(); }
};

}  // namespace verided::pellix::agents::monitor_testing
