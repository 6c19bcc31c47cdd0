/*
 * Keeps two stores about organisation addresses: a sharded map from an address to the agents
 * assigned there, and a log of actions taken at addresses. Both assign and record_action go
 * through validate_address before they write, so a refused address changes neither store. The
 * stores are independent: recording an action does not check that the agent is assigned to the
 * address, and unassigning leaves the log alone. Record queries filter copies out of the log under
 * its read lock.
 */
#include "pellix/agents/governance/accountability.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "pellix/agents/governance/governance_support.hpp"

namespace verided::pellix::agents::governance {

namespace {

// Two forms are accepted: a chain that starts with a department, or roles only. The head may hold
// several teams, but a later segment that starts with a team takes just one before its role. So
// D1-T1-T2-R1, D1-R1-T2-R3 and R1-R2 match, while D1, D1-R1-R2 and D1-R1-T1-T2-R1 do not.
constexpr std::string_view kAddressPattern =
    R"((?i)^(D\d+(-T\d+)*-R\d+(-D\d+(-T\d+)*-R\d+|-T\d+-R\d+)*|R\d+(-R\d+)*)$)";

// The predicate runs with the read lock held, so it must not call anything that locks the same
// mutex. Matches come out in log order, at the cost of a pass over the whole log.
template <class Pred>
std::vector<AccountabilityRecord> copy_accountability_records(
    std::shared_mutex& mu, const std::vector<AccountabilityRecord>& records, Pred keep) {
  std::shared_lock lock(mu);
  std::vector<AccountabilityRecord> out;
  for (const AccountabilityRecord& r : records)
    if (keep(r)) out.push_back(r);
  return out;
}

}  // namespace

std::string_view AccountabilityOutcome::wire_name() const {
  // Indexed by the numeric value of Kind, so the order here must follow the enum.
  static constexpr std::array<std::string_view, 4> kNames = {"success", "failure", "escalated",
                                                             "cascaded"};
  return kNames[static_cast<std::size_t>(kind_)];
}

const regex::Regex& address_regex() {
  // A fixed pattern: failing to compile it is a defect of this file, not of any input.
  static const regex::Regex compiled = [] {
    auto re = regex::Regex::compile(kAddressPattern);
    if (!re) std::abort();
    return *std::move(re);
  }();
  return compiled;
}

Result<void, OrchestrationError> validate_address(std::string_view address) {
  if (address.empty())
    return unexpected(OrchestrationError::governance_violation("address must not be empty"));
  const auto matched = address_regex().is_match(address);
  // A match attempt that yields no answer is refused with the same message as a mismatch.
  if (matched && *matched) return {};
  return unexpected(OrchestrationError::governance_violation(fmt::format(
      "invalid D/T/R address format: '{}'. Expected ZARN pattern like D1-R1 or D1-T1-R1",
      address)));
}

Result<void, OrchestrationError> AccountabilityTracker::assign(std::string_view address,
                                                               const core::Uuid& agent_id) {
  if (auto valid = validate_address(address); !valid) return valid;
  // Validation ignores case but the address is passed on as written, so d1-r1 and D1-R1 are
  // separate entries.
  assignments_.upsert(address, [&](std::vector<core::Uuid>& agents) {
    agents.push_back(agent_id);
    // std::unique drops only adjacent equals, so the sort has to come first: adding a to [a, c]
    // gives [a, c, a], then [a, a, c], then [a, c].
    std::sort(agents.begin(), agents.end());
    agents.erase(std::unique(agents.begin(), agents.end()), agents.end());
  });
  return {};
}

bool AccountabilityTracker::unassign(std::string_view address, const core::Uuid& agent_id) {
  const bool removed = assignments_.update(address, [&](std::vector<core::Uuid>* agents) {
    if (agents == nullptr) return false;
    auto it = std::find(agents->begin(), agents->end(), agent_id);
    if (it == agents->end()) return false;
    agents->erase(it);
    return true;
  });
  // Judged again under the write lock: an assignment that came in between keeps the entry.
  if (removed)
    assignments_.erase_if(address,
                          [](const std::vector<core::Uuid>& agents) { return agents.empty(); });
  return removed;
}

std::vector<core::Uuid> AccountabilityTracker::lookup(std::string_view address) const {
  return assignments_.get(address).value_or(std::vector<core::Uuid>{});
}

Result<void, OrchestrationError> AccountabilityTracker::record_action(
    std::string_view address, const core::Uuid& agent_id, std::string action,
    AccountabilityOutcome outcome) {
  if (auto valid = validate_address(address); !valid) return valid;
  // The time is taken before the lock, so concurrent calls may land in the log out of timestamp
  // order.
  AccountabilityRecord record{std::move(outcome), std::string(address), std::move(action), agent_id,
                              utc_now()};
  std::unique_lock lock(records_mu_);
  records_.push_back(std::move(record));
  return {};
}

std::vector<AccountabilityRecord> AccountabilityTracker::records_for_agent(
    const core::Uuid& agent_id) const {
  return copy_accountability_records(
      records_mu_, records_, [&](const AccountabilityRecord& r) { return r.agent_id == agent_id; });
}

std::vector<AccountabilityRecord> AccountabilityTracker::records_for_address(
    std::string_view address) const {
  return copy_accountability_records(
      records_mu_, records_, [&](const AccountabilityRecord& r) { return r.address == address; });
}

std::size_t AccountabilityTracker::record_count() const {
  std::shared_lock lock(records_mu_);
  return records_.size();
}

std::size_t AccountabilityTracker::assignment_count() const {
  // Counted over non-empty lists: an unassignment between emptying a list and removing it
  // must not show as an address with an agent.
  auto scan = assignments_.scan([](const std::string&, const std::vector<core::Uuid>& agents) {
    return agents.empty() ? std::nullopt : std::optional<bool>(true);
  });
  std::size_t n = 0;
  while (scan.next()) ++n;
  return n;
}

}  // namespace verided::pellix::agents::governance
