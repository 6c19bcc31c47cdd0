// Vacant and suspended roles at run time: the two queries, and the acting-occupant
// designations that let a vacant role act again for a while.
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "governance/engine.hpp"

namespace verided::governance {

namespace engine_vacancies_ops {

// Answers whether a role is vacant or suspended and keeps the designations that let an acting
// occupant stand in for it. A designation is checked against the organisation when it is set, but
// whether it is in force is judged at query time on the engine's clock, so it lapses without being
// removed.
ZarnError designation_refused(std::string text) {
  return ZarnError::governance(fmt::format("cannot set vacancy designation: {}", text));
}

}  // namespace engine_vacancies_ops

// Three answers: empty for an unknown role or a missing organisation, true for vacant, and false
// for a role that is filled or covered by a designation in force.
std::optional<bool> GovernanceEngine::is_role_vacant(std::string_view role_address) const {
  StateReadLock lock(mu_);
  const OrgNode* node = organisation_ ? organisation_->node(role_address) : nullptr;
  if (node == nullptr) return std::nullopt;
  if (!node->is_vacant) return false;
  // A store that cannot answer leaves the role vacant, so the paths resting on it deny.
  auto designation = stores_.vacancies->get_designation(role_address);
  if (!designation || !*designation) return true;
  const auto at = std::chrono::time_point_cast<std::chrono::nanoseconds>(clock_());
  // An expired designation counts the same as none.
  return !(*designation)->in_force_at(at);
}

std::optional<bool> GovernanceEngine::is_role_suspended(std::string_view role_address) const {
  StateReadLock lock(mu_);
  const OrgNode* node = organisation_ ? organisation_->node(role_address) : nullptr;
  if (node == nullptr) return std::nullopt;
  return node->is_suspended;
}

Result<void, ZarnError> GovernanceEngine::set_vacancy_designation(VacancyDesignation designation) {
  using namespace engine_vacancies_ops;
  StateReadLock lock(mu_);
  // Kept as text because the lookups and messages need it, while the designation itself is moved
  // into the store at the end.
  const std::string address = designation.role_address.text();
  const OrgNode* node = organisation_ ? organisation_->node(address) : nullptr;
  if (node == nullptr) return unexpected(designation_refused(fmt::format("no role found at address '{}'", address)));
  if (!node->is_vacant && !node->is_suspended) {
    return unexpected(designation_refused(fmt::format("role at '{}' is neither vacant nor suspended", address)));
  }
  // The acting occupant is looked up by role id, not by address. The organisation is known to
  // exist here, since the node was found in it.
  if (organisation_->node_by_role_id(designation.acting_occupant) == nullptr) {
    return unexpected(
        designation_refused(fmt::format("acting occupant '{}' is not a known role", designation.acting_occupant)));
  }
  if (auto stored = stores_.vacancies->put_designation(std::move(designation)); !stored) {
    return unexpected(ZarnError(std::move(stored.error())));
  }
  return {};
}

// Returns what is stored, expired or not; is_role_vacant is where the time is checked.
Result<std::optional<VacancyDesignation>, ZarnError> GovernanceEngine::get_vacancy_designation(
    std::string_view role_address) const {
  StateReadLock lock(mu_);
  auto found = stores_.vacancies->get_designation(role_address);
  if (!found) return unexpected(ZarnError(std::move(found.error())));
  return std::move(*found);
}

// Does not consult the organisation, so a designation can be removed even if its role is gone.
Result<void, ZarnError> GovernanceEngine::remove_vacancy_designation(std::string_view role_address) {
  StateReadLock lock(mu_);
  if (auto removed = stores_.vacancies->remove_designation(role_address); !removed) {
    return unexpected(ZarnError(std::move(removed.error())));
  }
  return {};
}

}  // namespace verided::governance
