// CascadeManager: ends an agent together with every agent beneath it, through the lifecycle
// manager it was built with, and keeps an append-only record of each cascade.
//
// Thread safety: shared by handle, callable from any thread. The termination runs under the
// lifecycle manager's own lock and is complete before the event list's write lock is taken,
// so the two are never held together.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pellix/agents/decisions/orchestration_decision.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "pellix/agents/governance/agent_lifecycle.hpp"

namespace verided::pellix::agents {

struct CascadeEvent {
  std::vector<core::Uuid> affected_agents;  // the source first, then every descendant
  std::string reason;
  core::Uuid id;
  core::Uuid source_agent;
  std::uint64_t budget_reclaimed_microdollars = 0;  // nothing is reclaimed here
  core::UtcNanos timestamp{};
  CascadeTrigger trigger{};
  friend bool operator==(const CascadeEvent&, const CascadeEvent&) = default;
};

class CascadeManager {
 public:
  explicit CascadeManager(std::shared_ptr<AgentLifecycleManager> lifecycle) : lifecycle_(std::move(lifecycle)) {}
  CascadeManager(const CascadeManager&) = delete;
  CascadeManager& operator=(const CascadeManager&) = delete;

  // Terminates the source and its active descendants and records the cascade; a source
  // that is already terminal is no error. Fails with "cascade failed: failed to terminate
  // agent {id}: {lifecycle error}" and records nothing when the termination fails.
  Result<CascadeEvent, OrchestrationError> trigger_cascade(const core::Uuid& source_agent, CascadeTrigger trigger,
                                                           std::string_view reason);
  std::vector<CascadeEvent> events() const;
  const std::shared_ptr<AgentLifecycleManager>& lifecycle() const { return lifecycle_; }

 private:
  std::shared_ptr<AgentLifecycleManager> lifecycle_;
  mutable std::shared_mutex events_mu_;
  std::vector<CascadeEvent> events_;
};

}  // namespace verided::pellix::agents
