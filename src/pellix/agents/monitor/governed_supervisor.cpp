/*
 * Wires the governance components together once and runs plan monitors over them, one run at a
 * time. A run waits for its turn, resets the budget, attaches fresh hooks to a new monitor, awaits
 * its loop and turns the outcome into a payload with the component counters beside it. The setters
 * change the configuration that later runs, contexts and hooks read. Because the components are
 * shared, copies of a supervisor act on the same budget, agents and audit trail.
 */
#include "pellix/agents/monitor/governed_supervisor.hpp"

#include <cmath>
#include <utility>

#include "observability/diag.hpp"
#include "pellix/l3/envelope_tracker.hpp"

namespace verided::pellix::agents {

using core::json::Json;
using core::json::JsonObject;
using executor::OrchestrationError;

namespace {
constexpr std::string_view kSupervisorTarget = "pellix_agents::monitor::governed_supervisor";
}  // namespace

std::uint64_t budget_microdollars(double dollars) {
  // The one dollar conversion of the layer; a budget it refuses is no budget at all.
  return l3::dollars_to_microdollars(dollars, l3::EnvelopeTrackerError::Kind::NonFiniteAllocation).value_or(0);
}

namespace {

double remaining_pct(const GovernanceBudgetTracker& budget) {
  const std::uint64_t total = budget.total_allocated();
  if (total == 0) return 0.0;
  const std::uint64_t consumed = budget.total_consumed();
  // Consumption can reach or pass the total, and the unsigned subtraction would then wrap to a
  // huge number, so it is clamped to 0. A total of 2,000,000 with 500,000 consumed leaves
  // 1,500,000, or 75.0 percent.
  const std::uint64_t remaining = consumed >= total ? 0 : total - consumed;
  return static_cast<double>(remaining) / static_cast<double>(total) * 100.0;
}

}  // namespace

GovernedSupervisor::GovernedSupervisor(std::string model, double budget_usd) {
  config_.model = std::move(model);
  config_.budget_usd = budget_usd;
  // Made ahead of the others because the cascade manager must work on the same lifecycle instance
  // that the bundle holds.
  auto lifecycle = std::make_shared<AgentLifecycleManager>();
  lifecycle->set_max_agents(config_.max_agents);
  // The initializers are positional, so their order must follow the fields of
  // GovernanceComponents.
  components_ = GovernanceComponents{lifecycle,
                                     std::make_shared<governance::AccountabilityTracker>(),
                                     std::make_shared<ClearanceEnforcer>(),
                                     std::make_shared<CascadeManager>(lifecycle),
                                     std::make_shared<governance::BypassManager>(),
                                     std::make_shared<governance::VacancyManager>(),
                                     governance::DerelictionDetector::create().value(),
                                     std::make_shared<GovernanceBudgetTracker>(budget_microdollars(budget_usd)),
                                     std::make_shared<governance::AuditTrail>(),
                                     std::make_shared<MessageTransport>()};
}

GovernedSupervisor& GovernedSupervisor::set_max_agents(std::size_t max_agents) {
  config_.max_agents = max_agents;
  // The limit lives in two places, the configuration and the lifecycle manager, and both must
  // change together. Copies of this supervisor share the manager, so they get the new limit too,
  // while their own config() keeps the old one.
  components_.lifecycle->set_max_agents(max_agents);
  return *this;
}

GovernedSupervisor& GovernedSupervisor::set_max_recovery_cycles(std::uint32_t cycles) {
  // Read when a run has got its turn, so a run already past that point keeps its earlier value.
  config_.max_recovery_cycles = cycles;
  return *this;
}

GovernedSupervisor& GovernedSupervisor::set_clearance(ClearanceLevel clearance) {
  config_.clearance = clearance;
  return *this;
}

GovernedRunContext GovernedSupervisor::governance_context() const {
  GovernedRunContext context;
  context.components = components_;
  context.root_agent_id = core::Uuid::new_v4();
  // The enforcer is shared, so each call leaves one more agent entry in it.
  components_.clearance->set_clearance(context.root_agent_id, config_.clearance);
  context.key_policy =
      std::make_shared<const ContextKeyClassification>(std::vector<ClassificationRule>{}, ClearanceLevel::Restricted);
  context.clearance = config_.clearance;
  return context;
}

GovernanceHooks GovernedSupervisor::governance_hooks() const {
  GovernanceComponents components = components_;
  // Only the local copy gets the new transport; components() keeps answering the supervisor's own,
  // and two sets of hooks do not share messages.
  components.transport = std::make_shared<MessageTransport>();
  GovernanceHooks hooks = GovernanceHooks::create(std::move(components));
  components_.clearance->set_clearance(core::Uuid::new_v4(), config_.clearance);
  hooks.agent_clearance = config_.clearance;
  return hooks;
}

SupervisorResult GovernedSupervisor::build_result(Json output) const {
  SupervisorResult result;
  result.output = std::move(output);
  // The counters come from components that are not reset between runs, so they cover the
  // supervisor's earlier runs too; only the budget percentage starts anew with each run.
  result.audit_record_count = components_.audit->len();
  result.cascade_event_count = components_.cascade->events().size();
  result.budget_remaining_pct = remaining_pct(*components_.budget);
  result.agents_spawned = components_.lifecycle->count_total();
  result.dereliction_warning_count = 0;
  result.bypass_approvals = components_.bypass->approved_count();
  return result;
}

GovernanceSnapshot GovernedSupervisor::governance_snapshot() const {
  GovernanceSnapshot s;
  s.budget_remaining_pct = remaining_pct(*components_.budget);
  s.budget_consumed_microdollars = components_.budget->total_consumed();
  s.plan_progress_pct = 0.0;
  s.nodes_completed = 0;
  s.nodes_total = 0;
  s.held_actions_count = components_.bypass->pending_count();
  s.active_agents_count = components_.lifecycle->count_active();
  s.cascade_events_count = components_.cascade->events().size();
  return s;
}

Json supervisor_payload(const MonitorResult& result) {
  MonitorOutcome outcome = result.outcome();
  // `outcome` is a local copy, so its results can be moved out without touching `result`.
  if (auto* completed = std::get_if<MonitorOutcome::Completed>(&outcome.value)) return std::move(completed->results);
  return Json(JsonObject{{"error", result.error() ? Json(*result.error()) : Json(nullptr)},
                         {"outcome", outcome.to_json()},
                         {"recovery_cycles", Json(std::uint64_t{result.recovery_cycles()})},
                         {"success", Json(false)}});
}

async::Task<Result<SupervisorResult, OrchestrationError>> GovernedSupervisor::run(
    executor::structured_llm::GovernedClient llm, std::string objective, std::vector<std::string> context_keys,
    NodeExecutor execute_node) const {
  std::vector<std::string> keys = context_keys;
  // A missing interceptor is only reported; the run goes on.
  if (!llm.interceptor)
    observability::emit(observability::Level::Warn, kSupervisorTarget,
                        "governed supervisor run without outbound governance: orchestration LLM calls are not gated",
                        {{"model", config_.model}});
  auto waiting = run_turn_->lock();
  // The guard lives in the coroutine frame until the run ends, also on the error return, so the
  // next run cannot start its reset earlier.
  const async::AsyncMutex::Guard turn = co_await std::move(waiting);
  components_.budget->reset();
  MonitorConfig config;
  config.max_recovery_cycles = config_.max_recovery_cycles;
  PlanMonitor monitor(std::move(llm), std::move(config));
  monitor.with_governance(governance_hooks());
  auto looping = monitor.run_loop(std::move(objective), std::move(keys), std::move(execute_node), std::nullopt);
  auto output = co_await std::move(looping);
  // A loop error leaves without a SupervisorResult, but what the run spent and recorded stays in
  // the components.
  if (!output) co_return unexpected(std::move(output.error()));
  const MonitorResult result = split_monitor_output(std::move(*output));
  // The result is built while the turn is still held; otherwise a waiting run could reset the
  // budget before its remaining share is read.
  co_return build_result(supervisor_payload(result));
}

}  // namespace verided::pellix::agents
