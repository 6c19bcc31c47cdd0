/*
 * Each declared key is classified to find its required level, then compared with the
 * orchestrator's clearance. At a denial, deny_key puts the same detail text into the audit record
 * and the returned error. The counters reach the audit only through record_verdict, so a denied
 * run leaves no totals.
 */
#include "pellix/agents/governance/context_authorization.hpp"

#include <cstdint>

#include <fmt/format.h>

namespace verided::pellix::agents {

namespace {

using core::json::Json;

// The reason a key is denied, or nothing when the held clearance covers it.
std::optional<std::string> key_denial_detail(const ContextAuthorization& auth, std::string_view key,
                                             ClearanceLevel required) {
  // Applies the same rule as ClearanceEnforcer::check_access (absent or lower is denied), but
  // words the denial with the key and the level names.
  const auto held = auth.clearance->get_clearance(auth.orchestrator_id);
  if (!held) {
    return fmt::format(
        "orchestrator {} has NO clearance record, so it is denied at every level; context key '{}' is classified {}",
        auth.orchestrator_id.to_string(), key, clearance_level_name(required));
  }
  if (*held < required) {
    return fmt::format("orchestrator {} holds {}; context key '{}' is classified {}", auth.orchestrator_id.to_string(),
                       clearance_level_name(*held), key, clearance_level_name(required));
  }
  return std::nullopt;
}

OrchestrationError deny_key(const ContextAuthorization& auth, std::string_view key, ClearanceLevel required,
                            std::string_view subtask, const std::string& detail) {
  std::vector<Json::Member> context;
  context.emplace_back("key", Json(key));
  context.emplace_back("required", Json(clearance_level_name(required)));
  context.emplace_back("subtask", Json(subtask));
  context.emplace_back("detail", Json(detail));
  context.emplace_back("halt", Json(true));
  // The append comes before the error is returned, so the audit sink has been called by the time
  // the caller learns of the refusal.
  auth.audit->append(AuthorizationAuditKind::ClearanceViolation, auth.orchestrator_id,
                     fmt::format("clearance denied for context key: {}", key), std::move(context));
  return OrchestrationError::governance_violation(fmt::format("clearance denied for context key '{}': {}", key, detail));
}

void record_verdict(const ContextAuthorization& auth, std::size_t subtasks, std::uint64_t keys_checked,
                    std::uint64_t subtasks_without_keys) {
  std::vector<Json::Member> context;
  context.emplace_back("subtasks", Json(static_cast<std::uint64_t>(subtasks)));
  context.emplace_back("keys_checked", Json(keys_checked));
  context.emplace_back("subtasks_without_keys", Json(subtasks_without_keys));
  context.emplace_back("orchestrator_id", Json(auth.orchestrator_id.to_string()));
  // A run without any key gets its own action text, so it cannot be mistaken for one where keys
  // were checked. Three subtasks without keys still succeed, recorded as subtasks 3, keys_checked
  // 0 and subtasks_without_keys 3.
  const std::string_view action = keys_checked > 0 ? kAllKeysAuthorized : kNoKeyChecked;
  auth.audit->append(AuthorizationAuditKind::GovernanceDecision, auth.orchestrator_id, std::string(action),
                     std::move(context));
}

}  // namespace

// The audit pointer must be set on every call; key_policy and clearance are dereferenced only once
// a key is declared.
Result<void, OrchestrationError> authorize_declared_keys(const ContextAuthorization& auth,
                                                         std::span<const DeclaredContextKeys> subtasks) {
  std::uint64_t keys_checked = 0;
  std::uint64_t subtasks_without_keys = 0;
  for (const auto& subtask : subtasks) {
    if (subtask.keys.empty()) {
      ++subtasks_without_keys;
      continue;
    }
    for (const auto& key : subtask.keys) {
      const ClearanceLevel required = auth.key_policy->classify(key);
      if (auto detail = key_denial_detail(auth, key, required)) {
        return unexpected(deny_key(auth, key, required, subtask.description, *detail));
      }
      // Counts declarations, not distinct keys: a key named by two subtasks is checked and counted
      // twice.
      ++keys_checked;
    }
  }
  record_verdict(auth, subtasks.size(), keys_checked, subtasks_without_keys);
  return {};
}

}  // namespace verided::pellix::agents
