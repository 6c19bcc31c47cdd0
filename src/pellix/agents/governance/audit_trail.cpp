/*
 * Appends governance events to an in-memory list and answers queries with copies in append order.
 * A record is built in full, id and time included, before the write lock is taken, so the lock
 * covers just the push. Concurrent callers can therefore append out of timestamp order.
 */
#include "pellix/agents/governance/audit_trail.hpp"

#include <array>
#include <mutex>

#include "pellix/agents/governance/governance_support.hpp"

namespace verided::pellix::agents::governance {

namespace {

// Indexed by the numeric value of AuditEventType, so a new event type needs its name at the
// matching position.
constexpr std::array<std::string_view, 12> kAuditEventTypeNames = {
    "agent_spawned",       "agent_terminated",     "plan_created",    "plan_modified",
    "cascade_triggered",   "bypass_approved",      "bypass_rejected", "escalation_raised",
    "clearance_violation", "dereliction_detected", "budget_warning",  "governance_decision"};

}  // namespace

std::string_view wire_name(AuditEventType type) {
  return kAuditEventTypeNames[static_cast<std::size_t>(type)];
}

AuditRecord AuditTrail::record(AuditEventType event_type, std::optional<core::Uuid> agent_id,
                               std::string action, core::json::Json context,
                               std::optional<core::Uuid> reasoning_trace_id) {
  AuditRecord made{core::Uuid::new_v4(), utc_now(),          event_type,        agent_id,
                   std::move(action),    reasoning_trace_id, std::move(context)};
  std::unique_lock lock(mu_);
  // Stores a copy, so the value returned to the caller is independent of the log.
  records_.push_back(made);
  return made;
}

std::vector<AuditRecord> AuditTrail::records() const {
  std::shared_lock lock(mu_);
  return records_;
}

std::vector<AuditRecord> AuditTrail::records_for_agent(const core::Uuid& agent_id) const {
  std::shared_lock lock(mu_);
  std::vector<AuditRecord> out;
  for (const AuditRecord& r : records_)
    if (r.agent_id == agent_id) out.push_back(r);
  return out;
}

std::size_t AuditTrail::len() const {
  std::shared_lock lock(mu_);
  return records_.size();
}

}  // namespace verided::pellix::agents::governance
