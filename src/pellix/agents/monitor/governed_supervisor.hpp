// GovernedSupervisor: the entry point of governed orchestration. A configuration and one
// instance of each of the ten governance components, made with defaults from a model name
// and a budget; each run resets the budget account, builds fresh hooks over the shared
// components, runs the plan monitor with them and reduces the monitor's result to one JSON
// payload in a SupervisorResult.
//
// Every run starts from a reset budget (consumption and booking log cleared, total kept)
// and its own node namespace, so a second run governs every node like the first; the other
// components keep what earlier runs recorded.
//
// Thread safety: the components are shared by handle and lock on their own; the result and
// snapshot read them one at a time, so neither is one atomic picture while a run goes on.
// Runs of one supervisor (and of its copies) take turns: a run resets the shared budget
// account at its start, so a run that overlapped another would erase that run's spending;
// a second run waits (suspended, not blocking a thread) until the first has ended. The
// builder operations are for set-up, before runs start.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "async/async_mutex.hpp"
#include "async/task.hpp"
#include "core/json/json.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "pellix/agents/monitor/governance_hooks.hpp"
#include "pellix/agents/monitor/plan_monitor.hpp"
#include "pellix/executor/orchestration_error.hpp"
#include "pellix/executor/structured_llm.hpp"

namespace verided::pellix::agents {

struct SupervisorConfig {
  std::string model;
  double budget_usd = 0;
  std::size_t max_agents = 50;
  std::uint32_t max_recovery_cycles = 3;
  ClearanceLevel clearance = ClearanceLevel::Restricted;
};

// The governance context of one run: the shared components with a root agent of its own.
struct GovernedRunContext {
  std::string role_address{kDefaultAddressPrefix};
  std::chrono::nanoseconds hold_timeout = kDefaultHoldTimeout;
  GovernanceComponents components;
  std::shared_ptr<const ContextKeyClassification> key_policy;
  core::Uuid root_agent_id;
  std::shared_ptr<const NodeEntryHook> node_entry_hook;  // never filled here
  ClearanceLevel clearance = ClearanceLevel::Restricted;
};

struct SupervisorResult {
  core::json::Json output;
  std::uint64_t audit_record_count = 0;
  std::uint64_t cascade_event_count = 0;
  double budget_remaining_pct = 0;
  std::uint64_t agents_spawned = 0;
  std::uint64_t dereliction_warning_count = 0;  // always 0: the detector is not consulted
  std::uint64_t bypass_approvals = 0;
};

// round(dollars x 1,000,000), halves away from zero; 0 for no number, an infinity, a negative
// amount or 2^64 microdollars and more.
std::uint64_t budget_microdollars(double dollars);

class GovernedSupervisor {
 public:
  // The default components; the budget's total converted as budget_microdollars does.
  GovernedSupervisor(std::string model, double budget_usd);

  const SupervisorConfig& config() const { return config_; }
  const GovernanceComponents& components() const { return components_; }

  // Also the lifecycle manager's limit of active agents.
  GovernedSupervisor& set_max_agents(std::size_t max_agents);
  GovernedSupervisor& set_max_recovery_cycles(std::uint32_t cycles);
  GovernedSupervisor& set_clearance(ClearanceLevel clearance);

  // A fresh root agent holding the configured clearance (raise-only), over the shared
  // components.
  GovernedRunContext governance_context() const;
  // The hooks a run attaches: the components with a new empty message transport, the run's
  // root agent registered, and spawned agents given the configured clearance.
  GovernanceHooks governance_hooks() const;

  SupervisorResult build_result(core::json::Json output) const;
  // The supervisor knows no plan: progress and node counts are 0.
  GovernanceSnapshot governance_snapshot() const;

  // Runs the objective through a plan monitor built on `llm` with these components
  // attached, once every earlier run of this supervisor has ended. A completed run's payload is its results object; any other outcome gives
  // {"error","outcome","recovery_cycles","success":false}. Loop errors pass unchanged.
  // REQUIRES: the supervisor outlives the run.
  async::Task<Result<SupervisorResult, executor::OrchestrationError>> run(executor::structured_llm::GovernedClient llm,
                                                                          std::string objective,
                                                                          std::vector<std::string> context_keys,
                                                                          NodeExecutor execute_node) const;

 private:
  SupervisorConfig config_;
  GovernanceComponents components_;
  std::shared_ptr<async::AsyncMutex> run_turn_ = std::make_shared<async::AsyncMutex>();
};

// The payload a supervisor run hands its result for a monitor result.
core::json::Json supervisor_payload(const MonitorResult& result);

}  // namespace verided::pellix::agents
