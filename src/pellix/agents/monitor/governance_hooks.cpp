/*
 * Builds the governance bundle and derives from it what a run needs: an authorization context, a
 * progress snapshot and the orphan sweep. The authorization context writes through a small adapter
 * into the same audit trail the sweep uses. The sweep copies the lifecycle records, reduces them
 * to candidates, lets the vacancy manager pick the new orphans and then logs each one twice, as a
 * vacancy event and as an audit record.
 */
#include "pellix/agents/monitor/governance_hooks.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

namespace verided::pellix::agents {

using core::json::Json;
using core::json::JsonObject;
using governance::AuditEventType;

namespace {

// Context authorization's records, written to the bundle's audit trail.
class AuditTrailSink final : public ContextAuthorizationAudit {
 public:
  explicit AuditTrailSink(std::shared_ptr<governance::AuditTrail> trail) : trail_(std::move(trail)) {}
  void append(AuthorizationAuditKind kind, const core::Uuid& agent_id, std::string action,
              std::vector<Json::Member> context) override {
    // Only a clearance violation keeps a type of its own; the other kinds are filed as governance
    // decisions.
    const auto type = kind == AuthorizationAuditKind::ClearanceViolation ? AuditEventType::ClearanceViolation
                                                                         : AuditEventType::GovernanceDecision;
    trail_->record(type, agent_id, std::move(action), Json(JsonObject::from_members(std::move(context))));
  }

 private:
  std::shared_ptr<governance::AuditTrail> trail_;
};

// Each lifecycle record with its parent, and whether that parent has ended (no record, or a
// terminal one).
std::vector<governance::OrphanCandidate> orphan_candidates(const std::vector<AgentRecord>& records) {
  // The map holds pointers into `records`, which must stay unchanged while it is in use. It is
  // filled before any parent is looked up, so a child listed ahead of its parent still finds it.
  std::unordered_map<std::string, const AgentRecord*> by_id;
  for (const auto& r : records) by_id.emplace(r.agent_id.to_string(), &r);
  std::vector<governance::OrphanCandidate> out;
  out.reserve(records.size());
  for (const auto& r : records) {
    bool parent_ended = false;
    if (r.parent_id) {
      const auto it = by_id.find(r.parent_id->to_string());
      // A parent id without a record counts as ended. An agent with no parent id skips this test
      // and so cannot become an orphan.
      parent_ended = it == by_id.end() || it->second->state.is_terminal();
    }
    out.push_back({r.agent_id, r.parent_id, parent_ended});
  }
  return out;
}

}  // namespace

GovernanceHooks GovernanceHooks::create(GovernanceComponents components) {
  GovernanceHooks hooks;
  hooks.orchestrator_id = core::Uuid::new_v4();
  // The enforcer must be used before `components` is moved into the bundle below; after the move
  // this pointer would be null.
  components.clearance->set_clearance(hooks.orchestrator_id, ClearanceLevel::Restricted);
  hooks.key_policy = std::make_shared<const ClassificationPolicy>(std::vector<ClassificationRule>{},
                                                                  ClearanceLevel::Restricted);
  hooks.components = std::move(components);
  return hooks;
}

ContextAuthorization GovernanceHooks::context_authorization() const {
  // Each call makes a new sink, but all of them share ownership of the one audit trail, so the
  // trail lives as long as a context uses it.
  return ContextAuthorization{orchestrator_id, components.clearance, key_policy,
                              std::make_shared<AuditTrailSink>(components.audit)};
}

GovernanceSnapshot GovernanceHooks::snapshot(std::uint64_t nodes_completed, std::uint64_t nodes_total) const {
  GovernanceSnapshot s;
  s.budget_remaining_pct = components.budget->remaining_pct();
  s.budget_consumed_microdollars = components.budget->total_consumed();
  // A plan without nodes reports 0 instead of dividing by zero; 3 of 4 nodes give 75.0.
  s.plan_progress_pct =
      nodes_total == 0 ? 0.0 : static_cast<double>(nodes_completed) / static_cast<double>(nodes_total) * 100.0;
  s.nodes_completed = nodes_completed;
  s.nodes_total = nodes_total;
  s.held_actions_count = components.bypass->pending_count();
  s.active_agents_count = components.lifecycle->count_active();
  s.cascade_events_count = components.cascade->events().size();
  return s;
}

std::vector<core::Uuid> GovernanceHooks::sweep_orphans() const {
  const auto records = components.lifecycle->records();
  const auto candidates = orphan_candidates(records);
  // Detection also remembers the orphans it answers, so a repeated or concurrent sweep does not
  // log the same agent again.
  auto orphans = components.vacancy->detect_orphans(candidates);
  for (const auto& orphan : orphans) {
    // detect_orphans answers ids only, so the parent is looked up again among the candidates.
    const auto it = std::find_if(candidates.begin(), candidates.end(),
                                 [&](const auto& c) { return c.agent_id == orphan; });
    const std::optional<core::Uuid> parent = it == candidates.end() ? std::nullopt : it->parent_id;
    components.vacancy->record_event(orphan, parent, governance::OrphanType::ParentTerminated,
                                     governance::VacancyAction::frozen());
    components.audit->record(AuditEventType::GovernanceDecision, orphan, "orphan detected and frozen",
                             Json(JsonObject{{"parent_id", parent ? Json(parent->to_string()) : Json(nullptr)}}));
  }
  return orphans;
}

std::string GovernanceHooks::repr() const {
  return fmt::format("OrchGovernanceHooks(clearance={}, address_prefix='{}')", clearance_level_name(agent_clearance),
                     address_prefix);
}

}  // namespace verided::pellix::agents
