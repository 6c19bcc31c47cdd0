// Knowledge-sharing policies admitted between units the organisation has.
#include <utility>

#include <fmt/format.h>

#include "governance/engine.hpp"

namespace verided::governance {

// Stores a knowledge-sharing policy once both its source and target units are found to have nodes
// in the organisation, checking the source first.
Result<void, ZarnError> GovernanceEngine::create_ksp(KnowledgeSharePolicy policy) {
  StateReadLock lock(mu_);
  // With no organisation loaded, both units count as missing.
  const auto unit_missing = [this](const Address& unit) {
    return !organisation_ || organisation_->nodes_under(unit).empty();
  };
  if (unit_missing(policy.source_unit_address)) {
    return unexpected(ZarnError(AccessError{
        AccessError::Kind::RoleNotFound,
        fmt::format("no nodes found under source address '{}'", policy.source_unit_address.text())}));
  }
  if (unit_missing(policy.target_unit_address)) {
    return unexpected(ZarnError(AccessError{
        AccessError::Kind::RoleNotFound,
        fmt::format("no nodes found under target address '{}'", policy.target_unit_address.text())}));
  }
  // Last, because the move empties the policy whose addresses the checks and messages above read.
  if (auto saved = stores_.access_policies->put_ksp(std::move(policy)); !saved) {
    return unexpected(ZarnError(std::move(saved.error())));
  }
  return {};
}

}  // namespace verided::governance
