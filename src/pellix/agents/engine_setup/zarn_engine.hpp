// ZarnEngine: the engine that runs tasks under a governance engine and a money budget, as
// far as it is set up before any task runs. It holds its configuration, a shared handle to
// the governance engine that judges its tasks, the budget account (the governance budget
// tracker: a booking log, a total and a spent amount in microdollars) and the count of
// tasks it is running, the register of the actions it held and the cache of the last
// effective-envelope snapshot per role.
//
// A task run, in order: admission under `max_agents` (a compare-and-swap on the counter, a
// call over the limit failing at once), the staleness check of the role's cached snapshot,
// the governance verdict on the task id, the snapshot refresh, the budget gate, the delegate
// and the booking of the cost it reports. The gate reserves nothing, so parallel runs may all
// pass it; the cost is the delegate's own word.
//
// Copies share the governance engine, the budget, the counter, the held actions and the
// snapshot cache. The remaining-budget read takes the two amounts without a lock, each one
// 64-bit value. The cache's reader-writer lock is held only in synchronous steps, never
// across the verdict, the envelope computation or the delegate.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "async/task.hpp"
#include "core/json/json.hpp"
#include "pellix/agents/engine_setup/delegate.hpp"
#include "pellix/agents/governance/bypass.hpp"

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

// The last effective-envelope snapshot computed per role address (the text as passed).
class EnvelopeSnapshotCache {
 public:
  // Drops the role's snapshot unless the engine confirms it current; a failed check drops it
  // too. The read lock is held while the engine answers.
  void drop_if_stale(::verided::governance::GovernanceEngine& engine, const std::string& role_address);
  void store(const std::string& role_address, ::verided::governance::EffectiveEnvelopeSnapshot snapshot);
  std::optional<::verided::governance::EffectiveEnvelopeSnapshot> find(const std::string& role_address) const;
  std::size_t size() const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, ::verided::governance::EffectiveEnvelopeSnapshot, std::less<>> snapshots_;
};

class ZarnEngine {
 public:
  // The governance engine compiled from the organisation, the default configuration and a
  // budget of 0; the envelope adapter error "governance engine creation failed: {reason}"
  // when the organisation cannot be compiled.
  static Result<ZarnEngine, executor::OrchestrationError> create(const ::verided::governance::OrgDefinition& organisation);
  // The simple path: the organisation of a YAML organisation document compiled into a
  // governance engine, then `apply_simple_configuration` with `config` (which may be null).
  // The document's other sections (clearances, envelopes, bridges, policies) are not applied.
  // Failures: "YAML parse error: {e}" and "governance engine creation failed: {e}", e the
  // reader's or the `create` error's text.
  static Result<ZarnEngine, std::string> simple(std::string_view org_yaml, const OrchZarnEngineConfig* config);
  // The configuration as given, over the caller's engine; the budget's total is
  // `budget_usd` in microdollars (round half away from zero), 0 for no number, an infinity,
  // a negative amount or 2^64 microdollars and more.
  // REQUIRES: `engine` is not null.
  static ZarnEngine with_engine(std::shared_ptr<::verided::governance::GovernanceEngine> engine, OrchZarnEngineConfig config);

  // The simple path's configuration: a positive budget replaces the budget (and the account,
  // fresh), a non-empty model the model; the agent limit and the auto-hold switch are kept
  // at their defaults. One warning event names what was not applied: the given sections of
  // the organisation document and the configuration fields that differ from the defaults.
  void apply_simple_configuration(const OrchZarnEngineConfig* config, const std::vector<std::string>& discarded_sections);

  // One task for the role: the result the delegate answered, or the run's refusal ("max
  // agents exceeded: ...", "governance violation: ...", "bypass required for held action
  // {id}", "agent spawn failed: delegate execution failed: {text}", "envelope adapter error:
  // delegate reported an unbookable cost: {reason}"). A cost that would pass the total books
  // the remainder instead, so the next gate holds; a warning event tells.
  async::Task<Result<DelegateResult, executor::OrchestrationError>> run_task(std::string role_address,
                                                                             std::string task_id,
                                                                             core::json::JsonObject inputs,
                                                                             std::shared_ptr<TaskDelegate> delegate) const;

  const OrchZarnEngineConfig& config() const { return config_; }
  const std::shared_ptr<governance::BypassManager>& held_actions() const { return held_; }
  const std::shared_ptr<EnvelopeSnapshotCache>& snapshots() const { return snapshots_; }
  // Consumed is not below the total (a total of 0 included).
  bool is_budget_exhausted() const { return !(budget_->total_consumed() < budget_->total_allocated()); }
  const std::shared_ptr<::verided::governance::GovernanceEngine>& governance() const { return governance_; }
  const std::shared_ptr<GovernanceBudgetTracker>& budget() const { return budget_; }
  const std::shared_ptr<std::atomic<std::uint64_t>>& active_task_counter() const { return active_tasks_; }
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
  std::shared_ptr<governance::BypassManager> held_;
  std::shared_ptr<EnvelopeSnapshotCache> snapshots_;
};

}  // namespace verided::pellix::agents
