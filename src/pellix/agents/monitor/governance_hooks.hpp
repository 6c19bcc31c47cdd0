// GovernanceHooks: every governance component of the planning layer in one bundle that a
// plan monitor run consults node by node (lifecycle, accountability, clearance, cascade,
// bypass, vacancy, dereliction, budget, audit, transport), with the orchestrator's identity,
// the address and clearance its node agents get, the timeout of the holds it places, the
// classification of context keys and an optional node-entry hook that may refuse a node.
//
// Thread safety: the bundle is immutable after construction and shared by handle; each
// component locks on its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "pellix/agents/governance/accountability.hpp"
#include "pellix/agents/governance/agent_lifecycle.hpp"
#include "pellix/agents/governance/audit_trail.hpp"
#include "pellix/agents/governance/bypass.hpp"
#include "pellix/agents/governance/cascade_manager.hpp"
#include "pellix/agents/governance/clearance.hpp"
#include "pellix/agents/governance/context_authorization.hpp"
#include "pellix/agents/governance/dereliction.hpp"
#include "pellix/agents/governance/governance_budget_tracker.hpp"
#include "pellix/agents/governance/vacancy.hpp"
#include "pellix/agents/monitor/message_transport.hpp"
#include "pellix/agents/records/governance_snapshot.hpp"
#include "pellix/executor/orchestration_error.hpp"

namespace verided::pellix::agents {

// May refuse a node before it starts; the refusal ends the run.
class NodeEntryHook {
 public:
  virtual ~NodeEntryHook() = default;
  virtual Result<void, executor::OrchestrationError> on_node_entry(std::string_view node_id,
                                                                   std::string_view description) const = 0;
};

// The ten shared components of a bundle, in bundle order.
struct GovernanceComponents {
  std::shared_ptr<AgentLifecycleManager> lifecycle;
  std::shared_ptr<governance::AccountabilityTracker> accountability;
  std::shared_ptr<ClearanceEnforcer> clearance;
  std::shared_ptr<CascadeManager> cascade;
  std::shared_ptr<governance::BypassManager> bypass;
  std::shared_ptr<governance::VacancyManager> vacancy;
  std::shared_ptr<governance::DerelictionDetector> dereliction;
  std::shared_ptr<GovernanceBudgetTracker> budget;
  std::shared_ptr<governance::AuditTrail> audit;
  std::shared_ptr<MessageTransport> transport;
};

inline constexpr std::string_view kDefaultAddressPrefix = "D1-R1";
inline constexpr std::chrono::seconds kDefaultHoldTimeout{300};

struct GovernanceHooks {
  std::string address_prefix{kDefaultAddressPrefix};
  std::chrono::nanoseconds hold_timeout = kDefaultHoldTimeout;
  GovernanceComponents components;
  std::shared_ptr<const ClassificationPolicy> key_policy;
  core::Uuid orchestrator_id;
  std::shared_ptr<const NodeEntryHook> node_entry_hook;
  ClearanceLevel agent_clearance = ClearanceLevel::Restricted;

  // A bundle over the components with a fresh orchestrator id, which the clearance enforcer
  // raises to Restricted (a higher level it already holds stays); the key policy has no
  // rules and the default Restricted.
  // REQUIRES: every component is set.
  static GovernanceHooks create(GovernanceComponents components);

  // What context authorization consults: this bundle's orchestrator, clearance table and key
  // policy, with its records going to the bundle's audit trail.
  ContextAuthorization context_authorization() const;

  // Where the run stands for a node's agent: the budget left and spent, the plan's progress
  // and the counts of pending holds, active agents and cascade events.
  GovernanceSnapshot snapshot(std::uint64_t nodes_completed, std::uint64_t nodes_total) const;

  // Detects the orphans among the lifecycle's agents (a parent that ended), freezes each new
  // one through the vacancy manager and audits it ("orphan detected and frozen"). Answers
  // the new orphans in detection order.
  std::vector<core::Uuid> sweep_orphans() const;

  // "OrchGovernanceHooks(clearance={}, address_prefix='{}')".
  std::string repr() const;
};

}  // namespace verided::pellix::agents
