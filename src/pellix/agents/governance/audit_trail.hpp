// AuditTrail: the append-only, in-memory log of the planning layer's governance events
// (agents spawned and terminated, plans created and modified, cascades, bypass decisions,
// escalations, clearance violations, derelictions, budget warnings, governance decisions).
// Nothing here is signed, chained or persisted, and the log is never trimmed: it grows for
// as long as its owner keeps it.
//
// Thread-safe: one reader-writer lock, taken for writing only to push a finished record;
// queries copy records out under the read lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"

namespace verided::pellix::agents::governance {

enum class AuditEventType : std::uint8_t {
  AgentSpawned = 0,
  AgentTerminated = 1,
  PlanCreated = 2,
  PlanModified = 3,
  CascadeTriggered = 4,
  BypassApproved = 5,
  BypassRejected = 6,
  EscalationRaised = 7,
  ClearanceViolation = 8,
  DerelictionDetected = 9,
  BudgetWarning = 10,
  GovernanceDecision = 11,
};

// "agent_spawned", "agent_terminated", ..., "budget_warning", "governance_decision".
std::string_view wire_name(AuditEventType type);

struct AuditRecord {
  core::Uuid id;
  core::UtcNanos timestamp{};
  AuditEventType event_type = AuditEventType::GovernanceDecision;
  std::optional<core::Uuid> agent_id;
  std::string action;
  std::optional<core::Uuid> reasoning_trace_id;
  core::json::Json context;  // an object, as this layer writes it
  friend bool operator==(const AuditRecord&, const AuditRecord&) = default;
};

class AuditTrail {
 public:
  AuditTrail() = default;
  AuditTrail(const AuditTrail&) = delete;
  AuditTrail& operator=(const AuditTrail&) = delete;

  // Appends a record with a fresh random id stamped now and answers it.
  AuditRecord record(AuditEventType event_type, std::optional<core::Uuid> agent_id,
                     std::string action, core::json::Json context,
                     std::optional<core::Uuid> reasoning_trace_id = std::nullopt);

  std::vector<AuditRecord> records() const;
  // Records whose agent id is present and equal; an agent named only in a context never
  // matches.
  std::vector<AuditRecord> records_for_agent(const core::Uuid& agent_id) const;
  std::size_t len() const;
  bool is_empty() const { return len() == 0; }

 private:
  mutable std::shared_mutex mu_;
  std::vector<AuditRecord> records_;
};

}  // namespace verided::pellix::agents::governance
