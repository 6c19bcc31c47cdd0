/*
 * Drives one plan from objective to result: run() has plan() decompose, authorize, design and
 * compose, then takes the nodes one at a time in plan order, and finish() closes the log when no
 * node ended the run early. run_node() logs the events, calls the executor through execute(), and
 * branches on its verdict into completion, an immediate hold or failure handling. The steps share
 * events_, records_, results_ and the node counters, so one object carries one run at a time.
 * Without governance hooks there are no agents, audits or budget bookings, while the event log is
 * still written.
 */
#include "pellix/agents/monitor/internal/monitor_run.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "observability/diag.hpp"
#include "pellix/agents/decisions/orchestration_decision.hpp"
#include "pellix/agents/governance/context_authorization.hpp"
#include "pellix/agents/governance/governance_support.hpp"

namespace verided::pellix::agents::monitor_internal {

namespace ev = monitor_event;
using core::json::Json;
using core::json::JsonObject;
using executor::OrchestrationError;
using governance::AuditEventType;

namespace {

constexpr std::string_view kTarget = "pellix_agents::monitor";
constexpr std::string_view kFinancial = "financial";
// What a failed node books: a fixed 1,000 microdollars.
constexpr double kFailedNodeCostUsd = 0.001;

// JSON has no NaN or infinity, so such a number becomes null.
Json finite_or_null(double x) { return std::isfinite(x) ? Json(x) : Json(nullptr); }

// Flattens the nested result into the single variant that judge_execution() takes. Each branch
// copies out of the const argument, so the caller can still store the whole result in records_
// afterwards.
NodeExecutionResult as_execution_result(const NodeExecutorResult& result) {
  if (const auto* value = std::get_if<Json>(&result)) return *value;
  if (const auto* error = std::get_if<NodeErrorText>(&result)) return *error;
  // The lambda names its return type because std::visit needs the same type from each alternative.
  // std::get throws when the result holds anything but a TypedReceipt, so a new alternative needs
  // its own branch above.
  return std::visit([](const auto& receipt) -> NodeExecutionResult { return receipt; },
                    std::get<TypedReceipt>(result).execution);
}

// Causes that hold the run at once; the others fail the node.
bool holds_run(UnresolvedCause cause) {
  return cause == UnresolvedCause::ReceiptBindingMismatch || cause == UnresolvedCause::FactoryRefused ||
         cause == UnresolvedCause::AccountingPending;
}

// The remaining fraction of the budget, 0 when nothing was allocated.
double remaining_fraction(std::uint64_t limit, std::uint64_t consumed) {
  // Tested first, as the division below would otherwise be by zero.
  if (limit == 0) return 0.0;
  // Consumption may pass the limit, and the unsigned subtraction would then wrap: 120 consumed of
  // 100 must give 0, while 250 of 1,000 leaves 750 and the fraction 0.75.
  const std::uint64_t remaining = consumed >= limit ? 0 : limit - consumed;
  return static_cast<double>(remaining) / static_cast<double>(limit);
}

}  // namespace

// hooks_ is a bare pointer that owns nothing, so the governance object must stay alive for the
// whole run. Null means an ungoverned run.
MonitorRun::MonitorRun(const PlanMonitor& monitor, NodeExecutor execute_node,
                       std::optional<core::Uuid> expected_binding)
    : monitor_(monitor),
      hooks_(monitor.governance().get()),
      execute_node_(std::move(execute_node)),
      expected_binding_(expected_binding) {}

void MonitorRun::audit(AuditEventType type, const std::optional<core::Uuid>& agent, std::string action,
                       JsonObject context) const {
  // Callers may audit without testing for hooks; without them the record is dropped here.
  if (hooks_ == nullptr) return;
  hooks_->components.audit->record(type, agent, std::move(action), Json(std::move(context)));
}

// Closes the log. The terminal must stay the last event, so a caller has to stop the run right
// after, or the derived outcome becomes Undetermined. run() later copies error_ into the result.
Step MonitorRun::end(MonitorEvent terminal, std::string error) {
  events_.push_back(std::move(terminal));
  error_ = std::move(error);
  return Step::End;
}

async::Task<Result<MonitorOutput, OrchestrationError>> MonitorRun::run(std::string objective,
                                                                       std::vector<std::string> context_keys) {
  run_id_ = core::Uuid::new_v4();
  // A finished run moves events_ and records_ out, so clearing also brings the moved-from vectors
  // back to a known empty state.
  events_.clear();
  records_.clear();
  // Node ids repeat between runs: every run spawns its node agents into a namespace of its own.
  if (hooks_ != nullptr) namespace_ = hooks_->components.lifecycle->begin_run();
  auto planning = plan(std::move(objective), std::move(context_keys));
  auto planned = co_await std::move(planning);
  // A planning error yields no MonitorOutput: the events logged so far stay in events_ and are not
  // handed out.
  if (!planned) co_return unexpected(std::move(planned.error()));

  // Set before the first node, since the budget share and the governance snapshots read the total.
  nodes_total_ = plan_.nodes.size();
  // node refers into plan_.nodes across suspensions, so the vector must not be replaced or resized
  // while this loop runs.
  for (const auto& node : plan_.nodes) {
    auto running = run_node(node);
    auto step = co_await std::move(running);
    if (!step) co_return unexpected(std::move(step.error()));
    // The result gets its own copy of plan_ and takes events_ by move. Its success flag comes from
    // replaying the log, not from the step that ended here.
    if (*step == Step::End) co_return MonitorOutput{MonitorResult(plan_, std::move(events_), error_, recovery_cycles_),
                                                    std::move(records_)};
  }
  co_return finish();
}

// Each stage feeds the next and the first error ends planning, so plan_ is replaced only once
// composition has succeeded.
async::Task<Result<void, OrchestrationError>> MonitorRun::plan(std::string objective,
                                                               std::vector<std::string> context_keys) {
  events_.push_back(ev::DecompositionStarted{objective});
  Json::Array keys;
  // Copied for the audit record, because context_keys is moved into decompose() below.
  for (const auto& key : context_keys) keys.emplace_back(key);
  audit(AuditEventType::PlanCreated, std::nullopt, "decomposing: " + objective,
        JsonObject{{"objective", Json(objective)}, {"context_keys", Json(std::move(keys))}});

  auto decomposing = monitor_.decomposer().decompose(objective, std::move(context_keys));
  auto subtasks = co_await std::move(decomposing);
  if (!subtasks) co_return unexpected(std::move(subtasks.error()));
  events_.push_back(ev::SubtasksProduced{subtasks->size()});

  std::optional<ContextAuthorization> auth;
  if (hooks_ != nullptr) auth = hooks_->context_authorization();
  // Runs before any design work, so the designer and composer see the subtasks as
  // authorize_context() returned them. A null authorization stands for a run without hooks.
  auto authorized = authorize_context(auth ? &*auth : nullptr, std::move(*subtasks));
  if (!authorized) co_return unexpected(std::move(authorized.error()));
  subtasks_ = std::move(*authorized);

  std::vector<std::optional<DesignedAgentSpec>> specs;
  std::uint64_t spawn_count = 0;
  std::uint64_t inline_count = 0;
  for (const auto& subtask : subtasks_) {
    auto designing = monitor_.designer().design(subtask, 1.0);
    auto design = co_await std::move(designing);
    if (!design) co_return unexpected(std::move(design.error()));
    // Counts by decision, not by whether a spec came back: Spawn, another decision, Spawn give
    // spawn_count 2 and inline_count 1.
    ++(design->decision == SpawnDecision::Spawn ? spawn_count : inline_count);
    // One entry per subtask, empty or not, keeps specs in the length and order of subtasks_, which
    // go to compose() together.
    specs.push_back(std::move(design->spec));
  }
  events_.push_back(ev::SpecsDesigned{spawn_count, inline_count});

  auto composing = monitor_.composer().compose(subtasks_, std::move(specs));
  auto composed = co_await std::move(composing);
  if (!composed) co_return unexpected(std::move(composed.error()));
  plan_ = std::move(*composed);
  events_.push_back(ev::PlanComposed{plan_.nodes.size(), plan_.edges.size()});
  audit(AuditEventType::PlanCreated, std::nullopt, "plan composed",
        JsonObject{{"node_count", Json(std::uint64_t{plan_.nodes.size()})},
                   {"edge_count", Json(std::uint64_t{plan_.edges.size()})},
                   {"spawn_count", Json(spawn_count)},
                   {"inline_count", Json(inline_count)}});
  // Reset for the new plan: otherwise counters and outputs of an earlier run on this object would
  // reach the snapshots and the final results.
  recovery_cycles_ = 0;
  nodes_completed_ = 0;
  results_.clear();
  co_return Result<void, OrchestrationError>{};
}

// Reached only when no node step ended the run. PlanCompleted claims completion, and the
// MonitorResult constructor then checks that claim against the node events.
Result<MonitorOutput, OrchestrationError> MonitorRun::finish() {
  // Every output is already a JSON value, so building the results object cannot fail.
  JsonObject results;
  // Takes the outputs out of results_ but leaves its keys; plan() clears the map before the next
  // run.
  for (auto& [node_id, output] : results_) results.insert(node_id, std::move(output));
  events_.push_back(ev::PlanCompleted{Json(std::move(results))});
  if (hooks_ != nullptr) {
    const double remaining = hooks_->snapshot(nodes_completed_, nodes_total_).budget_remaining_pct;
    audit(AuditEventType::GovernanceDecision, std::nullopt, "plan completed successfully",
          JsonObject{{"nodes_completed", Json(nodes_completed_)},
                     {"nodes_total", Json(nodes_total_)},
                     {"budget_remaining_pct", finite_or_null(remaining)},
                     {"recovery_cycles", Json(std::uint64_t{recovery_cycles_})}});
  }
  return MonitorOutput{MonitorResult(plan_, std::move(events_), std::nullopt, recovery_cycles_), std::move(records_)};
}

// The NodeCompleted event and the results_ entry must go together, because the replay requires the
// final results to name exactly the completed nodes.
void MonitorRun::complete_node(const ComposedNode& node, Json output) {
  ++nodes_completed_;
  events_.push_back(ev::NodeCompleted{node.node_id});
  results_.insert_or_assign(node.node_id, std::move(output));
}

async::Task<MonitorRun::Execution> MonitorRun::execute(const ComposedNode& node) {
  // A fresh execution id per call tells repeated attempts at one node apart. The request lives in
  // this coroutine's frame, so it stays valid while the executor is awaited.
  NodeExecutionRequest request{node.node_id, node.description, node.agent_spec, run_id_, core::Uuid::new_v4()};
  auto executing = execute_node_(request);
  NodeExecutorResult result = co_await std::move(executing);
  const ExecutionIds issued{request.node_id, request.run_id, request.execution_id};
  Execution execution{judge_execution(as_execution_result(result), expected_binding_, issued), std::nullopt};
  // Only a typed receipt carries an effect; for a plain value or error text typed_state stays
  // empty.
  if (const auto* receipt = std::get_if<TypedReceipt>(&result)) execution.typed_state = receipt->effect;
  // Comes last because it moves request and result away: the verdict and typed_state must have
  // been taken from them first.
  records_.push_back(NodeExecutionRecord{std::move(request), std::move(result)});
  co_return execution;
}

async::Task<Result<Step, OrchestrationError>> MonitorRun::run_node(const ComposedNode& node) {
  if (hooks_ != nullptr) {
    // Logged before the entry hook is asked, so a refused node leaves this event but no
    // NodeStarted.
    events_.push_back(ev::GovernanceContextInjected{node.node_id, hooks_->snapshot(nodes_completed_, nodes_total_)});
    if (refused_on_entry(node)) co_return Step::End;
  }
  std::optional<core::Uuid> agent;
  if (hooks_ != nullptr) {
    bool refused = false;
    // Past this block agent is empty only in a run without hooks, which is why the later steps can
    // test agent instead of hooks_.
    agent = spawn_agent(node, refused);
    if (refused) co_return Step::End;
  }
  // From here the replay sees the node as Running, which it must be before NodeCompleted or
  // NodeFailed is logged.
  events_.push_back(ev::NodeStarted{node.node_id});
  if (hooks_ != nullptr) {
    if (agent) govern_new_agent(node, *agent, node.agent_spec ? node.agent_spec->name : "inline");
    warn_if_budget_exhausted(node, agent);
  }

  auto executing = execute(node);
  Execution execution = co_await std::move(executing);

  std::string error;
  if (const auto* cause = std::get_if<UnresolvedCause>(&execution.verdict)) {
    // A hold ends the run without NodeFailed or recovery, leaving the node Running in the log. The
    // replay accepts that, since only a claimed completion requires the nodes to be finished.
    if (holds_run(*cause)) {
      observability::emit(observability::Level::Info, kTarget, "monitor execution held before dependent work",
                          {{"run_id", run_id_.to_string()}, {"reason", std::string(node_failure_kind_wire_name(*cause))}});
      co_return end(ev::PlanHeld{HeldReason{HeldReason::ExecutionUnresolved{node.node_id, *cause}}},
                    "typed execution did not authorize continuation");
    }
    // The remaining causes carry no text of their own, so one is built here and they join the
    // ordinary failure path.
    error = fmt::format("typed execution hold on node '{}': {}", node.node_id, node_failure_kind_name(*cause));
  } else if (auto* output = std::get_if<Json>(&execution.verdict)) {
    complete_node(node, std::move(*output));
    if (agent) retire_completed(node, *agent);
    co_return Step::Next;
  } else {
    error = std::get<NodeErrorText>(execution.verdict).text;
  }

  // Must precede handle_failure(): the replay permits a new start or a skip only from state
  // Failed.
  events_.push_back(ev::NodeFailed{node.node_id, error});
  if (agent) {
    // The agent is moved to its failed state and recorded first, then checked for dereliction,
    // then charged. book_failure() ends with the orphan sweep for this path.
    retire_failed(node, *agent, error);
    watch_dereliction(*agent);
    book_failure(*agent);
  }
  // error is moved away here, so this must remain its last use; the steps above still need the
  // text.
  auto handling = handle_failure(node, agent, std::move(error), execution.typed_state);
  co_return co_await std::move(handling);
}

bool MonitorRun::refused_on_entry(const ComposedNode& node) {
  const auto& hook = hooks_->node_entry_hook;
  // No installed hook counts as admission. hooks_ itself must be set, which run_node() checks
  // before the call.
  if (!hook) return false;
  auto entered = hook->on_node_entry(node.node_id, node.description);
  if (entered) return false;
  const std::string detail = entered.error().to_string();
  audit(AuditEventType::GovernanceDecision, std::nullopt, "node blocked by on_node_entry hook",
        JsonObject{{"node_id", Json(node.node_id)}, {"error", Json(detail)}});
  // The returned Step is dropped, as the bool already tells run_node() to end.
  end(ev::PlanRefused{{RefusalCode::NodeEntryDenied, node.node_id}},
      fmt::format("per-node governance blocked node '{}': {}", node.node_id, detail));
  return true;
}

// refused is written only on failure, so the caller must start it at false.
std::optional<core::Uuid> MonitorRun::spawn_agent(const ComposedNode& node, bool& refused) {
  const std::string spec_id = node.agent_spec ? node.agent_spec->name : "inline";
  auto spawned = hooks_->components.lifecycle->spawn_for_node(namespace_, node.node_id, spec_id);
  if (spawned) return *spawned;
  // A node the governance cannot give an agent is refused, never run ungoverned in silence.
  const std::string detail = spawned.error().to_string();
  audit(AuditEventType::GovernanceDecision, std::nullopt, "agent spawn failed; node refused",
        JsonObject{{"node_id", Json(node.node_id)}, {"spec_id", Json(spec_id)}, {"error", Json(detail)}});
  end(ev::PlanRefused{{RefusalCode::NodeEntryDenied, node.node_id}},
      fmt::format("per-node governance blocked node '{}': {}", node.node_id, detail));
  refused = true;
  return std::nullopt;
}

void MonitorRun::govern_new_agent(const ComposedNode& node, const core::Uuid& agent, const std::string& spec_id) {
  const auto& c = hooks_->components;
  // A refused assignment is audited and the setup goes on; nothing in this method stops the node.
  if (auto assigned = c.accountability->assign(hooks_->address_prefix, agent); !assigned) {
    audit(AuditEventType::GovernanceDecision, agent, "accountability assign failed",
          JsonObject{{"error", Json(assigned.error().to_string())}, {"address", Json(hooks_->address_prefix)}});
  }
  c.clearance->set_clearance(agent, hooks_->agent_clearance);
  c.dereliction->record_activity(agent);
  audit(AuditEventType::AgentSpawned, agent, "spawned for node: " + node.node_id,
        JsonObject{{"node_id", Json(node.node_id)}, {"spec_id", Json(spec_id)}});

  // The node's share: the remaining fraction of the budget over the plan's node count. It is
  // logged as an allocation event only; the budget's total stays what it was.
  const double share = nodes_total_ == 0 ? 0.0
                                          : remaining_fraction(c.budget->total_allocated(), c.budget->total_consumed()) *
                                                (1.0 / static_cast<double>(nodes_total_));
  // With 1,000 allocated, 400 consumed and 3 nodes the share is 0.6 / 3 = 0.2; a spent budget
  // gives 0. The divisor stays the full node count, so later nodes get smaller shares as
  // consumption grows.
  if (auto booked = c.budget->log_allocation(kFinancial, share, agent); !booked) {
    audit(AuditEventType::GovernanceDecision, agent, "budget allocation refused",
          JsonObject{{"error", Json(booked.error().message())}, {"amount_usd", finite_or_null(share)}});
  }
}

void MonitorRun::warn_if_budget_exhausted(const ComposedNode& node, const std::optional<core::Uuid>& agent) {
  const auto& budget = *hooks_->components.budget;
  // Equality counts as exhausted, and so does 0 of 0, which matches remaining_fraction() giving 0
  // when nothing was allocated.
  if (budget.total_consumed() < budget.total_allocated()) return;
  events_.push_back(ev::BudgetWarning{std::string(kFinancial), 1.0, "blocked"});
  audit(AuditEventType::BudgetWarning, agent, "budget exhausted before node execution",
        JsonObject{{"node_id", Json(node.node_id)}});
}

// By now the output is stored and NodeCompleted logged, so a refused transition or accountability
// record is audited and does not undo the completion.
void MonitorRun::retire_completed(const ComposedNode& node, const core::Uuid& agent) {
  const auto& c = hooks_->components;
  if (auto moved = c.lifecycle->transition(agent, LifecycleState::completed()); !moved) {
    audit(AuditEventType::GovernanceDecision, agent, "lifecycle transition to Completed failed",
          JsonObject{{"error", Json(moved.error().to_string())}});
  }
  c.dereliction->record_activity(agent);
  const std::string action = "completed node: " + node.node_id;
  if (auto recorded = c.accountability->record_action(hooks_->address_prefix, agent, action,
                                                      governance::AccountabilityOutcome::success());
      !recorded) {
    audit(AuditEventType::GovernanceDecision, agent, "accountability record_action failed",
          JsonObject{{"error", Json(recorded.error().to_string())}});
  }
  audit(AuditEventType::AgentTerminated, agent, action,
        JsonObject{{"node_id", Json(node.node_id)}, {"success", Json(true)}});
  // Swept last, after the agent's own transition and records.
  hooks_->sweep_orphans();
}

// The same error text goes to the lifecycle state, the accountability outcome and the audit
// record. Unlike retire_completed() this does not sweep orphans, as book_failure() does so later
// on the failure path.
void MonitorRun::retire_failed(const ComposedNode& node, const core::Uuid& agent, const std::string& error) {
  const auto& c = hooks_->components;
  if (auto moved = c.lifecycle->transition(agent, LifecycleState::failed(error)); !moved) {
    audit(AuditEventType::GovernanceDecision, agent, "lifecycle transition to Failed failed",
          JsonObject{{"error", Json(moved.error().to_string())}});
  }
  const std::string action = "failed node: " + node.node_id;
  if (auto recorded = c.accountability->record_action(hooks_->address_prefix, agent, action,
                                                      governance::AccountabilityOutcome::failure(error));
      !recorded) {
    audit(AuditEventType::GovernanceDecision, agent, "accountability record_action failed",
          JsonObject{{"error", Json(recorded.error().to_string())}});
  }
  audit(AuditEventType::AgentTerminated, agent, action,
        JsonObject{{"node_id", Json(node.node_id)}, {"error", Json(error)}});
}

void MonitorRun::watch_dereliction(const core::Uuid& agent) {
  const auto& c = hooks_->components;
  for (const auto& warning : c.dereliction->check_agent(agent, governance::utc_now())) {
    const std::string duty(governance::printed_name(warning.duty));
    audit(AuditEventType::DerelictionDetected, agent, "dereliction: " + duty,
          JsonObject{{"severity", Json(governance::printed_name(warning.severity))},
                     {"evidence", Json(warning.evidence)}});
    // Lesser warnings end at the audit record. Each critical one triggers a cascade of its own, so
    // one check can log several GovernanceCascade events.
    if (warning.severity != governance::DerelictionSeverity::Critical) continue;
    auto cascaded = c.cascade->trigger_cascade(agent, CascadeTrigger::DerelictionCritical, "critical dereliction: " + duty);
    // A cascade that could not be triggered adds no event; the dereliction itself was audited
    // above.
    if (!cascaded) continue;
    const std::uint64_t affected = cascaded->affected_agents.size();
    audit(AuditEventType::CascadeTriggered, agent, "cascade triggered by critical dereliction",
          JsonObject{{"affected", Json(affected)},
                     {"reclaimed_microdollars", Json(cascaded->budget_reclaimed_microdollars)}});
    events_.push_back(
        ev::GovernanceCascade{agent, affected, std::string(variant_name(CascadeTrigger::DerelictionCritical))});
  }
}

// Called only for a node that had an agent, so a failure in an ungoverned run books no cost here.
void MonitorRun::book_failure(const core::Uuid& agent) {
  // Over the limit is an answer, not an error: it is passed over without a record.
  if (auto booked = hooks_->components.budget->record_consumption(kFinancial, kFailedNodeCostUsd, agent); !booked) {
    audit(AuditEventType::GovernanceDecision, agent, "budget consumption refused",
          JsonObject{{"error", Json(booked.error().message())}});
  }
  hooks_->sweep_orphans();
}

}  // namespace verided::pellix::agents::monitor_internal
