// BypassManager: actions that governance holds for human review wait in a pending queue
// until a named person approves (a bypass) or rejects them; approvals and rejections are
// kept. A held action leaves the queue once (approved, rejected, or refused approval for
// having timed out) and is never put back. The three lists are never trimmed.
//
// `approved_by` and `rejected_by` are attributions supplied by the caller, not authenticated
// identities: the checks below only make sure they name somebody recognisably.
//
// Thread-safe: each list has its own reader-writer lock; approve and reject hold the pending
// lock and their result list's lock together (pending first), so one held action is removed
// and recorded in one step and cannot be approved twice.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "pellix/executor/orchestration_error.hpp"

namespace verided::pellix::agents::governance {

using executor::OrchestrationError;

struct HeldAction {
  core::Uuid id;
  core::Uuid agent_id;  // nil when the held task has no agent
  std::string action_description;
  std::optional<std::chrono::nanoseconds> timeout;  // absent: no expiry
  std::optional<core::json::Json> details;
  core::UtcNanos held_at{};
  bool governance_hold = false;
  friend bool operator==(const HeldAction&, const HeldAction&) = default;
};

struct BypassRecord {
  std::string approved_by;  // trimmed
  std::string justification;
  core::Uuid held_action_id;
  core::UtcNanos approved_at{};
  std::optional<core::UtcNanos> expires_at;
  friend bool operator==(const BypassRecord&, const BypassRecord&) = default;
};

struct RejectionRecord {
  std::string rejected_by;  // as given
  std::string reason;
  core::Uuid held_action_id;
  core::UtcNanos rejected_at{};
  friend bool operator==(const RejectionRecord&, const RejectionRecord&) = default;
};

class BypassManager {
 public:
  BypassManager() = default;
  BypassManager(const BypassManager&) = delete;
  BypassManager& operator=(const BypassManager&) = delete;

  // A plain hold that may be approved until `timeout` after now (a negative timeout counts
  // as zero). Answers the new held action's id.
  core::Uuid hold(const core::Uuid& agent_id, std::string action_description,
                  std::chrono::nanoseconds timeout);
  // A governance hold without expiry, carrying the verdict's details.
  core::Uuid hold_with_details(const core::Uuid& agent_id, std::string action_description,
                               core::json::Json details);

  // Refusals (governance violations): "approved_by {problem} (anonymous bypass is blocked)",
  // "held action {id} not found in pending queue", "held action {id} has timed out and can no
  // longer be approved" (the hold is then dropped). A deadline equal to now still approves; a
  // deadline beyond the clock's range never expires.
  Result<BypassRecord, OrchestrationError> approve(
      const core::Uuid& held_action_id, std::string_view approved_by, std::string justification,
      std::optional<core::UtcNanos> expires_at = std::nullopt);
  // Refusals: "rejected_by must not be empty (no anonymous rejections)", "held action {id} not
  // found in pending queue". Rejection ignores the timeout.
  Result<void, OrchestrationError> reject(const core::Uuid& held_action_id, std::string rejected_by,
                                          std::string reason);

  std::vector<HeldAction> pending_holds() const;
  std::vector<BypassRecord> approvals() const;
  std::vector<RejectionRecord> rejections() const;
  std::size_t pending_count() const;
  std::size_t approved_count() const;
  std::size_t rejected_count() const;

 private:
  core::Uuid enqueue(HeldAction action);

  mutable std::shared_mutex pending_mu_;
  std::vector<HeldAction> pending_;
  mutable std::shared_mutex approved_mu_;
  std::vector<BypassRecord> approved_;
  mutable std::shared_mutex rejected_mu_;
  std::vector<RejectionRecord> rejected_;
};

}  // namespace verided::pellix::agents::governance
