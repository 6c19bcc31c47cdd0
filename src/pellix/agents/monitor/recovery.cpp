/*
 * Decides what a failed node means for the run and carries out the recovery that is allowed. A
 * failure is first classified, which may skip the node or end the plan; otherwise it goes through
 * a hold, the cycle limit, a diagnosis and a proposal of actions. The proposed actions are all
 * checked before the first is applied, and one held action holds the whole plan. The steps share
 * the run's event list and its recovery cycle counter, and they answer with Step::Next to go on or
 * with the result of end() to stop.
 */
#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "observability/diag.hpp"
#include "pellix/agents/monitor/internal/monitor_run.hpp"
#include "pellix/agents/monitor/recovery_check.hpp"

namespace verided::pellix::agents {

bool RecoveryCheck::is_held() const {
  return std::holds_alternative<Unsupported>(value) || std::holds_alternative<RefusedByEffect>(value);
}

// A check in neither held state would make std::get throw std::bad_variant_access, so callers ask
// is_held() first.
HeldReason RecoveryCheck::held_reason() const {
  if (const auto* u = std::get_if<Unsupported>(&value)) {
    return HeldReason{HeldReason::RecoveryUnsupported{u->node_id, u->action_kind}};
  }
  const auto& r = std::get<RefusedByEffect>(value);
  return HeldReason{HeldReason::RecoveryRefusedByEffect{r.node_id, r.action_kind, r.effect}};
}

// An abort is looked at first and passes whatever state the execution left. A retry that names
// another node is Unsupported, just like a change to the plan, and is reported under the action's
// own tag. Only a retry of the failed node gets as far as the effect test.
RecoveryCheck check_recovery_action(std::string_view failed_node_id, const RecompositionAction& action,
                                    ExecutionEffect typed_state) {
  if (const auto* abort = std::get_if<RecompositionAction::AbortPlan>(&action.value)) {
    return {RecoveryCheck::Abort{abort->reason}};
  }
  const auto* retry = std::get_if<RecompositionAction::RetryNode>(&action.value);
  if (retry == nullptr || retry->node_id != failed_node_id) {
    return {RecoveryCheck::Unsupported{std::string(failed_node_id), std::string(action.tag())}};
  }
  switch (typed_state) {
    case ExecutionEffect::Applied:
      return {RecoveryCheck::RefusedByEffect{std::string(failed_node_id), "retry_node", RecoveryEffect::Applied}};
    case ExecutionEffect::Unreconciled:
      return {RecoveryCheck::RefusedByEffect{std::string(failed_node_id), "retry_node", RecoveryEffect::Unreconciled}};
    case ExecutionEffect::NotStarted:
    case ExecutionEffect::NotApplied:
    case ExecutionEffect::RolledBack: break;
  }
  return {RecoveryCheck::RetryAuthorized{}};
}

}  // namespace verided::pellix::agents

namespace verided::pellix::agents::monitor_internal {

namespace ev = monitor_event;
using core::json::Json;
using core::json::JsonObject;
using executor::OrchestrationError;
using governance::AuditEventType;

FailureClassification MonitorRun::classify(const ComposedNode& node, const std::string& error) const {
  NodeFailureContext context;
  context.error = error;
  context.optional = node.optional;
  if (hooks_ != nullptr) {
    const auto limit = hooks_->components.budget->total_allocated();
    const auto consumed = hooks_->components.budget->total_consumed();
    // The clamp keeps the unsigned subtraction from wrapping when consumption exceeds the
    // allocation. With 1000 allocated and 250 consumed, 750 remain and usage is 0.25; with 1200
    // consumed, 0 remain and usage is 1.0. An allocation of 0 counts as fully used, which also
    // avoids dividing by zero.
    const std::uint64_t remaining = consumed >= limit ? 0 : limit - consumed;
    context.budget_usage =
        limit == 0 ? 1.0 : 1.0 - static_cast<double>(remaining) / static_cast<double>(limit);
  }
  return classify_failure(context, monitor_.gradient());
}

// The classification event is recorded before the branch, so a skipped or blocked node shows its
// zone too. Skip goes on to the next node without using a recovery cycle, Block ends the plan with
// the gradient's reason, and whatever else the classifier returns goes to recover().
async::Task<Result<Step, OrchestrationError>> MonitorRun::handle_failure(const ComposedNode& node,
                                                                         const std::optional<core::Uuid>& agent,
                                                                         std::string error,
                                                                         std::optional<ExecutionEffect> typed_state) {
  const FailureClassification classification = classify(node, error);
  events_.push_back(ev::GradientClassified{node.node_id, classification.zone()});
  if (std::holds_alternative<FailureClassification::Skip>(classification.value)) {
    events_.push_back(ev::NodeSkipped{node.node_id});
    co_return Step::Next;
  }
  if (const auto* block = std::get_if<FailureClassification::Block>(&classification.value)) {
    audit(AuditEventType::GovernanceDecision, agent, "plan blocked by gradient",
          JsonObject{{"reason", Json(block->reason)}, {"node_id", Json(node.node_id)}});
    co_return end(ev::PlanRefused{{RefusalCode::GradientBlocked, node.node_id}}, block->reason);
  }
  auto recovering = recover(node, agent, std::move(error), typed_state);
  co_return co_await std::move(recovering);
}

async::Task<Result<Step, OrchestrationError>> MonitorRun::recover(const ComposedNode& node,
                                                                  const std::optional<core::Uuid>& agent,
                                                                  std::string error,
                                                                  std::optional<ExecutionEffect> typed_state) {
  // The hold comes before the cycle limit is tested, so a node that fails after the last cycle
  // still leaves one. It needs an agent to be placed on.
  if (hooks_ != nullptr && agent) {
    const auto held = hooks_->components.bypass->hold(*agent, "recovery needed for node: " + node.node_id,
                                                      hooks_->hold_timeout);
    audit(AuditEventType::GovernanceDecision, agent, "action held pending recovery",
          JsonObject{{"held_id", Json(held.to_string())}, {"node_id", Json(node.node_id)}});
  }
  const std::uint32_t limit = monitor_.config().max_recovery_cycles;
  // The counter belongs to the run, not to the node, so failures of different nodes draw on the
  // same allowance. With a limit of 3, counts 0, 1 and 2 go on as cycles 1, 2 and 3, and a count
  // of 3 ends the plan as failed. A limit of 0 allows no recovery at all.
  if (recovery_cycles_ >= limit) {
    std::string message = fmt::format("max recovery cycles ({}) exceeded for node '{}'", limit, node.node_id);
    audit(AuditEventType::GovernanceDecision, agent, "recovery cycles exhausted",
          JsonObject{{"node_id", Json(node.node_id)}, {"max_cycles", Json(std::uint64_t{limit})}});
    co_return end(ev::PlanFailed{message}, message);
  }
  const std::uint32_t cycle = ++recovery_cycles_;
  events_.push_back(ev::RecoveryStarted{cycle, node.node_id});
  audit(AuditEventType::GovernanceDecision, agent, "recovery requested; no plan changes applied",
        JsonObject{{"node_id", Json(node.node_id)},
                   {"cycle", Json(std::uint64_t{cycle})},
                   {"recovery_disposition", Json("requested_unapplied")}});

  auto diagnosing = monitor_.diagnoser().diagnose(std::move(error), node.node_id, std::nullopt);
  auto diagnosis = co_await std::move(diagnosing);
  // An error from either engine stops the run as an error of the task; it does not pass through
  // end() as a plan outcome.
  if (!diagnosis) co_return unexpected(std::move(diagnosis.error()));
  auto recomposing = monitor_.recompose()(node.node_id, std::move(*diagnosis));
  auto proposal = co_await std::move(recomposing);
  if (!proposal) co_return unexpected(std::move(proposal.error()));

  const std::uint64_t action_count = proposal->actions.size();
  events_.push_back(ev::RecoveryProposed{cycle, action_count});
  if (action_count == 0) {
    co_return end(ev::PlanHeld{HeldReason{HeldReason::RecoveryNotApplied{node.node_id, cycle, 0}}},
                  "recovery proposed no actions");
  }
  // Without a typed receipt nothing tells whether the failed execution took effect, so even a
  // plain retry is held and not applied. The proposal's action count is kept in the held reason.
  if (!typed_state) {
    co_return end(ev::PlanHeld{HeldReason{HeldReason::RecoveryNotApplied{node.node_id, cycle, action_count}}},
                  "recovery proposal has not been applied");
  }
  auto applying = apply_checks(node, *proposal, cycle, typed_state);
  co_return co_await std::move(applying);
}

// Dereferences typed_state without a test, so the caller must have ruled out nullopt, as recover()
// does. The node and the proposal are held by reference across suspension points and must outlive
// the task.
async::Task<Result<Step, OrchestrationError>> MonitorRun::apply_checks(const ComposedNode& node,
                                                                       const RecompositionResult& proposal,
                                                                       std::uint32_t cycle,
                                                                       std::optional<ExecutionEffect> typed_state) {
  std::vector<RecoveryCheck> checks;
  for (const auto& action : proposal.actions) checks.push_back(check_recovery_action(node.node_id, action, *typed_state));
  const auto held_count =
      static_cast<std::uint64_t>(std::count_if(checks.begin(), checks.end(), [](const auto& c) { return c.is_held(); }));
  const std::uint64_t action_count = checks.size();
  // Application is all or nothing: three actions with one held are recorded as 0 applied and 1
  // held. The event precedes the executions, so its applied count means actions cleared to go
  // ahead, not actions that succeeded.
  events_.push_back(ev::RecoveryApplied{cycle, held_count == 0 ? action_count : 0, held_count});
  if (held_count != 0) {
    // Only the first held action, in proposal order, supplies the reason the plan reports.
    const auto first = std::find_if(checks.begin(), checks.end(), [](const auto& c) { return c.is_held(); });
    HeldReason reason = first->held_reason();
    std::string reason_text;
    write_json(reason_text, reason);
    observability::emit(observability::Level::Info, "pellix_agents::monitor", "recovery proposal held before application",
                        {{"run_id", run_id_.to_string()}, {"reason", reason_text}});
    co_return end(ev::PlanHeld{std::move(reason)}, "recovery proposal was not applied");
  }

  bool continued = false;
  for (const auto& check : checks) {
    if (const auto* abort = std::get_if<RecoveryCheck::Abort>(&check.value)) {
      co_return end(ev::PlanFailed{abort->reason}, abort->reason);
    }
    events_.push_back(ev::NodeStarted{node.node_id});
    auto executing = execute(node);
    Execution execution = co_await std::move(executing);
    // A retry that fails ends the plan here and does not return to handle_failure(), so one cycle
    // cannot start another.
    if (const auto* failed = std::get_if<NodeErrorText>(&execution.verdict)) {
      co_return end(ev::PlanFailed{failed->text}, failed->text);
    }
    if (const auto* cause = std::get_if<UnresolvedCause>(&execution.verdict)) {
      co_return end(ev::PlanHeld{HeldReason{HeldReason::ExecutionUnresolved{node.node_id, *cause}}},
                    "applied retry did not authorize continuation");
    }
    // With the error text and the unresolved cause ruled out, the verdict is read as the node's
    // output, and the node is completed before the loop moves on.
    complete_node(node, std::move(std::get<Json>(execution.verdict)));
    continued = true;
  }
  // A pass through the loop either returns or sets continued, so this point is reached only with
  // an empty proposal, which recover() has already turned away.
  if (!continued) {
    co_return end(ev::PlanHeld{HeldReason{HeldReason::RecoveryNotApplied{node.node_id, cycle, action_count}}},
                  "recovery applied no action");
  }
  co_return Step::Next;
}

}  // namespace verided::pellix::agents::monitor_internal
