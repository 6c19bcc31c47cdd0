// Context authorization: before a decomposed objective runs, every context key its subtasks
// declare must be covered by the orchestrator's own clearance. Each denial and the overall
// verdict go to the audit trail through ContextAuthorizationAudit, which the governance
// bundle binds to its trail (kind ClearanceViolation is the trail's `clearance_violation`
// record, GovernanceDecision its `governance_decision`).
//
// Authorization stops at the first denied key. The orchestrator's clearance is read once
// per key, so a clearance raised concurrently can take effect between two keys.
//
// Thread safety: the functions keep no state; the components they are given lock on their own.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "pellix/agents/governance/clearance.hpp"

namespace verided::pellix::agents {

enum class AuthorizationAuditKind : std::uint8_t { ClearanceViolation, GovernanceDecision };

// Where context authorization writes its audit records. The context members come in the
// order they are to be written.
class ContextAuthorizationAudit {
 public:
  virtual ~ContextAuthorizationAudit() = default;
  virtual void append(AuthorizationAuditKind kind, const core::Uuid& agent_id, std::string action,
                      std::vector<core::json::Json::Member> context) = 0;
};

// What authorization consults: the orchestrator's identity, the clearance table, the key
// policy and the audit sink (all shared with the rest of the governance bundle).
struct ContextAuthorization {
  core::Uuid orchestrator_id;
  std::shared_ptr<const ClearanceEnforcer> clearance;
  std::shared_ptr<const ClassificationPolicy> key_policy;
  std::shared_ptr<ContextAuthorizationAudit> audit;
};

// One subtask as authorization sees it.
struct DeclaredContextKeys {
  std::string_view description;
  std::span<const std::string> keys;
};

inline constexpr std::string_view kAllKeysAuthorized = "context authorization: every declared context key was authorized";
inline constexpr std::string_view kNoKeyChecked =
    "context authorization: NO key-level clearance check ran \xE2\x80\x94 zero declared keys";

// Checks every declared key in order against the orchestrator's clearance; writes one
// `clearance_violation` record and fails with the governance violation at the first denial,
// else writes one `governance_decision` record.
Result<void, OrchestrationError> authorize_declared_keys(const ContextAuthorization& auth,
                                                         std::span<const DeclaredContextKeys> subtasks);

// The subtasks unchanged when every declared key is covered (or when no governance is
// attached: nothing is checked or audited then). A subtask is any record with
// `description` (text) and `required_context_keys` (list of text).
template <class Subtask>
Result<std::vector<Subtask>, OrchestrationError> authorize_context(const ContextAuthorization* auth,
                                                                   std::vector<Subtask> subtasks) {
  if (auth == nullptr) return subtasks;
  std::vector<DeclaredContextKeys> declared;
  declared.reserve(subtasks.size());
  for (const auto& subtask : subtasks) {
    declared.push_back({subtask.description, std::span<const std::string>(subtask.required_context_keys)});
  }
  if (auto ok = authorize_declared_keys(*auth, declared); !ok) return unexpected(std::move(ok.error()));
  return subtasks;
}

}  // namespace verided::pellix::agents
