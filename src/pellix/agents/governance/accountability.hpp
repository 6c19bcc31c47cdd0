// AccountabilityTracker: which agents stand at which D/T/R address of the organisation
// (departments, teams, roles), and the append-only log of the actions agents took there with
// their outcomes.
//
// Thread-safe. Assignments sit in a sharded map (one reader-writer lock per shard, only the
// address's shard is locked); the log has one reader-writer lock, taken for writing only to
// append. Every query answers a copy, so no lock outlives a call and a caller may write
// right after reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/sharded_map.hpp"
#include "core/time.hpp"
#include "core/uuid.hpp"
#include "pellix/executor/orchestration_error.hpp"
#include "regex/regex.hpp"

namespace verided::pellix::agents::governance {

using executor::OrchestrationError;

class AccountabilityOutcome {
 public:
  enum class Kind : std::uint8_t { Success, Failure, Escalated, Cascaded };

  static AccountabilityOutcome success() { return AccountabilityOutcome(Kind::Success, {}); }
  static AccountabilityOutcome failure(std::string detail) {
    return AccountabilityOutcome(Kind::Failure, std::move(detail));
  }
  static AccountabilityOutcome escalated(std::string detail) {
    return AccountabilityOutcome(Kind::Escalated, std::move(detail));
  }
  static AccountabilityOutcome cascaded() { return AccountabilityOutcome(Kind::Cascaded, {}); }

  Kind kind() const { return kind_; }
  // The detail of Failure and Escalated; empty for the others.
  const std::string& detail() const { return detail_; }
  // "success", "failure", "escalated", "cascaded".
  std::string_view wire_name() const;

  friend bool operator==(const AccountabilityOutcome&, const AccountabilityOutcome&) = default;

 private:
  AccountabilityOutcome(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

struct AccountabilityRecord {
  AccountabilityOutcome outcome = AccountabilityOutcome::success();
  std::string address;
  std::string action;
  core::Uuid agent_id;
  core::UtcNanos timestamp{};
  friend bool operator==(const AccountabilityRecord&, const AccountabilityRecord&) = default;
};

// The D/T/R address grammar, compiled once per process on first use (case-insensitive; the
// numbers are any Unicode decimal digits; the whole text must match).
const regex::Regex& address_regex();

// Nothing for a valid address; else the governance violation "address must not be empty" or
// "invalid D/T/R address format: '{address}'. Expected ZARN pattern like D1-R1 or D1-T1-R1".
Result<void, OrchestrationError> validate_address(std::string_view address);

class AccountabilityTracker {
 public:
  AccountabilityTracker() = default;
  AccountabilityTracker(const AccountabilityTracker&) = delete;
  AccountabilityTracker& operator=(const AccountabilityTracker&) = delete;

  // Validates the address and adds the agent to it; the list stays sorted by UUID bytes and
  // free of duplicates, so a second assignment of one agent changes nothing.
  Result<void, OrchestrationError> assign(std::string_view address, const core::Uuid& agent_id);
  // Whether the agent was assigned there. Never validates and never creates an entry; an
  // address left without agents is removed.
  bool unassign(std::string_view address, const core::Uuid& agent_id);
  // The agents at the address (exact bytes, no case folding); empty when none.
  std::vector<core::Uuid> lookup(std::string_view address) const;

  // Validates the address and appends a record stamped now; nothing is appended on refusal.
  Result<void, OrchestrationError> record_action(std::string_view address,
                                                 const core::Uuid& agent_id, std::string action,
                                                 AccountabilityOutcome outcome);
  std::vector<AccountabilityRecord> records_for_agent(const core::Uuid& agent_id) const;
  // Records whose address equals `address` byte for byte.
  std::vector<AccountabilityRecord> records_for_address(std::string_view address) const;

  std::size_t record_count() const;
  // Addresses with at least one assigned agent.
  std::size_t assignment_count() const;

 private:
  core::ShardedMap<std::vector<core::Uuid>> assignments_;
  mutable std::shared_mutex records_mu_;
  std::vector<AccountabilityRecord> records_;
};

}  // namespace verided::pellix::agents::governance
