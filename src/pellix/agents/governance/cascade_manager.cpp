/*
 * trigger_cascade leaves the ending of agents to the lifecycle manager and builds its event from
 * the ids that come back. The event is assembled in a local variable, so only the append needs the
 * write lock.
 */
#include "pellix/agents/governance/cascade_manager.hpp"

#include <mutex>

#include <fmt/format.h>

#include "pellix/agents/governance/internal/utc_now.hpp"

namespace verided::pellix::agents {

Result<CascadeEvent, OrchestrationError> CascadeManager::trigger_cascade(const core::Uuid& source_agent,
                                                                         CascadeTrigger trigger,
                                                                         std::string_view reason) {
  auto descendants = lifecycle_->terminate(source_agent, reason);
  if (!descendants) {
    return unexpected(OrchestrationError::with_text(
        OrchestrationError::Kind::CascadeFailed,
        fmt::format("failed to terminate agent {}: {}", source_agent.to_string(), descendants.error().to_string())));
  }
  CascadeEvent event;
  event.affected_agents.push_back(source_agent);
  for (const auto& id : *descendants) {
    // The source already stands in front, so it is skipped should the returned list name it too:
    // B, A, C for source A becomes A, B, C.
    if (id != source_agent) event.affected_agents.push_back(id);
  }
  event.reason = std::string(reason);
  event.id = core::Uuid::new_v4();
  event.source_agent = source_agent;
  event.timestamp = detail::governance_utc_now();
  event.trigger = trigger;

  std::unique_lock lock(events_mu_);
  // Stored as a copy, so the caller's event stays independent of the list.
  events_.push_back(event);
  return event;
}

std::vector<CascadeEvent> CascadeManager::events() const {
  std::shared_lock lock(events_mu_);
  return events_;
}

}  // namespace verided::pellix::agents
