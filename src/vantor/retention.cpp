/*
 * Decides from a policy and an age in days what should happen to a field's data. action_for holds
 * the rule for a single policy, and the enforcer applies it either to the first entry matching a
 * field or to all its entries. Nothing is deleted here; callers get only the action.
 */
#include "vantor/retention.hpp"

#include <limits>

namespace verided::vantor::retention {

std::string_view retention_action_text(RetentionAction action) {
  switch (action) {
    case RetentionAction::Retain: return "Retain";
    case RetentionAction::Archive: return "Archive";
    case RetentionAction::Delete: return "Delete";
    case RetentionAction::RequiresConsent: return "RequiresConsent";
  }
  return "Retain";
}

std::optional<std::uint32_t> max_days(const RetentionPolicy& policy) {
  switch (policy.kind) {
    case RetentionPolicy::Kind::Days: return policy.count;
    case RetentionPolicy::Kind::Years:
      // 11767033 years are 4294967045 days, which still fits; one more year would wrap round to
      // 114 days, hence the cap.
      return policy.count > kMaxYears ? std::numeric_limits<std::uint32_t>::max() : policy.count * 365u;
    case RetentionPolicy::Kind::Indefinite:
    case RetentionPolicy::Kind::UntilConsentRevoked: break;
  }
  return std::nullopt;
}

RetentionAction action_for(const RetentionPolicy& policy, std::uint32_t age_days) {
  switch (policy.kind) {
    case RetentionPolicy::Kind::Indefinite: return RetentionAction::Retain;
    case RetentionPolicy::Kind::Days:
      // The comparison is strict: a 30-day policy retains data aged 30 days and deletes it at 31.
      return policy.count < age_days ? RetentionAction::Delete : RetentionAction::Retain;
    case RetentionPolicy::Kind::Years:
      // A count beyond 32 bits of days outlives every age.
      if (policy.count > kMaxYears) return RetentionAction::Retain;
      return policy.count * 365u < age_days ? RetentionAction::Delete : RetentionAction::Retain;
    // Age plays no part here, so such a field is reported even for data zero days old.
    case RetentionPolicy::Kind::UntilConsentRevoked: return RetentionAction::RequiresConsent;
  }
  return RetentionAction::Retain;
}

RetentionAction DataRetentionEnforcer::check_retention(std::string_view field, std::uint32_t age_days) const {
  // When a field was added twice, the earlier policy decides here, while fields_requiring_action
  // evaluates both entries and may list the field twice.
  for (const auto& [pattern, policy] : entries_)
    if (pattern == field) return action_for(policy, age_days);
  return RetentionAction::Retain;
}

std::vector<std::pair<std::string, RetentionAction>> DataRetentionEnforcer::fields_requiring_action(
    std::uint32_t age_days) const {
  std::vector<std::pair<std::string, RetentionAction>> out;
  for (const auto& [field, policy] : entries_)
    if (RetentionAction a = action_for(policy, age_days); a != RetentionAction::Retain) out.emplace_back(field, a);
  return out;
}

}  // namespace verided::vantor::retention
