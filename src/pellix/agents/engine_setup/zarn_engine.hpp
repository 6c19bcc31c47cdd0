// ZarnEngine: the engine that runs tasks under a governance engine and a money budget, as
// far as it is set up before any task runs. It holds its configuration, a shared handle to
// the governance engine that judges its tasks, the budget account (the governance budget
// tracker: a booking log, a total and a spent amount in microdollars) and the count of
// tasks it is running. The registers the task runs keep come with the task runs.
//
// Copies share the governance engine, the budget and the counter. The remaining-budget
// read takes the two amounts without a lock, each one 64-bit value.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/result.hpp"
#include "governance/engine.hpp"
#include "pellix/agents/governance/governance_budget_tracker.hpp"
#include "pellix/executor/orchestration_error.hpp"

namespace verided::pellix::agents {

struct OrchZarnEngineConfig {
  std::string model;                    // the supervisor's model
  double budget_usd = 0.0;
  std::size_t max_agents = 50;          // agents running at once
  bool auto_hold_on_governance = true;  // hold a task on a HELD verdict
};

class ZarnEngine {
 public:
  // The governance engine compiled from the organisation, the default configuration and a
  // budget of 0; the envelope adapter error "governance engine creation failed: {reason}"
  // when the organisation cannot be compiled.
  static Result<ZarnEngine, executor::OrchestrationError> create(const ::verided::governance::OrgDefinition& organisation);
  // The configuration as given, over the caller's engine; the budget's total is
  // `budget_usd` in microdollars (round half away from zero), 0 for no number, an infinity,
  // a negative amount or 2^64 microdollars and more.
  // REQUIRES: `engine` is not null.
  static ZarnEngine with_engine(std::shared_ptr<::verided::governance::GovernanceEngine> engine, OrchZarnEngineConfig config);

  const OrchZarnEngineConfig& config() const { return config_; }
  const std::shared_ptr<::verided::governance::GovernanceEngine>& governance() const { return governance_; }
  const std::shared_ptr<GovernanceBudgetTracker>& budget() const { return budget_; }
  std::uint64_t active_tasks() const { return active_tasks_->load(std::memory_order_acquire); }
  // (total - spent, at least 0) / total x 100; 0 when the total is 0.
  double budget_remaining_pct() const { return budget_->remaining_pct(); }

 private:
  ZarnEngine(OrchZarnEngineConfig config, std::shared_ptr<::verided::governance::GovernanceEngine> engine,
             std::uint64_t budget_microdollars);

  OrchZarnEngineConfig config_;
  std::shared_ptr<::verided::governance::GovernanceEngine> governance_;
  std::shared_ptr<GovernanceBudgetTracker> budget_;
  std::shared_ptr<std::atomic<std::uint64_t>> active_tasks_;
};

}  // namespace verided::pellix::agents
